// The services of dos.h over the installed machine.
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/dos.h"
#include "platform/machine.h"

using platform::current;
using platform::kMemorySize;

// Serves far memory, the far heap, interrupts and the console by passing each call to the machine
// that current() returns. Far pointers become linear indexes into that machine's memory, and
// offsets advance in 16 bits, so a region wraps inside its segment. Formatted output is built as a
// string first, then handed to the console with its length.
uint8_t osmajor;
uint8_t osminor;

// The offset comes out as 0 to 15: linear 12345h gives 1234:0005.
farptr farnormal(uint32_t linear) {
  linear &= kMemorySize - 1;
  return {uint16_t(linear >> 4), uint16_t(linear & 15)};
}

uint16_t peekw(farptr p) {
  return uint16_t(peekb(p) | (peekb({p.seg, uint16_t(p.off + 1)}) << 8));
}
void pokew(farptr p, uint16_t v) {
  pokeb(p, uint8_t(v));
  pokeb({p.seg, uint16_t(p.off + 1)}, uint8_t(v >> 8));
}

void intdos(uint8_t intno, regblock* r) { current().interrupt(intno, r); }

farptr farmalloc(uint32_t size) {
  uint16_t seg = current().heap().allocate(size);
  return seg ? farptr{seg, 0} : nullfar;
}

// Normalizing first lets another spelling of the block's address free it: 1234:0010 releases
// segment 1235h.
void farfree(farptr p) { current().heap().release(farnormal(farlinear(p)).seg); }

uint32_t farcoreleft() { return current().heap().largest(); }

void farsetmem(farptr p, uint16_t count, uint8_t value) {
  uint8_t* mem = current().memory();
  uint32_t lin = farlinear(p);
  // One memset serves only a region that neither wraps nor passes the end of memory. Offset FFF8h
  // with count 16 reaches 10008h and takes the loop.
  if (uint32_t(p.off) + count <= 0x10000 && lin + count <= kMemorySize) {
    std::memset(mem + lin, value, count);
    return;
  }
  for (uint16_t i = 0; i < count; ++i) mem[farlinear({p.seg, uint16_t(p.off + i)})] = value;
}

int farmemcmp(farptr a, farptr b, uint16_t count) {
  const uint8_t* mem = current().memory();
  const uint32_t la = farlinear(a), lb = farlinear(b);
  auto inside = [&](farptr p, uint32_t lin) {
    return uint32_t(p.off) + count <= 0x10000 && lin + count <= kMemorySize;
  };
  if (inside(a, la) && inside(b, lb)) {
    const uint8_t* x = mem + la;
    const uint8_t* y = mem + lb;
    // memcmp promises only a sign, but callers get the byte difference. The scan needs no bound
    // because a difference is known to exist.
    if (std::memcmp(x, y, count) == 0) return 0;
    while (*x == *y) ++x, ++y;
    return int(*x) - int(*y);
  }
  for (uint16_t i = 0; i < count; ++i) {
    uint8_t x = mem[farlinear({a.seg, uint16_t(a.off + i)})];
    uint8_t y = mem[farlinear({b.seg, uint16_t(b.off + i)})];
    if (x != y) return int(x) - int(y);
  }
  return 0;
}

namespace {

std::string vformat(const char* fmt, va_list ap) {
  va_list copy;
  // The first pass uses up the copy, leaving ap intact for a second.
  va_copy(copy, ap);
  char small[512];
  int n = std::vsnprintf(small, sizeof small, fmt, copy);
  va_end(copy);
  if (n < 0) return std::string();
  // n leaves out the terminator, so 511 characters fit and 512 do not.
  if (size_t(n) < sizeof small) return std::string(small, size_t(n));
  std::string big(size_t(n) + 1, '\0');
  std::vsnprintf(big.data(), big.size(), fmt, ap);
  big.resize(size_t(n));
  return big;
}

}  // namespace

void conprintf(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  std::string s = vformat(fmt, ap);
  va_end(ap);
  current().con().out(s.data(), s.size());
}

void coneprintf(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  std::string s = vformat(fmt, ap);
  va_end(ap);
  current().con().err(s.data(), s.size());
}

void conputs(const char* s) {
  current().con().out(s, std::strlen(s));
  current().con().out("\n", 1);
}

void coneputs(const char* s) { current().con().err(s, std::strlen(s)); }

void conputc(char c) { current().con().out(&c, 1); }

int congets(char* line, uint16_t size) {
  std::string s;
  if (!current().con().readline(&s)) {
    if (size > 0) line[0] = 0;
    return -1;
  }
  // Must precede size - 1, which would turn into a huge size_t. The line read is dropped.
  if (size == 0) return 0;
  size_t n = s.size() < size_t(size - 1) ? s.size() : size_t(size - 1);
  std::memcpy(line, s.data(), n);
  line[n] = 0;
  return 0;
}

void dosexit(int status) { current().exit(status); }
