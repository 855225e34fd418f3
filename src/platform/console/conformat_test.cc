// Compiled formats: each call's text is what printf writes, the formats that
// are not compiled are known, and a format is known by its text.
#include "platform/console/conformat.h"

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <string>

using platform::compiled;
using platform::formats;

namespace {

// The text of a call of f, or "(wider)" when a number is wider than its field.
std::string filled(const compiled* f, ...) {
  va_list ap;
  va_start(ap, f);
  char text[compiled::kMaxText];
  const char* end = platform::fill(*f, ap, text);
  va_end(ap);
  return end ? std::string(text, size_t(end - text)) : "(wider)";
}

std::string printed(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  const std::string s = platform::printed(fmt, ap);
  va_end(ap);
  return s;
}

// Every length and flag the compiler takes, numbers in their fields and at
// their edges, and wider ones, which the call leaves to vsnprintf.
TEST(Formats, CallsWriteWhatPrintfWrites) {
  formats fs;
  const compiled& f = fs.find("%5ld|%3hu|%2hhd|%2x|%-4u|%05d|%04X|%3lu\n");
  ASSERT_TRUE(f.usable);
  EXPECT_EQ(f.nfields, 8);
  struct values {
    long a;
    unsigned b;
    int c;
    unsigned e, g;
    int h;
    unsigned i;
    unsigned long j;
    bool fits;
  };
  const values cases[] = {
      {-1234, 999, 9, 0xFF, 7, -42, 0xBEEF, 999, true},
      {99999, 65536 + 999, 300, 0, 9999, 99999, 0xFFFF, 0, true},  // as short 999, as char 44
      {0, 0, -9, 15, 0, -9999, 0, 1, true},
      {0, 70000, 9, 1, 1, 1, 1, 1, false},  // as short: 4464
      {0, 1, -10, 1, 1, 1, 1, 1, false},    // -10 takes three
      {100000, 999, 9, 0xFF, 7, 1, 1, 1, false},
      {-10000, 999, 9, 0xFF, 7, 1, 1, 1, false},
      {1, 999, 9, 0x100, 7, 1, 1, 1, false},
      {1, 999, 9, 1, 10000, 1, 1, 1, false},
      {1, 999, 9, 1, 1, -10000, 1, 1, false},
      {1, 999, 9, 1, 1, 1, 0x10000, 1, false},
      {1, 999, 9, 1, 1, 1, 1, 1000, false},
  };
  for (const values& v : cases) {
    const std::string want = printed(f.fmt.c_str(), v.a, v.b, v.c, v.e, v.g, v.h, v.i, v.j);
    EXPECT_EQ(filled(&f, v.a, v.b, v.c, v.e, v.g, v.h, v.i, v.j), v.fits ? want : "(wider)")
        << want;
  }
}

// What the compiler leaves to vsnprintf, and what it takes.
TEST(Formats, WhatIsCompiled) {
  formats fs;
  for (const char* no : {"%s", "%c", "%u", "%+4d", "% 4d", "%.3d", "%#4x", "%*d", "%lld", "%4o",
                         "%70u", "x %", "%1u%1u%1u%1u%1u%1u%1u%1u%1u"})
    EXPECT_FALSE(fs.find(no).usable) << no;
  for (const char* yes : {"", "\033[A", "100%%", "%%%5u%%", "%1u%1u%1u%1u%1u%1u%1u%1u", "%64u"})
    EXPECT_TRUE(fs.find(yes).usable) << yes;
  EXPECT_EQ(filled(&fs.find("%%%5u%%"), 42u), "%   42%");
}

// The progress line is one line of known columns; a text with a newline
// inside, or with a control byte, is not.
TEST(Formats, LinesAndTheirColumns) {
  formats fs;
  const compiled& progress = fs.find("クラスタ %5u を照合中（残り %5u クラスタ）\n");
  EXPECT_TRUE(progress.line);
  EXPECT_FALSE(progress.up);
  EXPECT_EQ(progress.lo, 46u);
  EXPECT_EQ(progress.hi, 46u);
  const compiled& symbol = fs.find("\x81\x9B %2u\n");  // a circle: one column on some terminals
  EXPECT_TRUE(symbol.line);
  EXPECT_EQ(symbol.lo, 4u);
  EXPECT_EQ(symbol.hi, 5u);
  for (const char* no : {"a\nb %3u\n", "\t%3u\n", "%3u", "\033[A"}) EXPECT_FALSE(fs.find(no).line) << no;
  EXPECT_TRUE(fs.find("\033[A").up);
}

// Compiled for a codeset, the fixed text is converted and the fields stand
// where the converted text puts them; a fixed text that ends inside a
// character cannot be converted apart from what follows it.
TEST(Formats, CompiledIntoTheOutputCodeset) {
  platform::cp932out euc(platform::encoding{"EUC-JP"});
  formats fs;
  fs.target(&euc);
  EXPECT_EQ(filled(&fs.find("\x83\x52%3u\x83\x73\n"), 7u), "\xA5\xB3  7\xA5\xD4\n");
  EXPECT_FALSE(fs.find("\x83%3u").usable);
  EXPECT_TRUE(euc.idle());
}

// The memo of a format's address is checked against its text: a format
// built in a buffer and changed there is compiled afresh, and found again
// when it reads as before.
TEST(Formats, KnownByTextNotByAddress) {
  formats fs;
  char fmt[32];
  std::snprintf(fmt, sizeof fmt, "a %%3u\n");
  EXPECT_EQ(filled(&fs.find(fmt), 1u), "a   1\n");
  std::snprintf(fmt, sizeof fmt, "bb %%5u!\n");
  EXPECT_EQ(filled(&fs.find(fmt), 2u), "bb     2!\n");
  std::snprintf(fmt, sizeof fmt, "a %%3u\n");
  const compiled* again = &fs.find(fmt);
  EXPECT_EQ(again, &fs.find("a %3u\n"));
  EXPECT_EQ(filled(again, 3u), "a   3\n");
}

}  // namespace
