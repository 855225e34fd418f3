/*
 * Turns bytes, names and figures into strings for messages, keeping no state between calls.
 */
#include "platform/base/text.h"

#include <cstdio>

namespace platform {

std::string hexbyte(unsigned v) {
  char buf[8];
  // The mask keeps it to two digits: 0x11B gives 1Bh.
  std::snprintf(buf, sizeof buf, "%02Xh", v & 0xFF);
  return buf;
}

std::string quoted(const std::string& s) {
  std::string q = "'";
  for (char ch : s) {
    // As a signed char, a byte from 0x80 up would be negative, pass the c < 0x20 test and be
    // escaped.
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '\n': q += "\\n"; break;
      case '\t': q += "\\t"; break;
      case '\r': q += "\\r"; break;
      case '\\': q += "\\\\"; break;
      case '\'': q += "\\'"; break;
      default:
        if (c < 0x20 || c == 0x7F) {
          char esc[8];
          std::snprintf(esc, sizeof esc, "\\x%02X", unsigned(c));
          q += esc;
        } else {
          q += ch;
        }
    }
  }
  return q + "'";
}

std::string fmt(const char* f, unsigned long long a, unsigned long long b, unsigned long long c) {
  char buf[240];
  // Conversions in f need the ll length, as in %llu; text past 239 characters is cut.
  std::snprintf(buf, sizeof buf, f, a, b, c);
  return buf;
}

}  // namespace platform
