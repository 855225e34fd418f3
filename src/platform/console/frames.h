// The lines that the progress block rewrites in place, held so that a
// terminal is sent only their latest state, and a file or a pipe their last.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

namespace platform {

// A model of the few lines around the cursor, fed the CP932 bytes that the
// program writes to standard output. It understands text written from the
// start of a line, "\n" (carriage return and line feed on the terminal) and
// "\033[A" (cursor up one line); it holds them and gives, when asked, a
// frame: bytes that make the screen show what the full stream would have
// made it show, with the cursor where that stream would have left it. Any
// other output (another control byte or sequence, a line that would not
// cover what an earlier held line left on its row, a line as wide as the
// terminal, a line above the rows known to exist) makes the model give its
// frame first and then pass the bytes on as they stand, in order.
//
// For a file or a pipe the same model gives its rows as plain lines, with no
// cursor movement (form last): a row that the cursor comes back to by
// "\033[A" is a line rewritten in place, and a line that anything else
// follows stands as it is, so that it and every row held above it go out
// then, each in its last state, in the order the screen shows them; a frame
// gives every row held. Form none leaves out the rows rewritten in place.
class framer {
 public:
  enum class form {
    screen,  // a terminal: frames that move the cursor over the rows
    last,    // a file or a pipe: each row once, in its last state
    none,    // the same, without the rows rewritten in place
  };
  explicit framer(form f = form::screen);

  // Feeds p[0..n); appends to out whatever must reach the terminal now (the
  // bytes the model does not understand, after the frame that precedes them).
  void write(const char* p, size_t n, std::string* out) {
    if (n == 3 && esc_ == 0 && lead_ < 0 && tracking_ && std::memcmp(p, kUp, 3) == 0)
      return cursorup(out);  // the progress block's cursor-up, whole
    writebytes(p, n, out);
  }
  // write() for a line whose columns the caller knows: p[0..n) is whole
  // characters (cp932run takes all but its last byte) and its only newline
  // at the end, lo to hi columns before it. Returns true when the line was
  // held on its row without reading it, false when write() took it.
  bool line(const char* p, size_t n, unsigned lo, unsigned hi, std::string* out);
  // Appends the frame of everything held and holds nothing afterwards.
  void frame(std::string* out);
  // Something else has written to the terminal (standard error, the echo of
  // input): the cursor is no longer where the model thinks, so text goes out
  // as it stands until the next newline. Call after frame(). A file or a
  // pipe goes on where the frame left it.
  void forget();
  // The program ends at a break, and a line of the platform's follows. On a
  // screen the frame is every row the model knows, from the start of the
  // row where the terminal's cursor stands (where the terminal echoed the
  // ^C that was typed), and the cursor goes to the start of a line of its
  // own below every row that the output has reached; in a file or a pipe,
  // the frame.
  void leave(std::string* out);
  // The terminal's size, taken for the lines held from now on; 0 for a size
  // the terminal does not report (80 columns, 24 rows are assumed).
  void resize(uint16_t cols, uint16_t rows);

 private:
  static constexpr char kUp[] = "\033[A";
  static constexpr int kAbove = 8;  // rows held above the first one
  static constexpr int kBelow = 8;  // and below it
  static constexpr unsigned kNoWidth = 1u << 30;  // a file's lines never wrap
  struct row {
    unsigned widest = 0;  // the widest line written on it since the hold began
    std::string text;     // its latest line
    bool inplace = false;  // forms last and none: the cursor has come back to it
  };
  // The cursor's move to the next row after a line.
  void lineadvance() {
    ++cur_;
    deep_ = std::max(deep_, cur_);
    above_ = std::min(above_ + 1, std::min(kAbove, screenrows_ - 1));
  }
  void writebytes(const char* p, size_t n, std::string* out);
  void begin();
  void shift(int by);
  void unknown();
  void giveway(std::string* out, bool withline);
  void spill(int last, std::string* out);
  void settle(std::string* out);
  void pass(char c, std::string* out);
  void text(uint8_t c, std::string* out);
  void newline(const char* p, size_t n, unsigned lo, unsigned hi, std::string* out);
  void cursorup(std::string* out);
  row& at(int r) { return rows_[size_t(r + kAbove)]; }

  const bool lines_;  // forms last and none: plain lines, no cursor movement
  const bool drop_;   // form none
  // Whether the column of the cursor is known to be 0 or that of the line
  // in progress. On a terminal at the start it is not (the shell may have
  // left text); a file or a pipe starts at a line's start.
  bool tracking_;
  // The hold: rows relative to the one where the cursor stood at column 0
  // when it began. What the rows show stays known across holds, each row's
  // latest line, until something the model does not follow has written.
  bool held_ = false;
  int screenrows_ = 24;
  int esc_ = 0;      // bytes of "\033[A" seen so far
  int above_ = 0;    // rows known to exist above the cursor
  int cur_ = 0, top_ = 0, deep_ = 0;  // cursor row, highest row, deepest row
  // The deepest row that the output reached before the hold (deep_ is the
  // hold's): together, how far down the screen the output has reached.
  int reach_ = 0;
  int lead_ = -1;  // a lead byte whose trail byte has not come yet
  // Forms last and none: the line above the cursor has just been ended on a
  // row not rewritten in place, and nothing has followed its newline yet.
  bool ended_ = false;
  // Forms last and none: after a frame that went out below the cursor, the
  // newlines that the cursor makes before it is back where the output is.
  int skip_ = 0;
  // The line in progress on the cursor's row: its bytes and the least and
  // the most columns they can take.
  std::string line_;
  unsigned minw_ = 0, maxw_ = 0;
  unsigned cols_, holdcols_;
  std::array<row, size_t(kAbove + kBelow + 1)> rows_;
};

}  // namespace platform
