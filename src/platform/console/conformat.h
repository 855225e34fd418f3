// The formatting of conprintf and coneprintf: a format compiled once into
// its text, with a field for each number; anything else through vsnprintf.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <unordered_map>

#include "platform/console/codeset.h"

namespace platform {

// The text of fmt formatted with ap, as vsnprintf formats it.
std::string printed(const char* fmt, va_list ap);

// The decimal digits of v, written backwards to end; returns their start.
// Two digits a step, in 32 bits where v fits: each step waits on the
// division before it, so the steps are few and short.
inline char* decimal(uint64_t v, char* end) {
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

// A format compiled: its fixed text as the console writes it, with each
// number's field in place, filled with spaces. Compiled are the formats
// whose every conversion is an integer of fixed width (d i u x X, a width,
// the flags - and 0, the lengths l h hh) or "%%"; every other is not
// usable, and its calls go to vsnprintf.
struct compiled {
  // The room a call's text needs: what fill() writes, in whole pieces of
  // kPiece bytes.
  static constexpr size_t kMaxText = 1024;
  static constexpr size_t kPiece = 32;
  static constexpr size_t kMaxFields = 8;
  struct field {
    uint16_t at = 0;  // where in text it starts
    uint8_t width = 0;
    bool wide = false;   // its argument a long (l), else an int
    uint8_t shift = 32;  // 64 less the bits of its length (int, l, h, hh)
    bool sign = false;   // d: the value signed
    char conv = 'u';     // d u x X
    bool left = false, zero = false;
    // The least magnitudes that no longer fit the width, for values at or
    // above 0 and for those below (which take a sign too).
    uint64_t plus = 0, minus = 0;
  };
  std::string fmt;  // the format, byte for byte
  bool usable = false;
  // The text, n bytes, and kPiece bytes of padding after it.
  std::string text;
  size_t n = 0;
  uint8_t nfields = 0;
  field fields[kMaxFields];
  bool up = false;  // the text is the cursor-up sequence alone
  // The text is one line (framer::line): its characters lo to hi columns
  // wide when every number fits its field, and its only newline at its end.
  bool line = false;
  unsigned lo = 0, hi = 0;
};

// Writes the numbers of a call of f with the arguments of ap into their
// fields in f's text at o; false, with nothing of worth written, when one is
// wider than its field. ap stays unread.
bool fillfields(const compiled& f, va_list ap, char* o);

// Writes the text of a call of f with the arguments of ap at o, which has
// room for kMaxText bytes, and returns its end; nullptr, with nothing of
// worth written, when a number is wider than its field. ap stays unread.
inline char* fill(const compiled& f, va_list ap, char* o) {
  // In whole pieces, each one move: a call of memcpy for a line's text cost
  // as much as its numbers.
  for (size_t k = 0; k < f.n; k += compiled::kPiece) std::memcpy(o + k, f.text.data() + k, compiled::kPiece);
  return f.nfields == 0 || fillfields(f, ap, o) ? o + f.n : nullptr;
}

// The formats a console has met, each compiled at its first call.
class formats {
 public:
  // The formats' texts in the codeset c converts to (whose stream it leaves
  // alone), or as CP932 when c is null; before the first find.
  void target(cp932out* c) { conv_ = c; }
  // The compiled form of fmt. The last format found at each of a few
  // addresses is looked at first, and taken when its text is fmt's: a
  // format built in a buffer and changed there is compiled afresh.
  const compiled& find(const char* fmt) {
    memo& m = memos_[(reinterpret_cast<uintptr_t>(fmt) >> 4) % kMemos];
    if (m.at == fmt && std::strcmp(m.f->fmt.c_str(), fmt) == 0) return *m.f;
    return findtext(fmt, &m);
  }

 private:
  struct memo {
    const char* at = nullptr;
    const compiled* f = nullptr;
  };
  const compiled& findtext(const char* fmt, memo* m);
  static constexpr size_t kMemos = 16;
  // Formats met, by their text; forgotten all at once past kKnown.
  static constexpr size_t kKnown = 256;
  memo memos_[kMemos];
  std::unordered_map<std::string, std::unique_ptr<compiled>> known_;
  cp932out* conv_ = nullptr;
};

}  // namespace platform
