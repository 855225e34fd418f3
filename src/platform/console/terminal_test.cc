// The console over descriptors: CP932 out as UTF-8, UTF-8 in as CP932,
// standard output held until a read, and the end of input.
#include "platform/console/terminal.h"

#include "platform/console/cp932utf8.h"

#include <fcntl.h>
#include <cstdarg>
#include <cstdio>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

using platform::encoding;
using platform::terminal;

namespace {

std::string u8(const char8_t* s) { return reinterpret_cast<const char*>(s); }

// A terminal whose standard output and error share one pipe, so that their
// order shows, and whose standard input is a pipe holding input.
class piped {
 public:
  explicit piped(encoding e, const std::string& input = "") {
    EXPECT_EQ(pipe(in_), 0);
    EXPECT_EQ(pipe(out_), 0);
    fcntl(out_[0], F_SETFL, O_NONBLOCK);
    feeder_ = std::thread([fd = in_[1], input] {
      size_t done = 0;
      while (done < input.size()) {
        ssize_t r = ::write(fd, input.data() + done, input.size() - done);
        if (r <= 0) break;
        done += size_t(r);
      }
      ::close(fd);
    });
    t = std::make_unique<terminal>(e, in_[0], out_[1], out_[1]);
  }
  ~piped() {
    t.reset();
    feeder_.join();
    for (int fd : {in_[0], out_[0], out_[1]}) ::close(fd);
  }
  // What has reached the descriptors so far.
  std::string shown() {
    char buf[65536];
    ssize_t r;
    while ((r = ::read(out_[0], buf, sizeof buf)) > 0) got_.append(buf, size_t(r));
    return got_;
  }

  std::unique_ptr<terminal> t;

 private:
  int in_[2], out_[2];
  std::thread feeder_;
  std::string got_;
};

void say(terminal& t, const std::string& s) { t.out(s.data(), s.size()); }

TEST(Terminal, Cp932BecomesUtf8AcrossWrites) {
  piped p(encoding::utf8);
  // "コピー" is 83 52 83 73 81 5B; written with each lead byte at the end of
  // a write, each character still comes out whole.
  say(*p.t, "\x83");
  say(*p.t, "\x52\x83");
  say(*p.t, "\x73\x81");
  say(*p.t, "\x5B");
  // "ャ" is 83 83: its trail byte looks like a lead byte but is not held.
  say(*p.t, "\x83\x83");
  say(*p.t, "\033[A");  // the cursor-up sequence passes as it stands
  say(*p.t, "\xB1");    // half-width katakana
  say(*p.t, "照合\n");  // compiled as CP932
  p.t->finish();
  EXPECT_EQ(p.shown(), "\xE3\x82\xB3\xE3\x83\x94\xE3\x83\xBC" "\xE3\x83\xA3" "\033[A"
                       "\xEF\xBD\xB1" + u8(u8"照合\n"));
}

// UTF-8 comes from a table made at build time, any other codeset from
// iconv. The table says what iconv says for every byte and every pair of a
// lead and a trail byte; "UTF-8//" is UTF-8 to iconv, but not to the table,
// and has "?" where the table has U+FFFD.
TEST(Terminal, Utf8TableConvertsAsIconvDoes) {
  platform::cp932out table(encoding::utf8), iconv(encoding{"UTF-8//"});
  auto same = [&](const std::string& s) {
    std::string a, b;
    ASSERT_TRUE(table.convertwhole(s.data(), s.size(), &a));
    ASSERT_TRUE(iconv.convertwhole(s.data(), s.size(), &b));
    std::string asked;  // a with "?" for U+FFFD
    for (size_t i = 0; i < a.size();) {
      const bool replacement = a.compare(i, 3, "\xEF\xBF\xBD") == 0;
      asked += replacement ? '?' : a[i];
      i += replacement ? 3 : 1;
    }
    EXPECT_EQ(asked, b) << std::hex << int(uint8_t(s[0])) << " " << int(uint8_t(s.back()));
  };
  for (int c = 0; c < 256; ++c)
    if (!platform::cp932leadbyte(uint8_t(c))) same(std::string(1, char(c)));
  for (int lead = 0x81; lead <= 0xFC; ++lead)
    for (int trail = 0x40; trail <= 0xFC && platform::cp932leadbyte(uint8_t(lead)); ++trail)
      if (platform::cp932trailbyte(uint8_t(trail))) same({char(lead), char(trail)});
  EXPECT_EQ(table.writesascii(), iconv.writesascii());
}

TEST(Terminal, BadCp932BytesBecomeReplacementCharacters) {
  piped p(encoding::utf8);
  say(*p.t, "a\x81\x20" "b\xFF" "c");  // a lead byte before a space, a byte of no character
  say(*p.t, "\x88");                   // a lead byte that never gets its trail
  p.t->finish();
  EXPECT_EQ(p.shown(), "a\xEF\xBF\xBD b\xEF\xBF\xBD" "c\xEF\xBF\xBD");
}

TEST(Terminal, LongOutputIsConvertedWholeAcrossWriteOuts) {
  // Seven bytes a piece, so that lead bytes fall at every place of the
  // console's buffer; more than fits in one write-out.
  piped p(encoding::utf8);
  std::string in, want;
  for (int i = 0; i < 12000; ++i) {
    in += "x\x83\x52\x83\x73\x81\x5B";
    want += "x\xE3\x82\xB3\xE3\x83\x94\xE3\x83\xBC";
  }
  // The pipe holds less than the text: it is drained while the text goes in.
  std::string got;
  std::thread reader([&] {
    while (got.size() < 2 * want.size()) {
      std::string s = p.shown();
      if (s.size() == got.size()) std::this_thread::yield();
      got = s;
    }
  });
  for (size_t at = 0; at < in.size(); at += 1000) say(*p.t, in.substr(at, 1000));
  say(*p.t, in);
  p.t->finish();
  reader.join();
  EXPECT_EQ(got, want + want);
}

void formatout(terminal& t, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  t.outf(fmt, ap);
  va_end(ap);
}

// Output to the null device is not even formatted: an argument that points
// nowhere is never read. Elsewhere it is.
TEST(Terminal, OutputToTheNullDeviceIsDiscarded) {
  int null = ::open("/dev/null", O_WRONLY);
  ASSERT_GE(null, 0);
  terminal t(encoding::utf8, 0, null, 2);
  formatout(t, "%s %5u\n", reinterpret_cast<const char*>(8), 1u);
  say(t, "\x83\x52");
  t.finish();
  ::close(null);
  piped p(encoding::utf8);
  formatout(*p.t, "%s %5u\n", "x", 1u);
  p.t->finish();
  EXPECT_EQ(p.shown(), "x     1\n");
}

// Formats taken apart once give the bytes that formatting and converting
// each call gives: in UTF-8, in EUC-JP and as CP932, a format used again
// with other numbers, a format that ends inside a character, and text
// around a lead byte left waiting by an earlier write.
TEST(Terminal, FormatsTakenApartOnceWriteWhatFormattingWrites) {
  for (const encoding& e : {encoding::utf8, encoding{"EUC-JP"}, encoding::sjis}) {
    SCOPED_TRACE(e.name);
    piped fast(e), slow(e);
    auto both = [&](const char* fmt, unsigned a, long b) {
      formatout(*fast.t, fmt, a, b);
      char text[256];
      const int n = std::snprintf(text, sizeof text, fmt, a, b);
      slow.t->out(text, size_t(n));
    };
    for (unsigned k : {0u, 7u, 65535u}) both("クラスタ %5u を読込中（残り %-6ld クラスタ）\n", k, -long(k));
    // Numbers in their fields and wider than them, of either sign.
    for (long v : {0L, 1L, -1L, 42L, -42L, 99999L, 100000L, -9999L, -10000L, 4294967295L,
                   0x7FFFFFFFFFFFFFFFL, -0x7FFFFFFFFFFFFFFFL - 1}) {
      for (const char* fmt : {"%5u|%5ld\n", "%1u|%3ld|", "%hu|%22ld", "%hhu|%05ld", "%6u|% 6ld",
                              "%-4u|%+4ld", "%10u|%1ld"})
        both(fmt, unsigned(v), v);
    }
    both("%%%04X%+ld\x83", 0xBEEFu, 12);  // ends with a lead byte
    both("\x52: %u %ld\n", 1u, 2);         // its trail
    both("%x%ld", 255u, 0);
    fast.t->finish();
    slow.t->finish();
    EXPECT_EQ(fast.shown(), slow.shown());
  }
}

TEST(Terminal, OutputHeldUntilReadAndWrittenBeforeErrors) {
  piped p(encoding::utf8, "line\n");
  say(*p.t, "prompt ");
  EXPECT_EQ(p.shown(), "");
  std::string line;
  ASSERT_TRUE(p.t->readline(&line));
  EXPECT_EQ(p.shown(), "prompt ");
  say(*p.t, "out ");
  p.t->err("err ", 4);
  say(*p.t, "more ");
  p.t->diag("volclone: diag");
  say(*p.t, "end");
  EXPECT_EQ(p.shown(), "prompt out err more volclone: diag\n");
  p.t->finish();
  EXPECT_EQ(p.shown(), "prompt out err more volclone: diag\nend");
}

TEST(Terminal, LinesInUtf8ComeAsCp932) {
  std::string longline(200000, 'x');
  piped p(encoding::utf8,
          u8(u8"コピー\n") + "A:\r\n" + "\xF0\x9F\x98\x80\xFF.\n" + longline + "\nlast");
  std::string line;
  ASSERT_TRUE(p.t->readline(&line));
  EXPECT_EQ(line, "\x83\x52\x83\x73\x81\x5B");
  EXPECT_EQ(line, "コピー");
  ASSERT_TRUE(p.t->readline(&line));
  EXPECT_EQ(line, "A:");
  ASSERT_TRUE(p.t->readline(&line));
  EXPECT_EQ(line, "??.");  // a character CP932 lacks, and a byte of no UTF-8
  ASSERT_TRUE(p.t->readline(&line));
  // Of a long line its start is kept, more than the program keeps, and the
  // rest is read and dropped.
  EXPECT_TRUE(line.size() >= 256 && line.size() <= 4096 && longline.rfind(line, 0) == 0)
      << line.size();
  ASSERT_TRUE(p.t->readline(&line));
  EXPECT_EQ(line, "last");
  EXPECT_FALSE(p.t->readline(&line));
  EXPECT_FALSE(p.t->readline(&line));
  EXPECT_EQ(p.t->waitkey(), -1);
}

TEST(Terminal, ShiftJisPassesAsItStands) {
  piped p(encoding::sjis, "\x83\x52\n");
  say(*p.t, "\x83");
  say(*p.t, "\x52\033[A");
  std::string line;
  ASSERT_TRUE(p.t->readline(&line));
  EXPECT_EQ(line, "\x83\x52");
  EXPECT_EQ(p.shown(), "\x83\x52\033[A");
}

TEST(Terminal, KeysFromAPipeAreBytesUntilTheEnd) {
  piped p(encoding::utf8, "yz");
  p.t->flushkeys();  // nothing is discarded from a pipe
  EXPECT_EQ(p.t->waitkey(), 'y');
  EXPECT_EQ(p.t->waitkey(), 'z');
  EXPECT_EQ(p.t->waitkey(), -1);
  EXPECT_EQ(p.t->waitkey(), -1);
  std::string line;
  EXPECT_FALSE(p.t->readline(&line));
}

TEST(Terminal, ShiftJisCodesets) {
  for (const char* yes : {"SHIFT_JIS", "shift_jis", "SJIS", "CP932", "WINDOWS-31J"})
    EXPECT_TRUE(platform::sjiscodeset(yes)) << yes;
  for (const char* no : {"UTF-8", "ANSI_X3.4-1968", "EUC-JP", "", "SHIFT_JISX0213"})
    EXPECT_FALSE(platform::sjiscodeset(no)) << no;
  EXPECT_FALSE(platform::sjiscodeset(nullptr));
  EXPECT_EQ(platform::resolve(encoding::sjis), encoding::sjis);
  EXPECT_EQ(platform::resolve(encoding::utf8), encoding::utf8);
}

// A locale that cannot be loaded is taken by the codeset in its name, as
// the C library takes the name: LC_ALL, then LC_CTYPE, then LANG.
TEST(Terminal, LocaleThatCannotBeLoadedByItsName) {
  const encoding euc{"EUC-JP"};
  const struct {
    const char* name;
    encoding want;
  } names[] = {
      {"ja_JP.SJIS", encoding::sjis},       {"ja_JP.sjis", encoding::sjis},
      {"ja_JP.Shift_JIS", encoding::sjis},  {"ja_JP.SHIFT-JIS", encoding::sjis},
      {"ja_JP.CP932", encoding::sjis},      {"ja_JP.Windows-31J", encoding::sjis},
      {"ja_JP.MS932@x", encoding::sjis},    {"ja_JP.eucJP", euc},
      {"ja_JP.EUC-JP", euc},                {"ja_JP.ujis", euc},
      {"ja_JP.UTF-8", encoding::utf8},      {"ja_JP.utf8", encoding::utf8},
      {"ja_JP", encoding::utf8},            {"ja_JP.ISO-8859-1", encoding::utf8},
      {"ja_JP.SJISX", encoding::utf8},      {"/usr/lib/ja.SJIS", encoding::utf8},
      {"", encoding::utf8},
  };
  for (const auto& n : names) EXPECT_EQ(platform::localenamed(n.name), n.want) << n.name;

  struct saved {
    const char* var;
    std::string value;
    bool set;
  } vars[] = {{"LC_ALL", "", false}, {"LC_CTYPE", "", false}, {"LANG", "", false}};
  for (saved& v : vars)
    if (const char* s = std::getenv(v.var)) v.value = s, v.set = true;
  const struct {
    const char *all, *ctype, *lang;
    encoding want;
  } envs[] = {
      {"", "", "xx_YY.SJIS", encoding::sjis},
      {"", "xx_YY.eucJP", "xx_YY.SJIS", euc},
      {"xx_YY.CP932", "xx_YY.eucJP", "", encoding::sjis},
      {"", "", "xx_YY.ISO-8859-1", encoding::utf8},
  };
  for (const auto& e : envs) {
    ::setenv("LC_ALL", e.all, 1);
    ::setenv("LC_CTYPE", e.ctype, 1);
    ::setenv("LANG", e.lang, 1);
    EXPECT_EQ(platform::resolve(encoding::automatic), e.want) << e.all << " " << e.ctype << " " << e.lang;
  }
  for (const saved& v : vars)
    if (v.set)
      ::setenv(v.var, v.value.c_str(), 1);
    else
      ::unsetenv(v.var);
}

}  // namespace

// Any codeset iconv writes: CP932 out as EUC-JP, with "?" for what EUC-JP
// cannot hold (the NEC circled digits, a byte of no character), and EUC-JP
// lines in as CP932.
TEST(Terminal, EucJpBothWays) {
  piped p(encoding{"EUC-JP"}, "\xA3\xC1\n" "\xA5\xB3\xA5\xD4\xA1\xBC\n");
  say(*p.t, "\x83\x52\x83");       // "コピー", split inside a character
  say(*p.t, "\x73\x81\x5B\xB1 ");  // and half-width "ｱ"
  say(*p.t, "\x87\x40\xFF.");      // "①" and a byte of no character
  std::string line;
  ASSERT_TRUE(p.t->readline(&line));
  EXPECT_EQ(line, "\x82\x60");  // full-width "Ａ"
  ASSERT_TRUE(p.t->readline(&line));
  EXPECT_EQ(line, "\x83\x52\x83\x73\x81\x5B");
  EXPECT_EQ(p.shown(), "\xA5\xB3\xA5\xD4\xA1\xBC\x8E\xB1 ??.");
}

// A standard output that takes nothing more is given up at its first
// failure, and the failure is kept for the end of the run; standard error
// goes on.
TEST(Terminal, FailedStandardOutputIsGivenUpAndTold) {
  int err[2];
  ASSERT_EQ(pipe(err), 0);
  fcntl(err[0], F_SETFL, O_NONBLOCK);
  const int full = ::open("/dev/full", O_WRONLY);
  ASSERT_GE(full, 0);
  {
    terminal t(encoding::sjis, 0, full, err[1]);
    EXPECT_EQ(t.outfailure(), "");
    const std::string text(100000, 'x');  // more than the console holds
    t.out(text.data(), text.size());
    EXPECT_TRUE(t.discards());
    EXPECT_EQ(t.outfailure(),
              "standard output could not be written (No space left on device); the dialogue "
              "after that point was lost");
    t.err("e\n", 2);
    t.finish();
  }
  char buf[16];
  EXPECT_EQ(::read(err[0], buf, sizeof buf), 2);
  for (int fd : {err[0], err[1], full}) ::close(fd);
}

// A file on standard input is read in blocks; what the lines did not take is
// given back to the file at the end, for the next reader.
TEST(Terminal, FileInputIsGivenBackAtTheEnd) {
  char name[] = "/tmp/volclone-terminal-XXXXXX";
  const int fd = ::mkstemp(name);
  ASSERT_GE(fd, 0);
  ::unlink(name);
  const std::string input = "a\nrest\n";
  ASSERT_EQ(::write(fd, input.data(), input.size()), ssize_t(input.size()));
  ::lseek(fd, 0, SEEK_SET);
  {
    terminal t(encoding::sjis, fd, 1, 2);
    std::string line;
    ASSERT_TRUE(t.readline(&line));
    EXPECT_EQ(line, "a");
    t.finish();
  }
  EXPECT_EQ(::lseek(fd, 0, SEEK_CUR), 2);
  ::close(fd);
}

// A log file, appended to or written from where it stands, takes every byte
// in order: progress lines of compiled formats (numbers too wide for their
// fields among them), a cursor-up, other formats between them, converted
// text longer than a piece, and flush points at odd places, over more than
// a megabyte of pieces.
TEST(Terminal, FileTakesEveryByteAcrossPiecesAndFlushes) {
  for (const bool append : {false, true}) {
    SCOPED_TRACE(append ? "appended" : "written where it stands");
    char name[] = "/tmp/volclone-terminal-XXXXXX";
    const int made = ::mkstemp(name);
    ASSERT_GE(made, 0);
    const std::string before(333, 'b');
    ASSERT_EQ(::write(made, before.data(), before.size()), ssize_t(before.size()));
    const int fd = append ? ::open(name, O_WRONLY | O_APPEND) : made;
    ASSERT_GE(fd, 0);
    ::unlink(name);
    std::string want = before;
    {
      terminal t(encoding::utf8, 0, fd, 2);
      std::string raw, rawu8;  // a text longer than a piece, in CP932 and UTF-8
      for (int i = 0; i < 11000; ++i) {
        raw += "x\x83\x52\x83\x73\x81\x5B";
        rawu8 += "x\xE3\x82\xB3\xE3\x83\x94\xE3\x83\xBC";
      }
      char line[128];
      for (unsigned k = 0; k < 40000; ++k) {
        formatout(t, "\x83\x52\x83\x73\x81\x5B %5u / %5u\n", k, 99999u - 3 * k);
        std::snprintf(line, sizeof line, "\xE3\x82\xB3\xE3\x83\x94\xE3\x83\xBC %5u / %5u\n", k,
                      99999u - 3 * k);
        want += line;
        formatout(t, "\033[A");
        want += "\033[A";
        if (k % 5003 == 17) t.show();
        if (k % 9001 == 5) {  // other kept lines take the progress line's place
          for (const char* other : {"%5u a %5u\n", "%u b\n", "%3u c\n", "%u d\n", "%4u e\n"}) {
            formatout(t, other, k, k);
            std::snprintf(line, sizeof line, other, k, k);
            want += line;
          }
        }
        if (k % 7001 == 3) {
          say(t, raw);
          want += rawu8;
        }
      }
      t.finish();
    }
    std::string got(want.size() + 1, '\0');
    EXPECT_EQ(::pread(made, got.data(), got.size(), 0), ssize_t(want.size()));
    got.resize(want.size());
    EXPECT_TRUE(got == want) << "the file differs from its text";
    if (append) ::close(fd);
    ::close(made);
  }
}

namespace {

// On a terminal in frames, a frame goes out while text keeps coming, after a
// few calls or many: progress lines written every 5 ms for 300 ms reach the
// terminal in several frames, not only at the end.
TEST(Terminal, FramesKeepComingWhileTextComes) {
  for (const int fast : {100, 9000}) {
    SCOPED_TRACE(std::to_string(fast) + " calls first");
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(::grantpt(master), 0);
    ASSERT_EQ(::unlockpt(master), 0);
    const int slave = ::open(::ptsname(master), O_RDWR | O_NOCTTY);
    ASSERT_GE(slave, 0);
    const int null = ::open("/dev/null", O_RDWR);
    using clock = std::chrono::steady_clock;
    std::vector<clock::time_point> reads;
    std::thread reader([master, &reads] {
      char buf[4096];
      while (::read(master, buf, sizeof buf) > 0) reads.push_back(clock::now());
    });
    clock::time_point from, to;
    {
      terminal t(encoding::utf8, null, slave, null);
      const char* const line = "クラスタ %5u を照合中（残り %5u クラスタ）\n";
      say(t, "開始\n");
      for (int k = 0; k < fast; ++k) {
        formatout(t, line, unsigned(k), 60000u - unsigned(k));
        formatout(t, "\033[A");
      }
      from = clock::now();
      for (unsigned k = 0; clock::now() - from < std::chrono::milliseconds(300); ++k) {
        formatout(t, line, k, 60000u - k);
        formatout(t, "\033[A");
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      to = clock::now();
      t.finish();
    }
    ::close(slave);  // the reader sees the end
    reader.join();
    size_t during = 0;
    for (const clock::time_point& r : reads) during += r > from && r < to ? 1 : 0;
    // A frame each 50 ms makes about six; a busy machine may make fewer.
    EXPECT_GE(during, 2u);
    for (int fd : {master, null}) ::close(fd);
  }
}

}  // namespace

namespace {

// A format built in a buffer and changed there between calls is written as
// it reads at each call, not as the console compiled it at that address
// before.
TEST(Terminal, FormatChangedInItsBufferIsWrittenAsItReads) {
  for (const encoding& e : {encoding::utf8, encoding::sjis}) {
    SCOPED_TRACE(e.name);
    piped p(e);
    char fmt[64];
    std::snprintf(fmt, sizeof fmt, "a %%3u\n");
    formatout(*p.t, fmt, 1u);
    std::snprintf(fmt, sizeof fmt, "bb %%5u!\n");
    formatout(*p.t, fmt, 2u);
    std::snprintf(fmt, sizeof fmt, "a %%3u\n");
    formatout(*p.t, fmt, 3u);
    std::snprintf(fmt, sizeof fmt, "a %%3d\n");
    formatout(*p.t, fmt, -4);
    std::snprintf(fmt, sizeof fmt, "\x83\x52 %%s\n");
    formatout(*p.t, fmt, "x");
    p.t->finish();
    const std::string ko = e == encoding::sjis ? "\x83\x52" : "\xE3\x82\xB3";
    EXPECT_EQ(p.shown(), "a   1\nbb     2!\na   3\na  -4\n" + ko + " x\n");
  }
}

}  // namespace
