#include "farmem/farmem.h"

namespace {
constexpr uint32_t kPiece = 0x8000;
}

farptr hugeadd(farptr p, int32_t displacement) {
  return farnormal(farlinear(p) + uint32_t(displacement));
}

farptr allocfar(uint32_t size) {
  if (farcoreleft() >= size) return farmalloc(size);
  return nullfar;
}

farptr hugefill(farptr p, int value, uint32_t length) {
  const uint32_t whole = length >> 15;
  const uint32_t rest = length & 0x7FFF;
  for (uint32_t i = 0; i < whole; ++i)
    farsetmem(hugeadd(p, int32_t(i * kPiece)), uint16_t(kPiece), uint8_t(value));
  if (rest != 0) farsetmem(hugeadd(p, int32_t(whole * kPiece)), uint16_t(rest), uint8_t(value));
  return p;
}

// The bytes are compared by the platform's far compare, which, like a
// string compare instruction, advances each offset within its own segment.
int16_t farcmp(farptr a, farptr b, uint16_t count) {
  return count == 0 ? 0 : int16_t(farmemcmp(a, b, count));
}

bool farisnull(farptr p) {
  farptr n = farnormal(farlinear(p));
  return n.seg == 0 && n.off == 0;
}
