// Small pieces of the platform's English diagnostics: numbers, hexadecimal
// bytes, quoted names and printf-style figures.
#pragma once

#include <cstdint>
#include <string>

namespace platform {

inline bool isdigit(char c) { return c >= '0' && c <= '9'; }

inline std::string num(uint64_t v) { return std::to_string(v); }

// "1Bh": a byte as two upper-case hexadecimal digits and an h.
std::string hexbyte(unsigned v);

// s between single quotes, with every control byte and quote written as a
// backslash escape (\n, \t, \\, \', \xNN), so that a path or an argument can
// never start a second line of a diagnostic or end its quotes early.
std::string quoted(const std::string& s);

// printf with up to three unsigned figures, for the platform's messages.
std::string fmt(const char* f, unsigned long long a, unsigned long long b = 0,
                unsigned long long c = 0);

}  // namespace platform
