// The terminal's frame model: progress lines held and sent in their latest
// state, or written once in their last state to a file or a pipe.
#include "platform/console/frames.h"

#include "platform/console/codeset.h"
#include "platform/console/cp932utf8.h"

namespace platform {

framer::framer(form f)
    : lines_(f != form::screen),
      drop_(f == form::none),
      tracking_(lines_),
      cols_(lines_ ? kNoWidth : 80),
      holdcols_(cols_) {}

void framer::resize(uint16_t cols, uint16_t rows) {
  if (lines_) return;
  cols_ = cols ? cols : 80;
  screenrows_ = rows ? rows : 24;
}

// A hold begins at the cursor's row, which becomes row 0.
void framer::begin() {
  held_ = true;
  shift(cur_);
  top_ = deep_ = 0;
  holdcols_ = cols_;
  for (row& r : rows_) r.widest = 0;
}

// The rows move so that row `by` becomes row 0; those that come in from
// beyond the ends are not known.
void framer::shift(int by) {
  const int n = int(rows_.size());
  if (by >= n || by <= -n) {
    for (row& r : rows_) r = row();
  } else if (by > 0) {
    std::rotate(rows_.begin(), rows_.begin() + by, rows_.end());
    for (int k = n - by; k < n; ++k) rows_[size_t(k)] = row();
  } else if (by < 0) {
    std::rotate(rows_.begin(), rows_.end() + by, rows_.end());
    for (int k = 0; k < -by; ++k) rows_[size_t(k)] = row();
  }
  cur_ -= by;
  reach_ = std::clamp(std::max(reach_, deep_) - by, cur_, kBelow);
  deep_ = cur_;
}

// Something the model does not follow has written: no row is known.
void framer::unknown() {
  for (row& r : rows_) r.text.clear();
  reach_ = deep_ = cur_;
}

// The frame. The terminal's cursor stands at column 0 of the row where the
// hold began; the rows from the highest to the deepest are written in turn,
// each with its latest line if one was written in the hold, and the cursor
// is taken back to its row. The rows above were reached by the program's
// own "\033[A" and those below by its own newlines, so the frame moves over
// the same rows, and scrolls the screen as far, as the full stream. In a
// file or a pipe, every row held goes out as a line.
void framer::giveway(std::string* out, bool withline) {
  if (!held_) return;
  held_ = false;
  if (lines_) {
    const int bottom = std::max({reach_, deep_, cur_});
    const int at = cur_;
    spill(bottom - 1, out);
    // The cursor stands above the rows that went out: the newlines that
    // bring it down to them have nothing more to write.
    skip_ = bottom - at;
    cur_ = reach_ = deep_ = 0;
  } else {
    for (int k = 0; k < -top_; ++k) out->append(kUp, 3);
    // The deepest row was reached by a newline, so nothing is written on
    // it: the cursor stands at column 0 when it goes back up. A row is
    // written only when the hold wrote it (widest counts its columns).
    const int bottom = std::max(deep_, cur_);
    for (int r = top_; r <= bottom; ++r) {
      if (at(r).widest > 0) out->append(at(r).text);
      if (r < bottom) out->push_back('\n');
    }
    for (int k = cur_; k < bottom; ++k) out->append(kUp, 3);
  }
  if (withline && (!line_.empty() || lead_ >= 0)) {
    out->append(line_);
    line_.clear();
    minw_ = maxw_ = 0;
    lead_ = -1;
    skip_ = 0;
    tracking_ = false;  // the cursor stands after the line, where the model does not follow
    unknown();
  }
}

// Forms last and none: rows 0 to last go out as lines, in their last state
// (form none leaves out those rewritten in place), and the row after them
// becomes row 0.
void framer::spill(int last, std::string* out) {
  for (int r = 0; r <= last; ++r) {
    const row& w = at(r);
    if (drop_ && w.inplace) continue;
    out->append(w.text);
    out->push_back('\n');
  }
  shift(last + 1);
}

// Forms last and none: something other than a cursor-up came after the
// newline of the line above the cursor. That line stands as it is: it and
// every row above it go out.
void framer::settle(std::string* out) {
  ended_ = false;
  spill(cur_ - 1, out);
}

void framer::frame(std::string* out) {
  ended_ = false;
  giveway(out, true);
  if (esc_ > 0) {
    out->append(kUp, size_t(esc_));
    esc_ = 0;
    tracking_ = false;
    above_ = 0;
    unknown();
  }
}

void framer::forget() {
  if (lines_) return;
  tracking_ = false;
  above_ = 0;
  unknown();
}

void framer::leave(std::string* out) {
  if (lines_ || !tracking_ || esc_ > 0 || lead_ >= 0 || !line_.empty()) {
    frame(out);
    if (!lines_) out->push_back('\n');
    return;
  }
  // From column 0 of the row where the terminal's cursor stands (the hold's
  // first row, or where the last frame left it), every row known is written
  // again, each with its latest line, down to the deepest row reached.
  out->push_back('\r');
  const int from = held_ ? top_ : cur_, deepest = std::max(reach_, deep_);
  for (int k = 0; k < (held_ ? -top_ : 0); ++k) out->append(kUp, 3);
  for (int r = from; r <= deepest; ++r) {
    out->append(at(r).text);
    if (r < deepest) out->push_back('\n');
  }
  if (!at(deepest).text.empty()) out->push_back('\n');
  held_ = false;
  cur_ = deepest;
  unknown();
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
    unknown();
  }
}

// The newline after line p[0..n), lo to hi columns wide (none when n is 0):
// the line becomes its row's latest, and the cursor goes to the next row.
void framer::newline(const char* p, size_t n, unsigned lo, unsigned hi, std::string* out) {
  if (!held_ || cur_ + 1 > kBelow) {
    // The rows below are used up: what is held goes first, and the line in
    // progress starts a new hold.
    giveway(out, false);
    begin();
  }
  if (n > 0) {
    if (lo < at(cur_).widest && !lines_) {
      // A line that would leave part of an earlier one showing: what is
      // held goes first, then the line starts a hold of its own.
      giveway(out, false);
      begin();
    }
    row& r = at(cur_);
    // As assign() would, in fewer instructions: this is every progress
    // line's path.
    r.text.resize(n);
    std::memcpy(r.text.data(), p, n);
    r.widest = std::max(r.widest, hi);
    ended_ = lines_ && !r.inplace;
  }
  lineadvance();
}

// As write() takes such a line: its characters, then its newline, without
// reading them again.
bool framer::line(const char* p, size_t n, unsigned lo, unsigned hi, std::string* out) {
  // In a file or a pipe, what follows a line decides about it first.
  if (!tracking_ || esc_ > 0 || lead_ >= 0 || !line_.empty() || ended_ || skip_ > 0) {
    writebytes(p, n, out);
    return false;
  }
  // The hold begins where the bytes would begin it, and so is the width
  // that the line must stay within: a line that would wrap is read.
  if (!held_) begin();
  if (hi >= holdcols_) {
    writebytes(p, n, out);
    return false;
  }
  newline(p, n - 1, lo, hi, out);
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
    unknown();
    return;
  }
  if (lines_) {
    if (skip_ > 0) {
      ++skip_;
      return;
    }
    if (!held_ || cur_ == 0) {
      // Up to a line that has gone out already: as it stands.
      giveway(out, false);
      out->append(kUp, 3);
      return;
    }
    --cur_;
    at(cur_).inplace = true;
    ended_ = false;
    return;
  }
  if (above_ == 0) {
    // Perhaps the top of the screen, where the sequence does nothing.
    giveway(out, false);
    out->append(kUp, 3);
    unknown();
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
      ended_ = false;
      giveway(out, true);
      out->append(kUp, size_t(esc_));
      esc_ = 0;
      tracking_ = false;
      above_ = 0;
      unknown();
    }
    if (!tracking_) {
      pass(char(c), out);
      continue;
    }
    if (c != 0x1B && (ended_ || skip_ > 0)) {
      // Forms last and none: what follows a line, or a frame that went out
      // below the cursor.
      if (c == '\n' && skip_ > 0) {
        --skip_;
        continue;
      }
      skip_ = 0;
      if (ended_) settle(out);
    }
    if (lead_ >= 0 && !cp932trailbyte(c)) {
      // A lead byte before a byte that cannot follow it: what the terminal
      // makes of the pair is its own affair.
      giveway(out, true);
      out->push_back(char(c));
      tracking_ = false;
      above_ = 0;
      unknown();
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
      newline(line_.data(), line_.size(), minw_, maxw_, out);
      line_.clear();
      minw_ = maxw_ = 0;
    } else if (lead_ < 0 && c == 0x1B) {
      esc_ = 1;
    } else {
      text(c, out);
    }
  }
}

}  // namespace platform
