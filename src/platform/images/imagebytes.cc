#include "platform/images/imagebytes.h"

#include <algorithm>
#include <cstring>

namespace platform {

void imagebytes::put(uint64_t at, std::vector<uint8_t> bytes) {
  size = std::max(size, at + bytes.size());
  pieces.push_back({at, std::move(bytes)});
}

void imagebytes::put(uint64_t at, const imagebytes& inner) {
  size = std::max(size, at + inner.size);
  for (const piece& p : inner.pieces) pieces.push_back({at + p.at, p.bytes});
}

void imagebytes::copy(uint64_t at, uint8_t* buf, size_t n) const {
  std::memset(buf, 0, n);
  const uint64_t end = at + n;
  for (const piece& p : pieces) {
    const uint64_t from = std::max(at, p.at), to = std::min(end, p.at + p.bytes.size());
    if (from < to) std::memcpy(buf + (from - at), p.bytes.data() + (from - p.at), size_t(to - from));
  }
}

}  // namespace platform
