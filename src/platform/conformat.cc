// The console's printf: the program's own conversions formatted here, any
// other format by vsnprintf.
#include "platform/conformat.h"

#include "platform/codeset.h"
#include "platform/console.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace platform {

namespace {

// One conversion of a format: flags, width and length, as far as the quick
// formatter below takes them.
struct conversion {
  bool left = false, zero = false, plus = false, space = false;
  int width = 0;
  int length = 0;  // 0 none, 1 l, -1 h, -2 hh
  char conv = 0;
};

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

// The digits of an integer conversion (d i u x X), taken from the
// arguments, written backwards to end; returns their start and sets sign.
char* integer(const conversion& s, arglist* ap, char* end, const char** sign) {
  char* d = end;
  if (s.conv == 'd' || s.conv == 'i') {
    long v = s.length == 1 ? va_arg(ap->ap, long) : va_arg(ap->ap, int);
    if (s.length == -1) v = short(v);
    if (s.length == -2) v = static_cast<signed char>(v);
    unsigned long m = v < 0 ? 0UL - static_cast<unsigned long>(v) : static_cast<unsigned long>(v);
    do *--d = char('0' + m % 10);
    while (m /= 10);
    *sign = v < 0 ? "-" : s.plus ? "+" : s.space ? " " : "";
    return d;
  }
  unsigned long v = s.length == 1 ? va_arg(ap->ap, unsigned long) : va_arg(ap->ap, unsigned);
  if (s.length == -1) v = static_cast<unsigned short>(v);
  if (s.length == -2) v = static_cast<unsigned char>(v);
  const unsigned base = s.conv == 'u' ? 10 : 16;
  const char* xd = s.conv == 'X' ? "0123456789ABCDEF" : "0123456789abcdef";
  do *--d = xd[v % base];
  while (v /= base);
  *sign = "";
  return d;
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
        d = integer(s, ap, end, &sign);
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

// A format taken apart: pieces of fixed text, each followed by one integer
// conversion (none after the last).
struct formatcache::entry {
  struct piece {
    std::string text;
    conversion spec;
    bool last = false;
  };
  std::string fmt;
  bool usable = false;
  std::vector<piece> pieces;
};

void formatcache::compile(const char* fmt, cp932out* c, entry* e) {
  e->fmt = fmt;
  e->usable = false;
  e->pieces.clear();
  if (c && !c->writesascii()) return;
  size_t most = 0;
  std::string fixed;
  for (const char* f = fmt;;) {
    const char* pct = std::strchr(f, '%');
    fixed.append(f, pct ? size_t(pct - f) : std::strlen(f));
    entry::piece p;
    if (pct) {
      f = pct + 1;
      if (!parseconversion(&f, &p.spec)) return;
      if (p.spec.conv == '%') {
        fixed.push_back('%');
        continue;
      }
      if (p.spec.conv == 's' || p.spec.conv == 'c') return;
    } else {
      p.last = true;
    }
    if (c) {
      if (!c->convertwhole(fixed.data(), fixed.size(), &p.text)) return;
    } else {
      p.text = fixed;
    }
    fixed.clear();
    // An integer is at most 22 characters with its sign, or its width.
    most += p.text.size() + (p.last ? 0 : size_t(std::max(p.spec.width, 23)));
    if (most > kMaxText) return;
    e->pieces.push_back(std::move(p));
    if (!pct) break;
  }
  e->usable = true;
}

formatcache::formatcache() = default;

formatcache::~formatcache() {
  for (entry* e : entries_) delete e;
}

char* formatcache::format(const char* fmt, va_list ap, cp932out* c, char* o) {
  if (c && !c->idle()) return nullptr;
  const uintptr_t at = reinterpret_cast<uintptr_t>(fmt);
  entry*& e = entries_[(at >> 4 ^ at >> 12) % kEntries];
  if (!e) e = new entry;
  // The text is compared, not only the pointer: a format may be built in a
  // buffer that is used again.
  if (e->fmt.empty() || std::strcmp(e->fmt.c_str(), fmt) != 0) compile(fmt, c, e);
  if (!e->usable) return nullptr;
  arglist args;
  va_copy(args.ap, ap);
  rawbuf out{o};
  for (const entry::piece& p : e->pieces) {
    out.put(p.text.data(), p.text.size());
    if (p.last) break;
    char digits[24];
    char* end = digits + sizeof digits;
    const char* sign = "";
    const char* d = integer(p.spec, &args, end, &sign);
    field(&out, p.spec, sign, *sign ? 1 : 0, d, size_t(end - d));
  }
  va_end(args.ap);
  return out.p;
}

}  // namespace platform
