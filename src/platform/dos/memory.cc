// Every far access of dos.h: byte and word loads and stores, fills and
// compares, with the segment and 1 MB wraps of real mode.
#include "platform/dos/memory.h"

#include <cstring>

uint8_t* platform::installedmemory = nullptr;

using platform::farspan;
using platform::installedmemory;
using platform::kMemorySize;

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

void farsetmem(farptr p, uint16_t count, uint8_t value) {
  if (uint8_t* run = farspan(p, count)) {
    std::memset(run, value, count);
    return;
  }
  for (uint16_t i = 0; i < count; ++i) pokeb({p.seg, uint16_t(p.off + i)}, value);
}

int farmemcmp(farptr a, farptr b, uint16_t count) {
  const uint8_t* x = farspan(a, count);
  const uint8_t* y = farspan(b, count);
  if (x && y) {
    if (std::memcmp(x, y, count) == 0) return 0;
    while (*x == *y) ++x, ++y;
    return int(*x) - int(*y);
  }
  for (uint16_t i = 0; i < count; ++i) {
    const uint8_t c = peekb({a.seg, uint16_t(a.off + i)});
    const uint8_t d = peekb({b.seg, uint16_t(b.off + i)});
    if (c != d) return int(c) - int(d);
  }
  return 0;
}
