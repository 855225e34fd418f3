// The console's printf: formats compiled once, any other through vsnprintf.
#include "platform/console/conformat.h"

#include <climits>
#include <cstdio>

#include "platform/console/console.h"

namespace platform {

std::string printed(const char* fmt, va_list ap) {
  char small[512];
  va_list copy;
  va_copy(copy, ap);
  const int n = std::vsnprintf(small, sizeof small, fmt, copy);
  va_end(copy);
  if (n < 0) return std::string();
  if (size_t(n) < sizeof small) return std::string(small, size_t(n));
  std::string big(size_t(n) + 1, '\0');
  va_copy(copy, ap);
  std::vsnprintf(big.data(), big.size(), fmt, copy);
  va_end(copy);
  big.resize(size_t(n));
  return big;
}

void console::outf(const char* fmt, va_list ap) {
  const std::string text = printed(fmt, ap);
  out(text.data(), text.size());
}

namespace {

// Reads the conversion after a "%" at *p into *d (its place and limits
// aside); false for one that compiled formats do not take.
bool parsefield(const char** p, compiled::field* d) {
  const char* f = *p;
  for (;; ++f) {
    if (*f == '-') d->left = true;
    else if (*f == '0') d->zero = true;
    else break;
  }
  unsigned width = 0;
  while (*f >= '0' && *f <= '9' && width <= 64) width = width * 10 + unsigned(*f++ - '0');
  if (width == 0 || width > 64) return false;
  d->width = uint8_t(width);
  d->zero = d->zero && !d->left;
  unsigned bits = 32;
  if (*f == 'l') {
    d->wide = true;
    bits = 64;
    ++f;
  } else if (*f == 'h') {
    bits = 16;
    if (*++f == 'h') {
      bits = 8;
      ++f;
    }
  }
  d->shift = uint8_t(64 - bits);
  d->conv = *f == 'i' ? 'd' : *f;
  *p = f + 1;
  if (d->conv != 'd' && d->conv != 'u' && d->conv != 'x' && d->conv != 'X') return false;
  d->sign = d->conv == 'd';
  const uint64_t base = d->conv == 'x' || d->conv == 'X' ? 16 : 10;
  auto power = [base](unsigned digits) {
    uint64_t v = 1;
    for (unsigned k = 0; k < digits; ++k) v = v > UINT64_MAX / base ? UINT64_MAX : v * base;
    return v;
  };
  d->plus = power(width);
  d->minus = d->sign ? power(width - 1) : 0;
  return true;
}

// Compiles fmt into *f: its fixed text converted by c, piece by piece
// between the fields (a field's digits and spaces are ASCII, which c writes
// as it stands, so no character spans a field).
void compile(const char* fmt, cp932out* c, compiled* f) {
  f->fmt = fmt;
  if (c && !c->writesascii()) return;
  std::string piece, converted, cp932;
  for (const char* p = fmt;;) {
    const char* pct = std::strchr(p, '%');
    piece.append(p, pct ? size_t(pct - p) : std::strlen(p));
    if (pct && pct[1] == '%') {
      piece.push_back('%');
      p = pct + 2;
      continue;
    }
    if (c) {
      if (!c->convertwhole(piece.data(), piece.size(), &converted)) return;
      f->text += converted;
    } else {
      f->text += piece;
    }
    cp932 += piece;
    piece.clear();
    if (f->text.size() + compiled::kPiece > compiled::kMaxText) return;
    if (!pct) break;
    compiled::field d;
    p = pct + 1;
    if (f->nfields == compiled::kMaxFields || !parsefield(&p, &d)) return;
    d.at = uint16_t(f->text.size());
    f->text.append(d.width, ' ');
    cp932.append(d.width, ' ');
    f->fields[f->nfields++] = d;
  }
  f->usable = true;
  f->n = f->text.size();
  f->text.append(compiled::kPiece, '\0');
  f->up = cp932 == "\033[A";
  const size_t n = cp932.size();
  f->line = n > 0 && cp932[n - 1] == '\n' && cp932run(cp932.data(), n - 1, UINT_MAX, &f->lo, &f->hi) == n - 1;
}

// The digits of v in the base of field d, written backwards to end;
// returns their start.
inline char* digits(const compiled::field& d, uint64_t v, char* end) {
  if (d.conv == 'd' || d.conv == 'u') return decimal(v, end);
  const char* const xd = d.conv == 'X' ? "0123456789ABCDEF" : "0123456789abcdef";
  do *--end = xd[v & 15];
  while (v >>= 4);
  return end;
}

// Writes a number of that magnitude, which fits, into field d at q, whose
// text holds spaces there.
inline void put(const compiled::field& d, uint64_t magnitude, bool negative, char* q) {
  if (d.left) {
    char text[24];
    char* s = digits(d, magnitude, text + sizeof text);
    if (negative) *--s = '-';
    std::memcpy(q, s, size_t(text + sizeof text - s));
    return;
  }
  char* const s = digits(d, magnitude, q + d.width);
  if (!d.zero) {
    if (negative) s[-1] = '-';
    return;
  }
  std::memset(q, '0', size_t(s - q));  // the sign before the zeros: "-0042"
  if (negative) q[0] = '-';
}

}  // namespace

bool fillfields(const compiled& f, va_list ap, char* o) {
  va_list args;
  va_copy(args, ap);
  bool fits = true;
  const size_t n = f.nfields;
  for (size_t k = 0; k < n && fits; ++k) {
    // A copy, which the text written at o cannot alias.
    const compiled::field d = f.fields[k];
    // The argument cut to its length, sign-extended for d.
    const uint64_t v = (d.wide ? va_arg(args, unsigned long) : va_arg(args, unsigned)) << d.shift;
    const bool negative = d.sign && int64_t(v) < 0;
    const uint64_t magnitude = negative ? 0 - uint64_t(int64_t(v) >> d.shift) : v >> d.shift;
    fits = magnitude < (negative ? d.minus : d.plus);
    if (fits) put(d, magnitude, negative, o + d.at);
  }
  va_end(args);
  return fits;
}

const compiled& formats::findtext(const char* fmt, memo* m) {
  auto known = known_.find(fmt);
  if (known == known_.end()) {
    if (known_.size() >= kKnown) {
      known_.clear();
      for (memo& each : memos_) each = memo{};
    }
    auto f = std::make_unique<compiled>();
    compile(fmt, conv_, f.get());
    known = known_.emplace(fmt, std::move(f)).first;
  }
  *m = memo{fmt, known->second.get()};
  return *m->f;
}

}  // namespace platform
