// The real-mode memory of our DOS: one megabyte as one host byte array. The
// 1 MB wrap and every bound of a far access are decided here alone.
#pragma once

#include <cstdint>

#include "platform/dos/dos.h"

namespace platform {

inline constexpr uint32_t kMemorySize = 0x100000;

// The host bytes of [p, p + n) when they lie within p's segment (offset + n
// at most 10000h) and below 1 MB, so that they can be moved as one run;
// nullptr when the region wraps and must be taken a byte at a time.
inline uint8_t* farspan(farptr p, uint32_t n) {
  const uint32_t lin = farlinear(p);
  if (uint32_t(p.off) + n > 0x10000 || lin + n > kMemorySize) return nullptr;
  return installedmemory + lin;
}

}  // namespace platform
