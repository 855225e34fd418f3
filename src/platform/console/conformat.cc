// The console's printf: the program's own conversions formatted here, any
// other format by vsnprintf.
#include "platform/console/conformat.h"

#include "platform/console/codeset.h"
#include "platform/console/console.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace platform {

namespace {

// Reads the conversion after a "%" at *p; false for anything the quick
// formatter does not take (a precision, "*", "#", other lengths and
// conversions, a flag that the conversion gives no meaning).
bool parseconversion(const char** p, conversion* s) {
  const char* f = *p;
  for (;; ++f) {
    if (*f == '-') s->left = true;
    else if (*f == '0') s->zero = true;
    else if (*f == '+') s->plus = true;
    else if (*f == ' ') s->space = true;
    else break;
  }
  while (*f >= '0' && *f <= '9') {
    s->width = s->width * 10 + (*f++ - '0');
    if (s->width > 4096) return false;
  }
  if (*f == 'l') {
    s->length = 1;
    ++f;
  } else if (*f == 'h') {
    s->length = -1;
    if (*++f == 'h') {
      s->length = -2;
      ++f;
    }
  }
  s->conv = *f;
  *p = f + 1;
  switch (s->conv) {
    case 'd':
    case 'i':
      return true;
    case 'u':
    case 'x':
    case 'X':
      return !s->plus && !s->space;
    case 's':
    case 'c':
      return !s->zero && !s->plus && !s->space && s->length == 0;
    case '%':
      return !s->left && !s->zero && !s->plus && !s->space && s->width == 0 && s->length == 0;
    default:
      return false;
  }
}

// The text of one call, formatted into a buffer of the caller's.
// An argument list that can be handed down and used on by the caller.
struct arglist {
  va_list ap;
};

struct textbuf {
  char* p;
  size_t n, cap;
  bool full = false;  // something did not fit

  void put(const char* q, size_t k) {
    if (k > cap - n) {
      full = true;
      return;
    }
    std::memcpy(p + n, q, k);
    n += k;
  }
  void pad(int k, char c) {
    if (k <= 0) return;
    if (size_t(k) > cap - n) {
      full = true;
      return;
    }
    std::memset(p + n, c, size_t(k));
    n += size_t(k);
  }
};

// The argument of an integer conversion (d i u x X), as its type and
// length give it: signed values sign-extended.
uint64_t fetch(const conversion& s, arglist* ap) {
  if (s.conv == 'd' || s.conv == 'i') {
    long v = s.length == 1 ? va_arg(ap->ap, long) : va_arg(ap->ap, int);
    if (s.length == -1) v = short(v);
    if (s.length == -2) v = static_cast<signed char>(v);
    return uint64_t(int64_t(v));
  }
  unsigned long v = s.length == 1 ? va_arg(ap->ap, unsigned long) : va_arg(ap->ap, unsigned);
  if (s.length == -1) v = static_cast<unsigned short>(v);
  if (s.length == -2) v = static_cast<unsigned char>(v);
  return v;
}

}  // namespace

// Two digits a step, in 32 bits where v fits: each step waits on the
// division before it, so the steps are few and short.
char* decimal(uint64_t v, char* end) {
  static constexpr char kPairs[] =
      "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
      "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
      "8081828384858687888990919293949596979899";
  char* d = end;
  while (v > UINT32_MAX) {
    const uint64_t q = v / 100;
    d -= 2;
    std::memcpy(d, kPairs + 2 * (v - q * 100), 2);
    v = q;
  }
  uint32_t m = uint32_t(v);
  while (m >= 100) {
    const uint32_t q = m / 100;
    d -= 2;
    std::memcpy(d, kPairs + 2 * (m - q * 100), 2);
    m = q;
  }
  if (m >= 10) {
    d -= 2;
    std::memcpy(d, kPairs + 2 * m, 2);
  } else {
    *--d = char('0' + m);
  }
  return d;
}

namespace {

// The digits of an integer conversion of value v, written backwards to end;
// returns their start and sets sign.
char* integer(const conversion& s, uint64_t value, char* end, const char** sign) {
  char* d = end;
  if (s.conv == 'd' || s.conv == 'i') {
    const int64_t v = int64_t(value);
    d = decimal(v < 0 ? 0 - value : value, end);
    *sign = v < 0 ? "-" : s.plus ? "+" : s.space ? " " : "";
    return d;
  }
  // Each base with its own loop: a division by a constant is a
  // multiplication, a division by a variable tens of cycles a digit.
  uint64_t v = value;
  if (s.conv == 'u') {
    d = decimal(v, end);
  } else {
    const char* xd = s.conv == 'X' ? "0123456789ABCDEF" : "0123456789abcdef";
    do *--d = xd[v & 15];
    while (v >>= 4);
  }
  *sign = "";
  return d;
}

// The least magnitude whose text no longer fits the width of a field: for
// values at or above 0, and for the magnitude of those below (which take a
// sign too).
void fieldlimits(const conversion& s, uint64_t* plus, uint64_t* minus) {
  const bool sign = s.conv == 'd' || s.conv == 'i';
  const uint64_t base = s.conv == 'x' || s.conv == 'X' ? 16 : 10;
  auto power = [base](int digits) {
    uint64_t p = 1;
    for (int k = 0; k < digits; ++k) {
      if (p > UINT64_MAX / base) return UINT64_MAX;
      p *= base;
    }
    return p;
  };
  *plus = power(s.width - (sign && (s.plus || s.space) ? 1 : 0));
  *minus = sign ? power(s.width - 1) : 0;
}

// Text written straight into a buffer known to be large enough.
struct rawbuf {
  char* p;
  void put(const char* q, size_t k) {
    std::memcpy(p, q, k);
    p += k;
  }
  void pad(int k, char c) {
    if (k <= 0) return;
    std::memset(p, c, size_t(k));
    p += k;
  }
};

template <typename Out>
void field(Out* out, const conversion& s, const char* sign, size_t signlen, const char* body,
           size_t n) {
  const int fill = s.width - int(signlen + n);
  if (s.left) {
    out->put(sign, signlen);
    out->put(body, n);
    out->pad(fill, ' ');
  } else if (s.zero) {
    out->put(sign, signlen);
    out->pad(fill, '0');
    out->put(body, n);
  } else {
    out->pad(fill, ' ');
    out->put(sign, signlen);
    out->put(body, n);
  }
}

// Formats into out as vsnprintf does, for the conversions the program's
// texts use (progress lines are written many thousand times a pass).
// Returns false for a format it leaves to vsnprintf, or a text longer than
// out; the arguments are then used up and out holds nothing of worth.
bool quickformat(const char* fmt, arglist* ap, textbuf* out) {
  for (const char* f = fmt; *f;) {
    const char* pct = std::strchr(f, '%');
    if (!pct) {
      out->put(f, std::strlen(f));
      break;
    }
    out->put(f, size_t(pct - f));
    f = pct + 1;
    conversion s;
    if (!parseconversion(&f, &s)) return false;
    char digits[24];
    char* end = digits + sizeof digits;
    char* d = end;
    switch (s.conv) {
      case '%':
        out->put("%", 1);
        break;
      case 'c': {
        const char c = char(va_arg(ap->ap, int));
        field(out, s, "", 0, &c, 1);
        break;
      }
      case 's': {
        const char* str = va_arg(ap->ap, const char*);
        if (!str) str = "(null)";
        field(out, s, "", 0, str, std::strlen(str));
        break;
      }
      default: {  // d i u x X
        const char* sign = "";
        d = integer(s, fetch(s, ap), end, &sign);
        field(out, s, sign, *sign ? 1 : 0, d, size_t(end - d));
        break;
      }
    }
  }
  return !out->full;
}

// Formats fmt with ap through vsnprintf and hands the text to put(to, p, n).
void slowformat(const char* fmt, va_list ap, sink put, void* to) {
  char small[512];
  va_list copy;
  va_copy(copy, ap);
  int n = std::vsnprintf(small, sizeof small, fmt, copy);
  va_end(copy);
  if (n < 0) return;
  if (size_t(n) < sizeof small) {
    put(to, small, size_t(n));
    return;
  }
  std::string big(size_t(n) + 1, '\0');
  std::vsnprintf(big.data(), big.size(), fmt, ap);
  put(to, big.data(), size_t(n));
}

}  // namespace

void formatted(const char* fmt, va_list quick, va_list again, sink put, void* to) {
  char small[512];
  textbuf text{small, 0, sizeof small};
  arglist args;
  va_copy(args.ap, quick);
  const bool done = quickformat(fmt, &args, &text);
  va_end(args.ap);
  if (done) return put(to, small, text.n);
  slowformat(fmt, again, put, to);
}

void console::outf(const char* fmt, va_list ap) {
  va_list quick, again;
  va_copy(quick, ap);
  va_copy(again, ap);
  formatted(
      fmt, quick, again,
      [](void* to, const char* p, size_t n) { static_cast<console*>(to)->out(p, n); }, this);
  va_end(again);
  va_end(quick);
}

void formatcache::compile(const char* fmt, cp932out* c, entry* e) {
  e->fmt = fmt;
  e->usable = false;
  e->oneline = false;
  e->fieldwidths = 0;
  e->linetext.clear();
  e->pieces.clear();
  e->nargs = 0;
  e->fixedn = entry::kLongText;
  e->layoutn = 0;
  e->allunsigned = false;
  ++e->generation;
  if (c && !c->writesascii()) return;
  size_t most = 0, fields = 0;
  bool widths = true;
  std::string fixed, all;
  for (const char* f = fmt;;) {
    const char* pct = std::strchr(f, '%');
    fixed.append(f, pct ? size_t(pct - f) : std::strlen(f));
    entry::piece p;
    if (pct) {
      f = pct + 1;
      if (!parseconversion(&f, &p.form)) return;
      if (p.form.conv == '%') {
        fixed.push_back('%');
        continue;
      }
      if (p.form.conv == 's' || p.form.conv == 'c' || ++fields > kMaxArgs) return;
      widths = widths && p.form.width > 0;
      fieldlimits(p.form, &p.plus, &p.minus);
      const conversion& f = p.form;
      p.padded = (f.conv == 'u' || f.conv == 'd' || f.conv == 'i') && !f.left && !f.zero &&
                 !f.plus && !f.space && f.width > 0;
      e->fieldwidths = uint16_t(e->fieldwidths + std::min(p.form.width, 4096));
      const uint8_t kind = p.form.length != 0 ? entry::kOther
                           : p.form.conv == 'd' || p.form.conv == 'i' ? entry::kInt
                                                                      : entry::kUnsigned;
      e->args[e->nargs++] = entry::argument{kind, p.form, p.plus, p.minus};
    } else {
      p.last = true;
    }
    all += fixed;
    if (c) {
      if (!c->convertwhole(fixed.data(), fixed.size(), &p.text)) return;
    } else {
      p.text = fixed;
    }
    fixed.clear();
    // An integer is at most 22 characters with its sign, or its width; put
    // writes up to kSlack bytes past the end of its text.
    most += p.text.size() + (p.last ? 0 : size_t(std::max(p.form.width, 23)));
    if (most + kSlack > kMaxText) return;
    p.shortn = p.text.size() <= sizeof p.shorttext ? uint8_t(p.text.size()) : entry::kLongText;
    if (p.shortn != entry::kLongText) std::memcpy(p.shorttext, p.text.data(), p.text.size());
    e->pieces.push_back(std::move(p));
    if (!pct) break;
  }
  e->usable = true;
  size_t at = 0;
  bool layout = true;
  for (size_t k = 0; k < e->pieces.size(); ++k) {
    const entry::piece& p = e->pieces[k];
    at += p.text.size();
    if (p.last) break;
    layout = layout && p.padded && p.form.width <= 18;
    at += size_t(p.form.width);
    e->fieldends[k] = uint16_t(at);
  }
  if (layout) e->layoutn = uint16_t(at);
  e->allunsigned = true;
  for (size_t k = 0; k < e->nargs; ++k)
    e->allunsigned = e->allunsigned && e->args[k].kind == entry::kUnsigned;
  if (e->pieces.size() == 1 && e->pieces[0].text.size() <= sizeof e->fixed) {
    e->fixedn = uint8_t(e->pieces[0].text.size());
    std::memcpy(e->fixed, e->pieces[0].text.data(), e->fixedn);
  }
  if (widths && !all.empty() && all.find('\n') == all.size() - 1) {
    e->oneline = true;
    e->linetext = all.substr(0, all.size() - 1);
  }
}

formatcache::formatcache() = default;

formatcache::~formatcache() = default;

formatcache::entry* formatcache::find(const char* fmt, cp932out* c) {
  if (c && !c->idle()) return nullptr;
  // The program's formats are its own texts, which stay where they are
  // while it runs: a format met again at the same place is the same text.
  // An entry never changes once made, since calls held for a frame point
  // to it. The last entry found at each of a few places is taken again
  // without a search: progress lines come from two or three formats in turn.
  const uintptr_t at = reinterpret_cast<uintptr_t>(fmt);
  memo& m = memos_[(at >> 3) % kMemos];
  if (m.fmt == fmt) return m.e->usable ? m.e : nullptr;
  std::vector<std::unique_ptr<entry>>& chain = entries_[(at >> 4 ^ at >> 12) % kEntries];
  entry* e = nullptr;
  for (const std::unique_ptr<entry>& k : chain)
    if (k->at == fmt) e = k.get();
  if (!e) {
    for (const std::unique_ptr<entry>& k : chain)
      if (k->fmt == fmt) e = k.get();
    if (!e) {
      chain.push_back(std::make_unique<entry>());
      e = chain.back().get();
      compile(fmt, c, e);
    }
    e->at = fmt;
  }
  m = memo{fmt, e};
  return e->usable ? e : nullptr;
}

void formatcache::takeargs(entry* e, va_list ap, call* out) {
  if (e->allunsigned) return takeunsigned(e, ap, out);
  out->e = e;
  bool fits = true;
  arglist args;
  va_copy(args.ap, ap);
  for (size_t k = 0; k < e->nargs; ++k) {
    const entry::argument& a = e->args[k];
    uint64_t v;
    bool negative = false;
    if (a.kind == entry::kUnsigned) {
      v = va_arg(args.ap, unsigned);
    } else if (a.kind == entry::kInt) {
      const int i = va_arg(args.ap, int);
      v = uint64_t(int64_t(i));
      negative = i < 0;
    } else {
      v = fetch(a.form, &args);
      negative = (a.form.conv == 'd' || a.form.conv == 'i') && int64_t(v) < 0;
    }
    out->args[k] = v;
    fits = fits && (negative ? 0 - v < a.minus : v < a.plus);
  }
  va_end(args.ap);
  out->fits = fits;
}

namespace {

// The text of entry e at o, each number from next(piece).
template <typename Next>
char* emit(const formatcache::entry& e, char* o, Next next) {
  rawbuf out{o};
  for (const formatcache::entry::piece& p : e.pieces) {
    // A short text in one copy of fixed size (a call of memcpy for each
    // piece cost more than the rest of the line).
    if (p.shortn != formatcache::entry::kLongText) {
      std::memcpy(out.p, p.shorttext, sizeof p.shorttext);
      out.p += p.shortn;
    } else {
      out.put(p.text.data(), p.text.size());
    }
    if (p.last) break;
    const uint64_t v = next(p);
    if (p.padded && v < p.plus && (p.form.conv == 'u' || int64_t(v) >= 0)) {
      // A number that fills its field with spaces before it: the spaces,
      // then its digits in place from the field's end.
      char* end = out.p + p.form.width;
      if (p.form.width <= 8) {
        std::memcpy(out.p, "        ", 8);
        decimal(v, end);
      } else {
        char* d = decimal(v, end);
        std::memset(out.p, ' ', size_t(d - out.p));
      }
      out.p = end;
      continue;
    }
    char digits[24];
    char* end = digits + sizeof digits;
    const char* sign = "";
    const char* d = integer(p.form, v, end, &sign);
    field(&out, p.form, sign, *sign ? 1 : 0, d, size_t(end - d));
  }
  return out.p;
}

}  // namespace

char* formatcache::put(const call& c, char* o) {
  size_t k = 0;
  return emit(*c.e, o, [&](const entry::piece&) { return c.args[k++]; });
}

char* formatcache::write(const char* fmt, va_list ap, cp932out* c, char* o) {
  const entry* e = find(fmt, c);
  if (!e) return nullptr;
  arglist args;
  va_copy(args.ap, ap);
  char* end = emit(*e, o, [&](const entry::piece& p) { return fetch(p.form, &args); });
  va_end(args.ap);
  return end;
}

}  // namespace platform
