// The far accesses of dos.h that are not inline there: fills and compares,
// with the segment and 1 MB wraps of real mode.
#include "platform/dos/memory.h"

#include <cstring>

uint8_t* platform::installedmemory = nullptr;

using platform::farspan;
using platform::installedmemory;
using platform::kMemorySize;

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
