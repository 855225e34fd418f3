// Build step: copies a C++ source written in UTF-8 with the characters of
// its narrow string and character literals turned into CP932 bytes, written
// as octal escapes. The program's texts are CP932 bytes in the binary
// whatever the compiler, and the compiler sees only ASCII in them (no
// execution character set needed, and a trail byte 5Ch of CP932 is never
// taken for a backslash). Comments, u8/u/U/L literals and everything else
// pass unchanged; a #line directive keeps the diagnostics on the source.
//
//   cp932literals SOURCE OUTPUT
#include <iconv.h>

#include <cctype>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

namespace {

bool high(char c) { return static_cast<unsigned char>(c) >= 0x80; }

// CP932 bytes of one run of UTF-8 characters; false when a character has none.
bool tocp932(iconv_t cd, const std::string& utf8, std::string* out) {
  std::string buf(utf8.size() * 2 + 4, '\0');
  char* in = const_cast<char*>(utf8.data());
  char* o = buf.data();
  size_t inleft = utf8.size(), outleft = buf.size();
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  if (iconv(cd, &in, &inleft, &o, &outleft) == size_t(-1)) return false;
  buf.resize(buf.size() - outleft);
  *out = buf;
  return true;
}

void octal(std::string* out, unsigned char c) {
  char e[5];
  std::snprintf(e, sizeof e, "\\%03o", c);
  *out += e;
}

// A literal's prefix that keeps its text out of the narrow execution set.
bool widelike(const std::string& text, size_t quote) {
  size_t b = quote;
  while (b > 0 && (std::isalnum(static_cast<unsigned char>(text[b - 1])) || text[b - 1] == '_')) --b;
  const std::string prefix = text.substr(b, quote - b);
  return prefix == "u8" || prefix == "u" || prefix == "U" || prefix == "L";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: cp932literals SOURCE OUTPUT\n";
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  if (!in) {
    std::cerr << "cp932literals: cannot read " << argv[1] << "\n";
    return 1;
  }
  std::stringstream ss;
  ss << in.rdbuf();
  const std::string text = ss.str();
  iconv_t cd = iconv_open("CP932", "UTF-8");
  if (cd == iconv_t(-1)) {
    std::cerr << "cp932literals: iconv cannot convert UTF-8 to CP932\n";
    return 1;
  }

  std::string out = "#line 1 \"" + std::string(argv[1]) + "\"\n";
  size_t line = 1;
  for (size_t i = 0; i < text.size();) {
    const char c = text[i];
    if (text.compare(i, 2, "//") == 0 || text.compare(i, 2, "/*") == 0) {
      const bool block = text[i + 1] == '*';
      size_t end = block ? text.find("*/", i + 2) : text.find('\n', i);
      end = end == std::string::npos ? text.size() : end + (block ? 2 : 0);
      out.append(text, i, end - i);
      i = end;
      continue;
    }
    if (c != '"' && c != '\'') {
      if (c == '\n') ++line;
      out += c;
      ++i;
      continue;
    }
    if (c == '"' && i > 0 && text[i - 1] == 'R') {
      // A raw literal cannot hold escapes: it passes unchanged, and must be ASCII.
      const size_t open = text.find('(', i);
      const std::string close = ")" + text.substr(i + 1, open - i - 1) + "\"";
      const size_t end = text.find(close, open);
      const size_t stop = end == std::string::npos ? text.size() : end + close.size();
      for (size_t k = i; k < stop; ++k) {
        if (high(text[k]) && !widelike(text, i - 1)) {
          std::cerr << argv[1] << ":" << line << ": a raw literal holds a character beyond ASCII\n";
          return 1;
        }
        if (text[k] == '\n') ++line;
      }
      out.append(text, i, stop - i);
      i = stop;
      continue;
    }
    const bool keep = widelike(text, i);
    out += c;
    for (++i; i < text.size() && text[i] != c && text[i] != '\n';) {
      if (text[i] == '\\') {
        out.append(text, i, 2);
        i += 2;
        continue;
      }
      if (!high(text[i]) || keep) {
        out += text[i++];
        continue;
      }
      size_t end = i;
      while (end < text.size() && high(text[end])) ++end;
      std::string bytes;
      if (!tocp932(cd, text.substr(i, end - i), &bytes)) {
        std::cerr << argv[1] << ":" << line << ": a character of this literal has no CP932 form\n";
        return 1;
      }
      for (char b : bytes) octal(&out, static_cast<unsigned char>(b));
      i = end;
    }
    if (i < text.size()) out += text[i++];
  }
  iconv_close(cd);

  std::ofstream o(argv[2], std::ios::binary | std::ios::trunc);
  o << out;
  o.close();
  if (!o) {
    std::cerr << "cp932literals: cannot write " << argv[2] << "\n";
    return 1;
  }
  return 0;
}
