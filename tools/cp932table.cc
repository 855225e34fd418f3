// Build step: writes the table of CP932 in UTF-8 that the console uses for
// a UTF-8 terminal, file or pipe, as iconv converts each character, so that
// the program converts to UTF-8 without opening iconv (whose converter is a
// module loaded at run time). Every single byte and every pair of a lead
// byte and a trail byte is converted on its own, as the console would
// convert it; an entry holds the UTF-8 bytes from the lowest with their
// count in the top byte, or 0 where iconv has no character.
//
//   cp932table OUTPUT
#include <iconv.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>

#include "platform/console/cp932utf8.h"

using platform::cp932leadbyte;
using platform::kCp932FirstTrail;
using platform::kCp932Trails;

namespace {

// The UTF-8 of in as one entry; 0 when iconv takes none of it, and false
// when the text is too long for an entry.
bool entry(iconv_t cd, const char* in, size_t n, uint32_t* v) {
  char out[16];
  char* p = const_cast<char*>(in);
  char* o = out;
  size_t left = n, room = sizeof out;
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  const size_t r = iconv(cd, &p, &left, &o, &room);
  const size_t got = size_t(o - out);
  *v = 0;
  if (r == size_t(-1) || left != 0 || got == 0) return true;
  if (got > 3) return false;
  for (size_t i = 0; i < got; ++i) *v |= uint32_t(uint8_t(out[i])) << (8 * i);
  *v |= uint32_t(got) << 24;
  return true;
}

void row(std::string* text, const uint32_t* v, size_t n) {
  char e[24];
  for (size_t i = 0; i < n; ++i) {
    std::snprintf(e, sizeof e, "%s0x%08X,", i % 8 == 0 ? "\n    " : " ", unsigned(v[i]));
    *text += e;
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: cp932table OUTPUT\n";
    return 2;
  }
  iconv_t cd = iconv_open("UTF-8", "CP932");
  if (cd == iconv_t(-1)) {
    std::cerr << "cp932table: iconv cannot convert CP932 to UTF-8\n";
    return 1;
  }
  std::string text =
      "// Made by tools/cp932table from the host's iconv: CP932 in UTF-8.\n"
      "#include \"platform/console/cp932utf8.h\"\n\nnamespace platform {\n\n"
      "const uint32_t kCp932Utf8Singles[256] = {";
  uint32_t singles[256];
  for (int c = 0; c < 256; ++c) {
    const char b = char(c);
    if (!entry(cd, &b, 1, &singles[c])) {
      std::cerr << "cp932table: byte " << c << " converts to more than three bytes\n";
      return 1;
    }
  }
  row(&text, singles, 256);
  text += "\n};\n\nconst uint32_t kCp932Utf8Pairs[kCp932Leads][kCp932Trails] = {";
  for (int lead = 0; lead < 256; ++lead) {
    if (!cp932leadbyte(uint8_t(lead))) continue;
    uint32_t pairs[kCp932Trails];
    for (int t = 0; t < int(kCp932Trails); ++t) {
      const char b[2] = {char(lead), char(kCp932FirstTrail + t)};
      if (!entry(cd, b, 2, &pairs[t])) {
        std::cerr << "cp932table: pair " << lead << " " << t << " converts to more than three bytes\n";
        return 1;
      }
    }
    text += "\n  {";
    row(&text, pairs, kCp932Trails);
    text += "\n  },";
  }
  text += "\n};\n\n}  // namespace platform\n";
  iconv_close(cd);
  std::ofstream out(argv[1], std::ios::binary);
  out << text;
  if (!out.flush()) {
    std::cerr << "cp932table: cannot write " << argv[1] << "\n";
    return 1;
  }
  return 0;
}
