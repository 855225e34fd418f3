/*
 * Keeps an image as placed runs of bytes and renders a window of it on request; recordcode
 * separately checks a floppy's shape.
 */
#include "platform/images/imagebytes.h"

#include <algorithm>
#include <cstring>

#include "platform/base/text.h"

namespace platform {

void imagebytes::put(uint64_t at, std::vector<uint8_t> bytes) {
  // Taken before the move below, which empties bytes.
  size = std::max(size, at + bytes.size());
  pieces.push_back({at, std::move(bytes)});
}

void imagebytes::put(uint64_t at, const imagebytes& inner) {
  // inner.size also counts the zeros after its last piece.
  size = std::max(size, at + inner.size);
  for (const piece& p : inner.pieces) pieces.push_back({at + p.at, p.bytes});
}

void imagebytes::copy(uint64_t at, uint8_t* buf, size_t n) const {
  std::memset(buf, 0, n);
  const uint64_t end = at + n;
  for (const piece& p : pieces) {
    // Clips the piece to the window: for bytes 100 to 199, a piece of 40 bytes at 180 gives from
    // 180 and to 200, so 20 bytes land at buf + 80.
    const uint64_t from = std::max(at, p.at), to = std::min(end, p.at + p.bytes.size());
    if (from < to) std::memcpy(buf + (from - at), p.bytes.data() + (from - p.at), size_t(to - from));
  }
}

bool recordcode(const trackshape& t, uint32_t maxtracks, uint32_t maxsectors, const char* holds,
                uint8_t* n, std::string* why) {
  const uint64_t tracks = uint64_t(t.cylinders) * t.heads;
  // Rises to the first size not below secsize, or to 7: 1000 stops at 1024, code 3, and the
  // comparison below then refuses it.
  uint8_t code = 0;
  while ((128u << code) < t.secsize && code < 7) ++code;
  if (tracks == 0 || tracks > maxtracks || t.sectors == 0 || t.sectors > maxsectors ||
      t.cylinders > 255 || t.heads > 255 || (128u << code) != t.secsize) {
    *why = std::string(holds) + " at most " + num(maxtracks) + " tracks of at most " +
           num(maxsectors) + " sectors of 128 to 16384 bytes, not " + num(t.cylinders) +
           " cylinders of " + num(t.heads) + " heads and " + num(t.sectors) + " sectors of " +
           num(t.secsize) + " bytes";
    return false;
  }
  *n = code;
  return true;
}

}  // namespace platform
