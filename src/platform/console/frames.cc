// The terminal's frame model: progress lines held and sent in their latest
// state.
#include "platform/console/frames.h"


#include "platform/console/codeset.h"
#include "platform/console/cp932utf8.h"

namespace platform {

void framer::resize(uint16_t cols, uint16_t rows) {
  cols_ = cols ? cols : 80;
  screenrows_ = rows ? rows : 24;
}

void framer::begin() {
  held_ = true;
  cur_ = top_ = deep_ = 0;
  holdcols_ = cols_;
  for (row& r : rows_) {
    r.text.clear();
    r.widest = 0;
  }
}

// The frame. The terminal's cursor stands at column 0 of the row where the
// hold began; the rows from the highest to the deepest are written in turn,
// each with its latest line, and the cursor is taken back to its row. The
// rows above were reached by the program's own "\033[A" and those below by
// its own newlines, so the frame moves over the same rows, and scrolls the
// screen as far, as the full stream.
void framer::giveway(std::string* out, bool withline) {
  if (!held_) return;
  for (int k = 0; k < -top_; ++k) out->append(kUp, 3);
  // The deepest row was reached by a newline, so nothing is written on it:
  // the cursor stands at column 0 when it goes back up.
  const int bottom = std::max(deep_, cur_);
  for (int r = top_; r <= bottom; ++r) {
    out->append(at(r).text);
    if (r < bottom) out->push_back('\n');
  }
  for (int k = cur_; k < bottom; ++k) out->append(kUp, 3);
  held_ = false;
  if (withline && (!line_.empty() || lead_ >= 0)) {
    out->append(line_);
    line_.clear();
    minw_ = maxw_ = 0;
    lead_ = -1;
    tracking_ = false;  // the cursor stands after the line, where the model does not follow
  }
}

void framer::frame(std::string* out) {
  giveway(out, true);
  if (esc_ > 0) {
    out->append(kUp, size_t(esc_));
    esc_ = 0;
    tracking_ = false;
    above_ = 0;
  }
}

void framer::forget() {
  tracking_ = false;
  above_ = 0;
}

// A byte sent as it stands: the model follows only whether the cursor is at
// the start of a line, and how many rows above it are known to exist.
void framer::pass(char c, std::string* out) {
  out->push_back(c);
  if (c == '\n') {
    tracking_ = true;
    above_ = std::min(above_ + 1, std::min(kAbove, screenrows_ - 1));
  } else if (c == '\033') {
    above_ = 0;
  }
}

// One byte of a line that does not come as a run of whole characters: a
// character split across writes, or a byte the model does not understand
// (a control byte other than "\n" and ESC, or a byte that CP932 does not
// start a character with).
void framer::text(uint8_t c, std::string* out) {
  if (!held_) begin();
  if (lead_ >= 0) {
    line_.push_back(char(c));
    minw_ += cp932surelywide(uint8_t(lead_), c) ? 2 : 1;
    maxw_ += 2;
    lead_ = -1;
    if (maxw_ >= holdcols_) giveway(out, true);  // it wraps
  } else if (cp932single(c)) {
    line_.push_back(char(c));
    ++minw_;
    ++maxw_;
    if (maxw_ >= holdcols_) giveway(out, true);
  } else if (cp932leadbyte(c)) {
    line_.push_back(char(c));
    lead_ = c;
  } else {
    giveway(out, true);
    out->push_back(char(c));
    tracking_ = false;
    above_ = 0;
  }
}

// The line in progress becomes its row's latest line.
void framer::commit(std::string* out) {
  if (minw_ < at(cur_).widest) {
    // A line that would leave part of an earlier one showing: what is held
    // goes first, then the line starts a hold of its own.
    giveway(out, false);
    begin();
  }
  row& r = at(cur_);
  r.text.swap(line_);
  r.widest = std::max(r.widest, maxw_);
  line_.clear();
  minw_ = maxw_ = 0;
}

void framer::newline(std::string* out) {
  if (!held_ || cur_ + 1 > kBelow) {
    // The rows below are used up: what is held goes first, and the line in
    // progress starts a new hold.
    giveway(out, false);
    begin();
  }
  if (!line_.empty()) commit(out);
  lineadvance();
}

// As write() takes such a line: its characters, then its newline.
bool framer::line(const char* p, size_t n, unsigned lo, unsigned hi, std::string* out) {
  if (!tracking_ || esc_ > 0 || lead_ >= 0 || !line_.empty() || hi >= holdcols_) {
    writebytes(p, n, out);
    return false;
  }
  if (!held_ || cur_ + 1 > kBelow) {
    giveway(out, false);
    begin();
  }
  if (lo < at(cur_).widest) {
    giveway(out, false);
    begin();
  }
  row& r = at(cur_);
  r.text.resize(n - 1);
  std::memcpy(r.text.data(), p, n - 1);
  r.widest = std::max(r.widest, hi);
  lineadvance();
  return true;
}

void framer::cursorup(std::string* out) {
  if (!line_.empty() || lead_ >= 0) {
    // Up from the middle of a line: the column stays where the model does
    // not follow.
    giveway(out, true);
    out->append(kUp, 3);
    tracking_ = false;
    above_ = 0;
    return;
  }
  if (above_ == 0) {
    // Perhaps the top of the screen, where the sequence does nothing.
    giveway(out, false);
    out->append(kUp, 3);
    return;
  }
  if (!held_) begin();
  if (cur_ - 1 < -kAbove) {
    giveway(out, false);
    begin();
  }
  --cur_;
  top_ = std::min(top_, cur_);
  --above_;
}

void framer::writebytes(const char* p, size_t n, std::string* out) {
  const uint8_t* u = reinterpret_cast<const uint8_t*>(p);
  for (size_t i = 0; i < n; ++i) {
    const uint8_t c = u[i];
    if (esc_ > 0) {
      if (c == uint8_t(kUp[esc_])) {
        if (++esc_ == 3) {
          esc_ = 0;
          cursorup(out);
        }
        continue;
      }
      // Another sequence: sent as it stands, from its escape on.
      giveway(out, true);
      out->append(kUp, size_t(esc_));
      esc_ = 0;
      tracking_ = false;
      above_ = 0;
    }
    if (!tracking_) {
      pass(char(c), out);
      continue;
    }
    if (lead_ >= 0 && !cp932trailbyte(c)) {
      // A lead byte before a byte that cannot follow it: what the terminal
      // makes of the pair is its own affair.
      giveway(out, true);
      out->push_back(char(c));
      tracking_ = false;
      above_ = 0;
      continue;
    }
    if (lead_ < 0 && c != 0x1B && c != '\n') {
      // A run of whole characters at once.
      unsigned lo, hi;
      const size_t k = cp932run(p + i, n - i, holdcols_, &lo, &hi);
      if (k > 0) {
        if (!held_) begin();
        line_.append(p + i, k);
        minw_ += lo;
        maxw_ += hi;
        i += k - 1;
        if (maxw_ >= holdcols_) giveway(out, true);  // it wraps
        continue;
      }
    }
    if (lead_ < 0 && c == '\n') {
      newline(out);
    } else if (lead_ < 0 && c == 0x1B) {
      esc_ = 1;
    } else {
      text(c, out);
    }
  }
}

}  // namespace platform
