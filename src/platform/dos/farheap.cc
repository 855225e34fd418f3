/*
 * Records only the taken blocks, ordered by segment; free space is the gaps between them, so freed
 * neighbours merge by themselves.
 */
#include "platform/dos/farheap.h"

namespace platform {

void farheap::reset(uint16_t base, uint32_t paras) {
  base_ = base;
  paras_ = paras;
  used_.clear();
}

uint16_t farheap::allocate(uint32_t size) {
  uint64_t paras = (uint64_t(size) + 15) / 16;
  // Without this, an empty block would share its segment, the map's key, with the next one.
  if (paras == 0) paras = 1;
  uint32_t at = base_;
  const uint32_t end = uint32_t(base_) + paras_;
  for (const auto& [seg, len] : used_) {
    if (seg - at >= paras) break;
    at = seg + len;
  }
  if (end - at < paras) return 0;
  used_[uint16_t(at)] = uint32_t(paras);
  return uint16_t(at);
}

// A segment that starts no block changes nothing.
void farheap::release(uint16_t seg) { used_.erase(seg); }

uint32_t farheap::largest() const {
  uint32_t best = 0, at = base_;
  for (const auto& [seg, len] : used_) {
    if (seg - at > best) best = seg - at;
    at = seg + len;
  }
  if (uint32_t(base_) + paras_ - at > best) best = uint32_t(base_) + paras_ - at;
  return best * 16;
}

}  // namespace platform
