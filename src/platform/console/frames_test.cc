// The frame model against a small terminal: for every case, the screen and
// the cursor after the framed output equal those after the full stream, at
// every point where a frame may be taken.
#include "platform/console/frames.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/console/codeset.h"
#include "platform/console/conformat.h"

using platform::framer;

namespace {

// A terminal of w columns and h rows that takes CP932: "\n" is carriage
// return and line feed (the line discipline's ONLCR), "\r" returns, lines
// scroll off the top, a character in the last column leaves the cursor
// waiting to wrap (as xterm and tmux do), and of the escape sequences it
// knows cursor up and down (clamped at the edges) and erase to the end of
// the line; other final bytes end a sequence that does nothing.
class screen {
 public:
  screen(int w, int h) : w_(w), h_(h), cells_(size_t(w * h), std::string(" ")) {}

  void feed(const std::string& s) {
    for (size_t i = 0; i < s.size(); ++i) {
      const uint8_t c = uint8_t(s[i]);
      if (c == 0x1B && i + 1 < s.size() && s[i + 1] == '[') {
        size_t j = i + 2;
        int n = 0;
        while (j < s.size() && s[j] >= '0' && s[j] <= '9') n = n * 10 + (s[j++] - '0');
        if (j == s.size()) return;
        csi(s[j], n ? n : 1);
        i = j;
      } else if (c == '\n') {
        col_ = 0;
        wrap_ = false;
        down();
      } else if (c == '\r') {
        col_ = 0;
        wrap_ = false;
      } else if (((c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC)) && i + 1 < s.size() &&
                 uint8_t(s[i + 1]) >= 0x40) {
        put(s.substr(i, 2), 2);
        ++i;
      } else if (c >= 0x20) {
        put(std::string(1, char(c)), 1);
      }
    }
  }

  // The rows, trailing spaces cut, and the cursor.
  std::string shown() const {
    std::string out;
    for (int r = 0; r < h_; ++r) {
      std::string line;
      for (int c = 0; c < w_; ++c) line += cells_[size_t(r * w_ + c)];
      line.erase(line.find_last_not_of(' ') + 1);
      out += line + "\n";
    }
    return out + "cursor " + std::to_string(row_) + "," + std::to_string(col_) +
           (wrap_ ? " waiting" : "");
  }

 private:
  void down() {
    if (row_ + 1 < h_) {
      ++row_;
      return;
    }
    cells_.erase(cells_.begin(), cells_.begin() + w_);
    cells_.resize(size_t(w_ * h_), " ");
  }
  void put(const std::string& ch, int width) {
    if (wrap_ || col_ + width > w_) {
      col_ = 0;
      wrap_ = false;
      down();
    }
    cells_[size_t(row_ * w_ + col_)] = ch;
    if (width == 2) cells_[size_t(row_ * w_ + col_ + 1)] = "";
    col_ += width;
    if (col_ == w_) {
      col_ = w_ - 1;
      wrap_ = true;
    }
  }
  void csi(char final, int n) {
    wrap_ = false;
    if (final == 'A') row_ = std::max(0, row_ - n);
    if (final == 'B') row_ = std::min(h_ - 1, row_ + n);
    if (final == 'K')
      for (int c = col_; c < w_; ++c) cells_[size_t(row_ * w_ + c)] = " ";
  }

  int w_, h_;
  std::vector<std::string> cells_;
  int row_ = 0, col_ = 0;
  bool wrap_ = false;
};

std::string show(const std::string& bytes, int w, int h) {
  screen s(w, h);
  s.feed(bytes);
  return s.shown();
}

// The progress block of a copy with read-back, as the cluster phase writes
// it: batches of reading, writing and verifying lines.
std::vector<std::string> block(int batches, int per, int from) {
  std::vector<std::string> w;
  int n = from;
  for (int b = 0; b < batches; ++b) {
    for (int k = 0; k < per; ++k) {
      w.push_back("クラスタ " + std::to_string(n + k) + " を読込中\n");
      w.push_back("\033[A");
    }
    for (const char* verb : {"書込中", "照合中"}) {
      w.push_back("\n");
      for (int k = 0; k < per; ++k) {
        w.push_back("クラスタ " + std::to_string(n + k) + " を" + verb + "\n");
        w.push_back("\033[A");
      }
    }
    w.push_back("\033[A");
    w.push_back("\033[A");
    n += per;
  }
  return w;
}

std::vector<std::string> concat(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

struct framecase {
  const char* name;
  std::vector<std::string> writes;  // the program's writes, in order
  int width = 40, height = 12;
  bool fewer = false;  // the framed output must be shorter than the stream
};

// Every write is preceded by a line that puts the cursor at the start of a
// line, as the program's first message does.
const std::string kStart = "開始\n";

std::vector<framecase> cases() {
  std::vector<framecase> c;
  c.push_back({"rewrite in place",
               {kStart, "line 1\n", "\033[A", "line 2\n", "\033[A", "line 3\n", "\033[A", "\n"},
               40, 12, true});
  c.push_back({"the three-line block", concat({kStart}, block(4, 5, 100)), 40, 12, true});
  c.push_back({"the block, then the lines below it",
               concat(concat({kStart}, block(2, 3, 7)), {"\n\n\n", "コピーは終了しました\n"}), 40,
               12, true});
  c.push_back({"the block at the bottom of a short screen, scrolling",
               concat({"a\n", "b\n", "c\n", "d\n"}, block(3, 4, 10)), 40, 4, true});
  c.push_back({"more lines than the model holds, then the block",
               concat({kStart, "1\n", "2\n", "3\n", "4\n", "5\n", "6\n", "7\n", "8\n"},
                      block(2, 3, 40)),
               40, 30, true});
  c.push_back({"a shorter line over a longer one",
               {kStart, "a long line of text\n", "\033[A", "short\n", "\033[A", "mid length\n",
                "\033[A", "\n"}});
  c.push_back({"a line that wraps, rewritten by another that wraps",
               {kStart, "0123456789012345678901234567890123456789012\n", "\033[A",
                "abcdefghijabcdefghijabcdefghijabcdefghijabc\n", "\033[A", "0123456789\n",
                "\033[A", "x\n"}});
  c.push_back({"a line exactly as wide as the terminal",
               {kStart, "0123456789012345678901234567890123456789\n", "\033[A", "y\n"}});
  c.push_back({"an unknown escape sequence",
               {kStart, "abc\n", "\033[A", "\033[K", "de\n", "\033[A", "\033[B", "fg\n",
                "\033[2A", "h\n"}});
  c.push_back({"a CP932 character split across writes",
               {kStart, "クラスタ 1\n", "\033[A", "\x83", "\x4E", "ラスタ 2\n", "\033[A",
                "ク\x83", "\x89スタ 3\n"}});
  c.push_back({"cursor up at the top of the screen",
               {"\n", "\033[A", "\033[A", "top\n", "\033[A", "again\n"}, 40, 12});
  c.push_back({"cursor up past the top of the screen, then lines",
               {"X\n", "\033[A", "A\n", "B\n", "\033[A", "\033[A", "\033[A", "\033[A", "C\n"}});
  c.push_back({"text before the first newline and a question without one",
               {"prompt> ", "x\n", "\033[A", "他のディスクもコピーしますか(y/n) "}});
  c.push_back({"a lead byte before a byte that cannot follow it",
               {kStart, "ab\x83", "\n", "\033[A", "cd\n"}});
  c.push_back({"carriage return and control bytes",
               {kStart, "abcdef\n", "\033[A", "xy\rz\n", "\033[A", "\tq\n"}});
  c.push_back({"an escape split across writes",
               {kStart, "one\n", "\033", "[", "A", "two\n", "\033[", "Athree\n"}});
  return c;
}

TEST(Framer, ScreenAfterEveryFrameIsTheStreams) {
  for (const framecase& c : cases()) {
    SCOPED_TRACE(c.name);
    // One frame after every prefix of the writes, each on a model of its own;
    // and one model that is framed after every write in turn.
    std::string raw, stepped;
    framer every;
    every.resize(uint16_t(c.width), uint16_t(c.height));
    for (size_t k = 0; k < c.writes.size(); ++k) {
      raw += c.writes[k];
      framer once;
      once.resize(uint16_t(c.width), uint16_t(c.height));
      std::string framed;
      for (size_t j = 0; j <= k; ++j) once.write(c.writes[j].data(), c.writes[j].size(), &framed);
      once.frame(&framed);
      std::string again;
      once.frame(&again);
      EXPECT_EQ(again, "") << "a frame holds nothing after it";
      const std::string want = show(raw, c.width, c.height);
      EXPECT_EQ(show(framed, c.width, c.height), want) << "framed once after write " << k;
      every.write(c.writes[k].data(), c.writes[k].size(), &stepped);
      every.frame(&stepped);
      EXPECT_EQ(show(stepped, c.width, c.height), want) << "framed after every write, " << k;
      if (c.fewer && k + 1 == c.writes.size()) {
        EXPECT_LT(framed.size() * 2, raw.size()) << framed;
      }
    }
  }
}

// After something else has written (standard error, the echo of a line
// typed), the cursor may stand anywhere: text goes out as it stands until a
// newline, and the block resumes after it.
TEST(Framer, ForgetSendsTextAsItStandsUntilANewline) {
  framer f;
  std::string out;
  const std::string a = "x\nline\n\033[A";
  f.write(a.data(), a.size(), &out);
  f.frame(&out);
  f.forget();
  out.clear();
  const std::string b = "abc\033[A";
  f.write(b.data(), b.size(), &out);
  f.frame(&out);
  EXPECT_EQ(out, b);  // nothing was held
  const std::string c = "\nheld\n";
  f.write(c.data(), c.size(), &out);
  EXPECT_EQ(out, b + "\n");  // the line is held
  f.frame(&out);
  EXPECT_EQ(out, b + "\nheld\n");
}

}  // namespace

namespace {

// Feeds a line as the console does: through line() when its characters are
// whole before its only newline, else as bytes. Returns whether line() held
// it on its row.
bool feedline(framer& f, const std::string& t, std::string* out) {
  unsigned lo, hi;
  if (t.empty() || t.back() != '\n' ||
      platform::cp932run(t.data(), t.size() - 1, UINT_MAX, &lo, &hi) != t.size() - 1) {
    f.write(t.data(), t.size(), out);
    return false;
  }
  return f.line(t.data(), t.size(), lo, hi, out);
}

std::string printed(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  char text[1024];
  const int n = std::vsnprintf(text, sizeof text, fmt, ap);
  va_end(ap);
  return std::string(text, size_t(n));
}

// Progress lines given whole show what their bytes show: numbers within
// their fields and wider than them, a narrower line over a wider one, and a
// line too wide for the terminal.
TEST(Framer, LinesGivenWholeShowWhatTheirBytesShow) {
  const char* const read = "クラスタ %5u を読込中（残り %5u クラスタ）\n";
  const char* const narrow = "%3u\n";
  const char* const wide = "%60u\n";
  struct step {
    const char* fmt;  // nullptr: the bytes of text
    unsigned a, b;
    const char* text;
  };
  const step steps[] = {
      {nullptr, 0, 0, "開始\n"}, {read, 2, 100, nullptr},     {nullptr, 0, 0, "\033[A"},
      {read, 3, 99, nullptr},    {nullptr, 0, 0, "\033[A"},   {read, 123456, 1, nullptr},
      {nullptr, 0, 0, "\033[A"}, {read, 5, 97, nullptr},      {nullptr, 0, 0, "\033[A"},
      {narrow, 7, 0, nullptr},   {nullptr, 0, 0, "\033[A"},   {wide, 8, 0, nullptr},
      {nullptr, 0, 0, "\033[A"}, {read, 9, 93, nullptr},      {nullptr, 0, 0, "\n\n"},
  };
  framer every;
  every.resize(50, 12);
  std::string raw, stepped;
  int held = 0;
  for (const step& s : steps) {
    const std::string text = s.fmt ? printed(s.fmt, s.a, s.b) : s.text;
    if (s.fmt)
      held += feedline(every, text, &stepped) ? 1 : 0;
    else
      every.write(text.data(), text.size(), &stepped);
    raw += text;
    every.frame(&stepped);
    EXPECT_EQ(show(stepped, 50, 12), show(raw, 50, 12)) << "after " << text;
  }
  EXPECT_EQ(held, 6);  // all but the line too wide
}

// Many lines within one hold (each row's line replaced), a number wider than
// its field and a narrower line among them, a frame only now and then: the
// screen after each frame is what the bytes make it.
TEST(Framer, RewritesWithinOneHoldShowWhatTheirTextShows) {
  const char* const read = "クラスタ %5u を読込中（残り %5u クラスタ）\n";
  const char* const check = "クラスタ %5u を照合中（残り %5u クラスタ）\n";
  const char* const narrow = "%3u\n";
  framer f;
  f.resize(50, 12);
  std::string raw = "開始\n", framed;
  f.write(raw.data(), raw.size(), &framed);
  int held = 0;
  for (unsigned k = 0; k < 60; ++k) {
    // Two rows in turn, as a pass reads a batch and then checks it.
    const char* fmt = k % 20 < 10 ? read : check;
    if (k % 20 == 10) {
      raw += "\n";
      f.write("\n", 1, &framed);
    }
    const unsigned a = k == 33 ? 1234567u : k, b = 60 - k;
    const std::string text = printed(k == 45 ? narrow : fmt, a, b);
    held += feedline(f, text, &framed) ? 1 : 0;
    raw += text + "\033[A";
    f.write("\033[A", 3, &framed);
    if (k % 20 == 19) {
      raw += "\033[A";
      f.write("\033[A", 3, &framed);
    }
    if (k % 7 == 6 || k == 59) {
      f.frame(&framed);
      EXPECT_EQ(show(framed, 50, 12), show(raw, 50, 12)) << "after call " << k;
    }
  }
  EXPECT_GE(held, 55);
}

// A line held stays that line however many formats the console compiles
// before its frame (more than it keeps, so that it forgets them all).
TEST(Framer, HeldLineOutlivesOtherFormats) {
  platform::formats formats;
  framer f;
  std::string out;
  f.write("x\n", 2, &out);
  ASSERT_TRUE(feedline(f, printed("line %5u of %5u\n", 7u, 9u), &out));
  std::vector<std::string> others;
  for (int k = 0; k < 300; ++k) others.push_back("other %5u " + std::to_string(k) + "\n");
  for (const std::string& o : others) EXPECT_TRUE(formats.find(o.c_str()).usable);
  f.frame(&out);
  EXPECT_EQ(out, "x\nline     7 of     9\n");
}

// A block rewriting one row, left at every kind of step between a line and
// its cursor-up or after it: a frame, another format on the row, a number
// wider than its field, a resize, something else written to the terminal,
// plain text, and the block's own newline and closing cursor-ups. The screen
// after every step is what the bytes make it.
TEST(Framer, SteadyBlockLeftAtAnyStepShowsWhatItsTextShows) {
  const char* const read = "クラスタ %5u を読込中（残り %5u クラスタ）\n";
  const char* const check = "クラスタ %5u を照合中（残り %5u クラスタ）\n";
  enum kind { line, up, frame, resize, forget, text };
  struct step {
    kind k;
    const char* fmt = nullptr;  // a line's format, or the bytes of text
    unsigned a = 0;
  };
  // Four steady pairs, then the interruption, then four pairs more.
  const std::vector<std::vector<step>> breaks = {
      {{frame}},                                   // after a pair
      {{line, read, 0}, {frame}, {up}},            // between a line and its cursor-up
      {{line, check, 0}, {up}},                    // another format on the row
      {{line, read, 1234567}, {up}},               // wider than its field
      {{line, read, 0}, {resize}, {up}},           // the terminal resized
      {{line, read, 0}, {frame}, {forget}, {up}},  // standard error came
      {{text, "x"}, {text, "\r"}},                 // text the model passes on
      {{up}},                                      // a cursor-up without a line
      {{text, "\n"}, {line, check, 0}, {up}, {text, "\033[A"}},  // the next row
  };
  for (size_t b = 0; b < breaks.size(); ++b) {
    SCOPED_TRACE("case " + std::to_string(b));
    std::vector<step> steps;
    for (int k = 0; k < 4; ++k) steps.insert(steps.end(), {{line, read, 0}, {up}});
    steps.insert(steps.end(), breaks[b].begin(), breaks[b].end());
    for (int k = 0; k < 4; ++k) steps.insert(steps.end(), {{line, read, 0}, {up}});
    steps.push_back({frame});
    framer f;
    f.resize(60, 12);
    std::string raw = "開始\n", framed;
    f.write(raw.data(), raw.size(), &framed);
    unsigned n = 100;
    int cols = 60;
    for (const step& s : steps) {
      switch (s.k) {
        case line: {
          const unsigned a = s.a ? s.a : n++, r = 65000 - a % 65000;
          const std::string t = printed(s.fmt, a, r);
          raw += t;
          feedline(f, t, &framed);
          break;
        }
        case up:
          raw += "\033[A";
          f.write("\033[A", 3, &framed);
          break;
        case text:
          raw += s.fmt;
          f.write(s.fmt, std::strlen(s.fmt), &framed);
          break;
        case resize:
          cols = cols == 60 ? 70 : 60;
          f.resize(uint16_t(cols), 12);
          break;
        case forget:
          f.forget();
          break;
        case frame:
          f.frame(&framed);
          EXPECT_EQ(show(framed, 60, 12), show(raw, 60, 12));
          break;
      }
    }
  }
}

}  // namespace

namespace {

// The rows that a screen wide and deep enough for every case shows, the
// cursor left out.
std::vector<std::string> rowsof(const std::string& bytes) {
  std::vector<std::string> rows;
  const std::string s = show(bytes, 200, 60);
  size_t at = 0;
  for (size_t nl = s.find('\n'); nl != std::string::npos; at = nl + 1, nl = s.find('\n', at))
    rows.push_back(s.substr(at, nl - at));
  while (!rows.empty() && rows.back().empty()) rows.pop_back();
  return rows;
}

std::string fed(framer::form form, const std::vector<std::string>& writes, bool framed = true) {
  framer f(form);
  std::string out;
  for (const std::string& w : writes) f.write(w.data(), w.size(), &out);
  if (framed) f.frame(&out);
  return out;
}

// Rows written and each rewritten once at once, n of them, then a line.
std::vector<std::string> rewritten(int n) {
  std::vector<std::string> w = {kStart};
  for (int k = 0; k < n; ++k)
    for (const std::string& s : {"row " + std::to_string(k) + "\n", std::string("\033[A"),
                                 "row " + std::to_string(k) + "!\n"})
      w.push_back(s);
  w.push_back("end\n");
  return w;
}

// A file or a pipe gets plain lines that, one below the other, show what
// the screen shows at the end of the stream: each row once, in its last
// state, where the screen has it, with no cursor movement; without the rows
// that the cursor came back to in form none.
TEST(Framer, LastLinesShowWhatTheScreenShows) {
  struct linescase {
    const char* name;
    std::vector<std::string> writes;
    std::vector<std::string> none;  // what form none gives, line by line
  };
  const std::string read = "クラスタ 12 を読込中\n";
  const std::vector<linescase> cases = {
      {"the block between its phases and its result",
       concat(concat({kStart, "phase 1\n", "phase 2\n"}, block(3, 4, 7)),
              {"\n\n\n", "コピーは終了しました\n", "他のディスクもコピーしますか(y/n) "}),
       {"開始", "phase 1", "phase 2", "コピーは終了しました", "他のディスクもコピーしますか(y/n)"}},
      {"a batch with no line in it",
       {kStart, "\n", "\n", "\033[A", "\033[A", "\n\n\n", "done\n"},
       {"開始", "", "done"}},
      {"a block of one line, and the same line once more below it",
       {kStart, read, "\033[A", read, "\033[A", "\n", read},
       {"開始", "クラスタ 12 を読込中"}},
      {"more rows rewritten in place than the model holds", rewritten(12), {"開始", "end"}},
      {"a character and a cursor-up split across writes",
       {kStart, "クラスタ 1\n", "\033", "[A", "\x83", "\x4E", "ラスタ 2\n", "\033[", "A", "\n", "end\n"},
       {"開始", "end"}},
  };
  for (const linescase& c : cases) {
    SCOPED_TRACE(c.name);
    std::string raw;
    for (const std::string& w : c.writes) raw += w;
    const std::string last = fed(framer::form::last, c.writes);
    EXPECT_EQ(last.find('\033'), std::string::npos) << last;
    EXPECT_EQ(rowsof(last), rowsof(raw)) << last;
    const std::string none = fed(framer::form::none, c.writes);
    EXPECT_EQ(rowsof(none), c.none) << none;
    // A line that nothing follows yet is held: it may still be rewritten.
    EXPECT_LT(fed(framer::form::last, c.writes, false).size(), last.size());
  }
}

// A frame taken while the cursor stands in the block (standard error
// written, as a failed read writes it, or a flush) gives every row of it;
// the newlines that then bring the cursor below the block write nothing
// more, and what follows stands below it. Bytes the model does not
// understand go out as they stand, after what was held.
TEST(Framer, LinesFramedInsideTheBlockGoOnBelowIt) {
  const std::vector<std::string> batch = block(2, 2, 40);
  framer f(framer::form::last);
  std::string out;
  for (const std::string& w : concat({kStart}, batch)) f.write(w.data(), w.size(), &out);
  f.frame(&out);
  const std::string rows = "開始\nクラスタ 43 を読込中\nクラスタ 43 を書込中\nクラスタ 43 を照合中\n";
  EXPECT_EQ(out, rows);
  for (const char* w : {"\n", "\n", "\n", "failed\n", "\r", "x\n"}) f.write(w, std::strlen(w), &out);
  f.frame(&out);
  EXPECT_EQ(out, rows + "failed\n\rx\n");
}

// A break on a terminal: from the start of the row where the terminal's
// cursor stands (the echo of a typed Ctrl-C there), the frame writes every
// row it knows again, and the line after it stands on the row below the
// deepest one the stream has reached; whether a frame went out after every
// write, or at none until the break.
TEST(Framer, BreakLineStandsBelowTheBlock) {
  const std::vector<std::string> writes =
      concat(concat({"x\n", kStart}, block(2, 3, 7)), block(1, 2, 90));
  const std::string line = "volclone: interrupted by SIGINT\n";
  for (size_t k = 2; k <= writes.size(); ++k) {
    for (const bool every : {false, true}) {
      SCOPED_TRACE("after write " + std::to_string(k) + (every ? ", framed after each" : ""));
      framer f;
      f.resize(60, 20);
      std::string raw, framed;
      for (size_t j = 0; j < k; ++j) {
        raw += writes[j];
        f.write(writes[j].data(), writes[j].size(), &framed);
        if (every) f.frame(&framed);
      }
      framed += "^C";
      f.leave(&framed);
      std::vector<std::string> want = rowsof(raw);
      want.push_back(line.substr(0, line.size() - 1));
      EXPECT_EQ(rowsof(framed + line), want) << framed;
    }
  }
}

// A line given whole leaves the model as its bytes leave it, in every form:
// the output after every write and at the end is the same byte for byte,
// an empty line's (a format of a newline alone) among them.
TEST(Framer, LinesGivenWholeGiveWhatTheirBytesGive) {
  std::vector<std::vector<std::string>> streams = {
      {"head\n", "abc\n", "\033[A", "\n", "tail\n"},
      {kStart, "\n", "\n", "\033[A", "\033[A", "\n\n\n", "done\n"},
      {kStart, "a long line of text\n", "\033[A", "short\n", "\033[A", "\n", "\033[A", "x\n"},
      rewritten(12),
  };
  for (const framecase& c : cases()) streams.push_back(c.writes);
  for (const framer::form form : {framer::form::screen, framer::form::last, framer::form::none}) {
    for (size_t k = 0; k < streams.size(); ++k) {
      SCOPED_TRACE("stream " + std::to_string(k) + ", form " + std::to_string(int(form)));
      framer bytes(form), lines(form);
      bytes.resize(40, 12);
      lines.resize(40, 12);
      std::string bytesout, linesout;
      for (const std::string& w : streams[k]) {
        bytes.write(w.data(), w.size(), &bytesout);
        feedline(lines, w, &linesout);
        EXPECT_EQ(linesout, bytesout) << "after " << w;
      }
      bytes.frame(&bytesout);
      lines.frame(&linesout);
      EXPECT_EQ(linesout, bytesout);
    }
  }
}

}  // namespace
