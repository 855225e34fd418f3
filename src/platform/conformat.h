// The formatting of conprintf and coneprintf.
#pragma once

#include <cstdarg>
#include <cstddef>

namespace platform {

// Receives the formatted text of one call.
using sink = void (*)(const char* p, size_t n);

// Formats fmt as vsnprintf does and hands the text to put in one piece. The
// conversions the program's texts use (flags, widths, l/h/hh; d i u x X c s
// %%) are formatted here, since progress lines are written many thousand
// times a pass; any other format goes to vsnprintf. quick and again are the
// same argument list, each started by the caller: when the quick formatter
// gives way, vsnprintf takes the arguments from the second one.
void formatted(const char* fmt, va_list quick, va_list again, sink put);

}  // namespace platform
