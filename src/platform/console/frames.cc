// The terminal's frame model: progress lines held and sent in their latest
// state.
#include "platform/console/frames.h"

#include <algorithm>

namespace platform {

namespace {


// What a byte is to the model when no lead byte waits: a character one
// column wide, a lead byte of a two-byte character, or something it does
// not understand (a control byte other than "\n" and ESC, or a byte that
// CP932 does not start a character with).
enum kind : uint8_t { other, single, lead };

constexpr std::array<uint8_t, 256> kinds() {
  std::array<uint8_t, 256> k{};
  for (int c = 0x20; c <= 0x7E; ++c) k[size_t(c)] = single;
  for (int c = 0xA1; c <= 0xDF; ++c) k[size_t(c)] = single;  // half-width katakana
  for (int c = 0x81; c <= 0x9F; ++c) k[size_t(c)] = lead;
  for (int c = 0xE0; c <= 0xFC; ++c) k[size_t(c)] = lead;
  return k;
}
constexpr std::array<uint8_t, 256> kKinds = kinds();

bool trail(uint8_t c) { return c >= 0x40 && c <= 0xFC && c != 0x7F; }

// Whether a two-byte character is two columns wide on every terminal: the
// full-width punctuation, letters and digits, kana and the kanji. Others
// (symbols, Greek, Cyrillic, box drawing, unassigned codes) are one column
// on some terminals.
bool surelywide(uint8_t l, uint8_t t) {
  switch (l) {
    case 0x81:
      return (t >= 0x40 && t <= 0x49) || t == 0x5B || t == 0x69 || t == 0x6A;
    case 0x82:
      return (t >= 0x4F && t <= 0x58) || (t >= 0x60 && t <= 0x79) || (t >= 0x81 && t <= 0x9A) ||
             (t >= 0x9F && t <= 0xF1);
    case 0x83:
      return t <= 0x96;
    case 0x88:
      return t >= 0x9F;
    case 0x98:
      return t <= 0x72 || t >= 0x9F;
    case 0xEA:
      return t <= 0xA4;
    default:
      return (l >= 0x89 && l <= 0x9F) || (l >= 0xE0 && l <= 0xE9);
  }
}

}  // namespace

void framer::resize(uint16_t cols, uint16_t rows) {
  settle();
  cols_ = cols ? cols : 80;
  screenrows_ = rows ? rows : 24;
}

void framer::begin() {
  held_ = true;
  cur_ = top_ = deep_ = 0;
  holdcols_ = cols_;
  for (row& r : rows_) {
    r.text.clear();
    r.called = false;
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
    emitrow(at(r), out);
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

void framer::emitrow(const row& r, std::string* out) {
  if (!r.called) {
    out->append(r.text);
    return;
  }
  char text[formatcache::kMaxText];
  const char* end = formatcache::put(r.call, text);
  out->append(text, size_t(end - text) - 1);  // without its newline
}

void framer::frame(std::string* out) {
  settle();
  giveway(out, true);
  if (esc_ > 0) {
    out->append(kUp, size_t(esc_));
    esc_ = 0;
    tracking_ = false;
    above_ = 0;
  }
}

void framer::forget() {
  settle();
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

void framer::text(uint8_t c, std::string* out) {
  if (!held_) begin();
  if (lead_ >= 0) {
    line_.push_back(char(c));
    const bool wide = surelywide(uint8_t(lead_), c);
    minw_ = uint16_t(minw_ + (wide ? 2 : 1));
    maxw_ = uint16_t(maxw_ + 2);
    lead_ = -1;
    if (maxw_ >= holdcols_) giveway(out, true);  // it wraps
    return;
  }
  switch (kKinds[c]) {
    case single:
      line_.push_back(char(c));
      ++minw_;
      ++maxw_;
      if (maxw_ >= holdcols_) giveway(out, true);
      return;
    case lead:
      line_.push_back(char(c));
      lead_ = c;
      return;
    default:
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
  r.called = false;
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

// The widths of a format's fixed text, as write() would find them; not ok
// for text that write() would not hold (control bytes, broken characters).
const framer::shape& framer::shapeof(const formatcache::entry* e) {
  if (lastshape_ && lastshape_->e == e && lastshape_->generation == e->generation)
    return *lastshape_;
  for (const shape& known : shapes_)
    if (known.e == e && known.generation == e->generation) return *(lastshape_ = &known);
  shape& s = shapes_[nextshape_];
  lastshape_ = &s;
  nextshape_ = (nextshape_ + 1) % shapes_.size();
  s = shape{e, e->generation, false, 0, 0};
  if (!e->oneline) return s;
  const std::string& t = e->linetext;
  const uint8_t* u = reinterpret_cast<const uint8_t*>(t.data());
  unsigned lo = 0, hi = 0;
  for (size_t i = 0; i < t.size();) {
    if (kKinds[u[i]] == single) {
      ++lo;
      ++hi;
      ++i;
    } else if (kKinds[u[i]] == lead && i + 1 < t.size() && trail(u[i + 1])) {
      lo += surelywide(u[i], u[i + 1]) ? 2 : 1;
      hi += 2;
      i += 2;
    } else {
      return s;
    }
  }
  lo += e->fieldwidths;
  hi += e->fieldwidths;
  if (hi >= 0xFFFF) return s;
  s.ok = true;
  s.lo = uint16_t(lo);
  s.hi = uint16_t(hi);
  return s;
}

bool framer::writelineslow(const formatcache::call& c, std::string* out) {
  if (!tracking_ || esc_ > 0 || lead_ >= 0 || !line_.empty() || !c.fits) return false;
  const shape& sh = shapeof(c.e);
  if (!sh.ok) return false;
  if (!held_ || cur_ + 1 > kBelow) {
    giveway(out, false);
    begin();
  }
  if (sh.hi >= holdcols_) return false;
  if (sh.lo < at(cur_).widest) {
    giveway(out, false);
    begin();
  }
  row& r = at(cur_);
  r.called = true;
  r.call = c;
  r.widest = std::max(r.widest, sh.hi);
  r.lo = sh.lo;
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

void framer::writeslow(const char* p, size_t n, std::string* out) {
  settle();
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
    if (lead_ >= 0 && !trail(c)) {
      // A lead byte before a byte that cannot follow it: what the terminal
      // makes of the pair is its own affair.
      giveway(out, true);
      out->push_back(char(c));
      tracking_ = false;
      above_ = 0;
      continue;
    }
    if (lead_ < 0 && kKinds[c] != other) {
      // A run of whole characters at once.
      size_t j = i;
      uint16_t lo = 0, hi = 0;
      while (j < n && hi < holdcols_) {
        const uint8_t k = kKinds[u[j]];
        if (k == single) {
          ++lo;
          ++hi;
          ++j;
        } else if (k == lead && j + 1 < n && trail(u[j + 1])) {
          lo = uint16_t(lo + (surelywide(u[j], u[j + 1]) ? 2 : 1));
          hi = uint16_t(hi + 2);
          j += 2;
        } else {
          break;
        }
      }
      if (j > i) {
        if (!held_) begin();
        line_.append(p + i, j - i);
        minw_ = uint16_t(minw_ + lo);
        maxw_ = uint16_t(maxw_ + hi);
        i = j - 1;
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
