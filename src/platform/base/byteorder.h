// Little-endian loads and stores for the on-disk and in-memory records of
// DOS (BPB, DPB, partition tables, image headers): every decoder reads its
// fields through these, by named offset, never through a packed struct.
#pragma once

#include <cstdint>

namespace platform {

inline uint16_t ld16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }
inline uint32_t ld32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
inline void st16(uint8_t* p, uint16_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}
inline void st32(uint8_t* p, uint32_t v) {
  st16(p, uint16_t(v));
  st16(p + 2, uint16_t(v >> 16));
}

}  // namespace platform
