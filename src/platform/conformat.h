// The formatting of conprintf and coneprintf.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <string>

namespace platform {

// Receives the formatted text of one call, with the context to that the
// caller gave.
using sink = void (*)(void* to, const char* p, size_t n);

// Formats fmt as vsnprintf does and hands the text to put in one piece. The
// conversions the program's texts use (flags, widths, l/h/hh; d i u x X c s
// %%) are formatted here, since progress lines are written many thousand
// times a pass; any other format goes to vsnprintf. quick and again are the
// same argument list, each started by the caller: when the quick formatter
// gives way, vsnprintf takes the arguments from the second one.
void formatted(const char* fmt, va_list quick, va_list again, sink put, void* to);

class cp932out;

// The program's formats taken apart once, for a console that writes the
// same few of them many thousand times a pass: each format's fixed text is
// kept as the console writes it (converted once to its codeset), and only
// its numbers are formatted at each call.
class formatcache {
 public:
  static constexpr size_t kMaxText = 1024;

  formatcache();
  ~formatcache();
  formatcache(const formatcache&) = delete;
  formatcache& operator=(const formatcache&) = delete;

  // Writes the text of fmt with the arguments ap at o, which has room for
  // kMaxText bytes, its fixed text as c converts it (as it stands when c is
  // null), and returns its end. Returns nullptr, having taken no argument,
  // when c holds a lead byte from an earlier write, or for a format that it
  // leaves to formatted(): one with a conversion other than integers (d i u
  // x X, flags, width, l h hh) and "%%", fixed text that ends inside a
  // character, a text that can be longer than kMaxText, or a codeset that
  // does not write ASCII as it stands.
  char* format(const char* fmt, va_list ap, cp932out* c, char* o);

 private:
  struct entry;
  static void compile(const char* fmt, cp932out* c, entry* e);
  static constexpr size_t kEntries = 64;
  entry* entries_[kEntries] = {};
};

}  // namespace platform
