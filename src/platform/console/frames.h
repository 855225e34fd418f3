// The lines of a terminal that the progress block rewrites in place, held so
// that the terminal is sent only their latest state.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "platform/console/conformat.h"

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
    if (!heldup(p, n)) writeslow(p, n, out);
  }
  // Feeds p[0..n) when it is the progress block's "\033[A" within the hold,
  // which moves the held cursor and sends nothing; returns false, having
  // done nothing, for anything else.
  bool heldup(const char* p, size_t n) {
    if (n != 3 || std::memcmp(p, kUp, 3) != 0) return false;
    if (half_) {  // back to the row of the steady line
      half_ = false;
      return true;
    }
    row* const fast = fast_;
    fast_ = nullptr;
    steady_ = false;
    if (esc_ != 0 || !tracking_ || !held_ || above_ == 0 || !line_.empty() || lead_ >= 0 ||
        cur_ <= -kAbove)
      return false;
    // As cursorup() takes it.
    --cur_;
    top_ = std::min(top_, cur_);
    --above_;
    // Back where the line before it found the model: the block has become
    // steady on that row.
    if (fast && cur_ == before_.cur && above_ == before_.above && top_ == before_.top &&
        deep_ == before_.deep) {
      steady_ = true;
      steadyrow_ = fast;
    }
    return true;
  }
  // Feeds the text of a call of a one-line format without formatting it:
  // the row keeps the call, and only a call that goes out in a frame is
  // formatted. Returns false, having done nothing, when the model cannot
  // take it so (the cursor not at the start of a line, a format that is not
  // one line of fixed width, a number wider than its field, a line as wide
  // as the terminal); the caller then formats it and feeds it to write().
  bool writeline(const formatcache::call& c, std::string* out) {
    if (steady_ && !half_ && c.fits && c.e == steadyrow_->call.e) {
      // The steady line again: only its numbers change, and the model
      // stands as the line and the cursor-up after it leave it.
      copyargs(c, &steadyrow_->call);
      half_ = true;
      return true;
    }
    settle();
    if (held_ && cur_ < kBelow && tracking_ && esc_ == 0 && lead_ < 0 && line_.empty() && c.fits) {
      // The same format again on a row that holds a call of it, no wider
      // than that call's least width: only the numbers change (as in
      // writelineslow, with the shape and the row's width already known).
      row& r = at(cur_);
      if (r.called && r.call.e == c.e && r.lo >= r.widest) {
        copyargs(c, &r.call);
        before_ = {cur_, above_, top_, deep_};
        fast_ = &r;
        lineadvance();
        return true;
      }
    }
    return writelineslow(c, out);
  }
  // writeline() for a call of e with the numbers a and b, each within its
  // field, when it is the steady line again: true, having replaced the
  // numbers of its row; false, having done nothing, otherwise (the caller
  // then gives the call to writeline()).
  bool steadyline(const formatcache::entry* e, uint64_t a, uint64_t b) {
    if (!steady_ || half_ || e != steadyrow_->call.e) return false;
    steadyrow_->call.args[0] = a;
    steadyrow_->call.args[1] = b;
    half_ = true;
    return true;
  }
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
    bool called = false;  // its latest line is the text of call
    uint16_t widest = 0;  // the widest line written on it since the hold began
    uint16_t lo = 0;      // the least width of call's text
    formatcache::call call;
    std::string text;     // its latest line when it is not a call's
  };
  // The widths of a one-line format's text, found once.
  struct shape {
    const formatcache::entry* e = nullptr;
    uint32_t generation = 0;
    bool ok = false;
    uint16_t lo = 0, hi = 0;
  };
  static void copyargs(const formatcache::call& from, formatcache::call* to) {
    if (from.e->nargs <= 2)
      std::memcpy(to->args, from.args, 2 * sizeof from.args[0]);
    else
      std::memcpy(to->args, from.args, sizeof from.args);
  }
  // The cursor's move to the next row after a line.
  void lineadvance() {
    ++cur_;
    deep_ = std::max(deep_, cur_);
    above_ = std::min(above_ + 1, std::min(kAbove, screenrows_ - 1));
  }
  // Leaves the steady state before anything else reaches the model: a
  // steady line whose cursor-up has not come yet moves the cursor now.
  void settle() {
    if (half_) lineadvance();
    half_ = steady_ = false;
    fast_ = nullptr;
  }
  void writeslow(const char* p, size_t n, std::string* out);
  bool writelineslow(const formatcache::call& c, std::string* out);
  const shape& shapeof(const formatcache::entry* e);
  void emitrow(const row& r, std::string* out);

  void begin();
  void giveway(std::string* out, bool withline);
  void pass(char c, std::string* out);
  void text(uint8_t c, std::string* out);
  void newline(std::string* out);
  void cursorup(std::string* out);
  void commit(std::string* out);
  row& at(int r) { return rows_[size_t(r + kAbove)]; }

  // What a progress call looks at comes first, together.
  // A progress block that writes one format's line on a row and goes back
  // up to it, again and again, leaves the model as it found it after each
  // pair: steady_ is set once a cursor-up has done so, and until anything
  // else comes, each such line only replaces the numbers of its row
  // (steadyrow_), half_ telling that its cursor-up is still to come.
  bool steady_ = false;
  bool half_ = false;
  row* steadyrow_ = nullptr;
  // The row of a line taken by writeline's fast path, with the model as it
  // stood before, until the next call.
  row* fast_ = nullptr;
  struct place {
    int cur, above, top, deep;
  };
  place before_ = {0, 0, 0, 0};
  // Whether the column of the cursor is known to be 0 or that of the line
  // in progress. At the start it is not (the shell may have left text).
  bool tracking_ = false;
  // The hold: rows relative to the one where the cursor stood at column 0
  // when it began.
  bool held_ = false;
  uint16_t screenrows_ = 24;
  int esc_ = 0;      // bytes of "\033[A" seen so far
  int above_ = 0;    // rows known to exist above the cursor
  int cur_ = 0, top_ = 0, deep_ = 0;  // cursor row, highest row, deepest row
  int lead_ = -1;  // a lead byte whose trail byte has not come yet
  // The line in progress on the cursor's row: its bytes and the least and
  // the most columns they can take (some CP932 characters are one column
  // wide on some terminals and two on others).
  std::string line_;
  uint16_t minw_ = 0, maxw_ = 0;
  uint16_t cols_ = 80;
  uint16_t holdcols_ = 80;
  std::array<row, size_t(kAbove + kBelow + 1)> rows_;
  std::array<shape, 8> shapes_;
  size_t nextshape_ = 0;  // the slot that the next format's shape takes
  const shape* lastshape_ = nullptr;  // the shape found last
};

}  // namespace platform
