// The far heap: conventional memory above DOS's tables, up to A000:0000,
// handed out first fit in paragraphs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>

namespace platform {

inline constexpr uint16_t kHeapSeg = 0x1000;
inline constexpr uint16_t kHeapEndSeg = 0xA000;
inline constexpr uint32_t kMaxHeapBytes = uint32_t(kHeapEndSeg - kHeapSeg) * 16;

// First-fit heap in paragraphs over [base, base + paras).
class farheap {
 public:
  void reset(uint16_t base, uint32_t paras);
  // Segment of a new block of size bytes (rounded up to paragraphs), or 0.
  uint16_t allocate(uint32_t size);
  void release(uint16_t seg);
  // The largest block that can still be handed out, in bytes.
  uint32_t largest() const;
  size_t blocks() const { return used_.size(); }

 private:
  uint16_t base_ = 0;
  uint32_t paras_ = 0;
  std::map<uint16_t, uint32_t> used_;  // segment -> paragraphs
};

}  // namespace platform
