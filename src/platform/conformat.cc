// The console's printf: the program's own conversions formatted here, any
// other format by vsnprintf.
#include "platform/conformat.h"

#include <cstdio>
#include <cstring>
#include <string>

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

void field(textbuf* out, const conversion& s, const char* sign, size_t signlen, const char* body,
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
// out; ap is then used up and out holds nothing of worth.
bool quickformat(const char* fmt, va_list ap, textbuf* out) {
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
        const char c = char(va_arg(ap, int));
        field(out, s, "", 0, &c, 1);
        break;
      }
      case 's': {
        const char* str = va_arg(ap, const char*);
        if (!str) str = "(null)";
        field(out, s, "", 0, str, std::strlen(str));
        break;
      }
      case 'd':
      case 'i': {
        long v = s.length == 1 ? va_arg(ap, long) : va_arg(ap, int);
        if (s.length == -1) v = short(v);
        if (s.length == -2) v = static_cast<signed char>(v);
        unsigned long m = v < 0 ? 0UL - static_cast<unsigned long>(v) : static_cast<unsigned long>(v);
        do *--d = char('0' + m % 10);
        while (m /= 10);
        const char* sign = v < 0 ? "-" : s.plus ? "+" : s.space ? " " : "";
        field(out, s, sign, *sign ? 1 : 0, d, size_t(end - d));
        break;
      }
      default: {  // u, x, X
        unsigned long v = s.length == 1 ? va_arg(ap, unsigned long) : va_arg(ap, unsigned);
        if (s.length == -1) v = static_cast<unsigned short>(v);
        if (s.length == -2) v = static_cast<unsigned char>(v);
        const unsigned base = s.conv == 'u' ? 10 : 16;
        const char* xd = s.conv == 'X' ? "0123456789ABCDEF" : "0123456789abcdef";
        do *--d = xd[v % base];
        while (v /= base);
        field(out, s, "", 0, d, size_t(end - d));
        break;
      }
    }
  }
  return !out->full;
}

// Formats fmt with ap through vsnprintf and hands the text to put(p, n).
void slowformat(const char* fmt, va_list ap, sink put) {
  char small[512];
  va_list copy;
  va_copy(copy, ap);
  int n = std::vsnprintf(small, sizeof small, fmt, copy);
  va_end(copy);
  if (n < 0) return;
  if (size_t(n) < sizeof small) {
    put(small, size_t(n));
    return;
  }
  std::string big(size_t(n) + 1, '\0');
  std::vsnprintf(big.data(), big.size(), fmt, ap);
  put(big.data(), size_t(n));
}

}  // namespace

void formatted(const char* fmt, va_list quick, va_list again, sink put) {
  char small[512];
  textbuf text{small, 0, sizeof small};
  if (quickformat(fmt, quick, &text)) return put(small, text.n);
  slowformat(fmt, again, put);
}


}  // namespace platform
