// The lines of a terminal that the progress block rewrites in place, held so
// that the terminal is sent only their latest state.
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
class framer {
 public:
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
  // as it stands until the next newline. Call after frame().
  void forget();
  // The terminal's size, taken for the lines held from now on; 0 for a size
  // the terminal does not report (80 columns, 24 rows are assumed).
  void resize(uint16_t cols, uint16_t rows);
  // True while bytes are held that frame() would send.
  bool holding() const { return held_; }

 private:
  static constexpr char kUp[] = "\033[A";
  static constexpr int kAbove = 8;  // rows held above the first one
  static constexpr int kBelow = 8;  // and below it
  struct row {
    unsigned widest = 0;  // the widest line written on it since the hold began
    std::string text;     // its latest line
  };
  // The cursor's move to the next row after a line.
  void lineadvance() {
    ++cur_;
    deep_ = std::max(deep_, cur_);
    above_ = std::min(above_ + 1, std::min(kAbove, screenrows_ - 1));
  }
  void writebytes(const char* p, size_t n, std::string* out);
  void begin();
  void giveway(std::string* out, bool withline);
  void pass(char c, std::string* out);
  void text(uint8_t c, std::string* out);
  void newline(std::string* out);
  void cursorup(std::string* out);
  void commit(std::string* out);
  row& at(int r) { return rows_[size_t(r + kAbove)]; }

  // Whether the column of the cursor is known to be 0 or that of the line
  // in progress. At the start it is not (the shell may have left text).
  bool tracking_ = false;
  // The hold: rows relative to the one where the cursor stood at column 0
  // when it began.
  bool held_ = false;
  int screenrows_ = 24;
  int esc_ = 0;      // bytes of "\033[A" seen so far
  int above_ = 0;    // rows known to exist above the cursor
  int cur_ = 0, top_ = 0, deep_ = 0;  // cursor row, highest row, deepest row
  int lead_ = -1;  // a lead byte whose trail byte has not come yet
  // The line in progress on the cursor's row: its bytes and the least and
  // the most columns they can take.
  std::string line_;
  unsigned minw_ = 0, maxw_ = 0;
  unsigned cols_ = 80;
  unsigned holdcols_ = 80;
  std::array<row, size_t(kAbove + kBelow + 1)> rows_;
};

}  // namespace platform
