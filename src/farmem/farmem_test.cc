// Far-memory helpers over the machine's one megabyte and far heap.
#include "farmem/farmem.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "support/testmachine.h"

using testing_support::testmachine;

namespace {

std::string show(farptr p) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04X:%04X", unsigned(p.seg), unsigned(p.off));
  return buf;
}

}  // namespace

TEST(Hugeadd, NormalisesAndWrapsAtOneMegabyte) {
  testmachine t;
  struct {
    farptr p;
    int32_t disp;
    farptr want;
  } cases[] = {
      {{0x1234, 0x0008}, 32768, {0x1A34, 0x0008}},
      {{0x1234, 0x0008}, 65536, {0x2234, 0x0008}},
      {{0x1234, 0x0008}, -1, {0x1234, 0x0007}},
      {{0x1234, 0x0123}, 0, {0x1246, 0x0003}},
      {{0x2000, 0x0008}, 128 * 512, {0x3000, 0x0008}},  // cluster slot 128 of a data buffer
      {{0x1000, 0x0000}, -1, {0x0FFF, 0x000F}},         // back across a paragraph
      {{0x1000, 0xFFFF}, 1, {0x2000, 0x0000}},          // an offset that would pass FFFFh
      {{0xFFFF, 0x000F}, 1, {0x0000, 0x0000}},          // wraps at 1 MB
      {{0x0000, 0x0000}, -16, {0xFFFF, 0x0000}},        // and back below 0
      {{0x1234, 0x0008}, 0x100000, {0x1234, 0x0008}},   // only the low 20 bits count
  };
  for (const auto& c : cases) {
    farptr got = hugeadd(c.p, c.disp);
    EXPECT_EQ(show(got), show(c.want)) << show(c.p) << " + " << c.disp;
  }
}

TEST(Hugefill, FillsExactlyTheRegionInSegmentSafePieces) {
  // Each region starts at an offset close to FFFFh: a piece not started from
  // a normalised address would wrap inside its segment and land elsewhere.
  struct {
    farptr p;
    uint32_t length;
  } cases[] = {
      {{0x2000, 0x0000}, 0},
      {{0x2000, 0xFFF8}, 1},
      {{0x2000, 0xFFF8}, 32767},
      {{0x2000, 0xFFF8}, 32768},
      {{0x2000, 0xFFF8}, 32768 + 1},
      {{0x2000, 0x8008}, 65536},
      {{0x2000, 0xC003}, 4 * 32768 - 2},
      {{0x2000, 0x0008}, 128000},
  };
  for (const auto& c : cases) {
    testmachine t;
    uint8_t* mem = t.m.memory();
    const uint32_t lin = farlinear(c.p);
    std::fill(mem + 0x18000, mem + 0x60000, uint8_t(0x11));
    farptr r = hugefill(c.p, 0x1A5, c.length);  // only the low 8 bits are stored
    EXPECT_EQ(show(r), show(c.p)) << "returned unchanged, not normalised";
    uint32_t wrong = 0, first = 0;
    for (uint32_t a = 0x18000; a < 0x60000; ++a) {
      uint8_t want = (a >= lin && a < lin + c.length) ? 0xA5 : 0x11;
      if (mem[a] != want && wrong++ == 0) first = a;
    }
    EXPECT_EQ(wrong, 0u) << show(c.p) << " length " << c.length << ": first wrong byte at "
                         << std::hex << first;
  }
}

TEST(Allocfar, AllocatesOnlyWhenTheFreeFarMemorySuffices) {
  struct {
    uint32_t heap, size;
    bool granted;
  } cases[] = {
      {400000, 400000, true},   // equal is enough
      {400000, 400001, false},  // one byte over: allocate is not even tried
      {400000, 1, true},
      {platform::kMaxHeapBytes, 8192000, false},  // 250 clusters of 32 KB exceed 1 MB
  };
  for (const auto& c : cases) {
    testmachine t("", 5, 0, c.heap);
    ASSERT_EQ(farcoreleft(), c.heap);
    farptr p = allocfar(c.size);
    EXPECT_EQ(!farisnull(p), c.granted) << c.size << " of " << c.heap;
    EXPECT_EQ(t.m.heap().blocks(), c.granted ? 1u : 0u);
    if (c.granted) {
      EXPECT_EQ(p.off, 0);
    }
  }
}

TEST(Farcmp, ZeroOnlyForEqualRegions) {
  testmachine t;
  farptr a = {0x2000, 0x0003}, b = {0x3001, 0x000F};
  struct {
    uint16_t count;
    int at;         // byte changed in the second region, -1 for none
    uint8_t first;  // the first region's byte there
    uint8_t second;
    int want;  // 0, or the sign of the result
  } cases[] = {
      {0, 0, 0x01, 0x02, 0},      // a count of 0 compares nothing
      {512, -1, 0, 0, 0},         //
      {512, 511, 0x01, 0xFF, -1}, // differing only in the last byte
      {512, 0, 0xFF, 0x01, +1},   // bytes are unsigned
      {512, 512, 0x00, 0x01, 0},  // a difference past the count
      {1, 0, 0x80, 0x7F, +1},
  };
  for (const auto& c : cases) {
    for (uint16_t i = 0; i < 600; ++i) {
      pokeb({a.seg, uint16_t(a.off + i)}, uint8_t(i * 7));
      pokeb({b.seg, uint16_t(b.off + i)}, uint8_t(i * 7));
    }
    if (c.at >= 0) {
      pokeb({a.seg, uint16_t(a.off + c.at)}, c.first);
      pokeb({b.seg, uint16_t(b.off + c.at)}, c.second);
    }
    int16_t r = farcmp(a, b, c.count);
    int sign = r < 0 ? -1 : r > 0 ? 1 : 0;
    EXPECT_EQ(sign, c.want) << "count " << c.count << " at " << c.at;
    if (c.want != 0 && c.at < c.count) {
      EXPECT_EQ(r, int(c.first) - int(c.second));
    }
  }
}

// Each offset advances within its own segment: a region that starts 16
// bytes before the segment's end goes on at offset 0 of the same segment.
TEST(Farcmp, OffsetsWrapWithinTheirSegment) {
  testmachine t;
  const farptr a = {0x4000, 0xFFF0}, b = {0x6000, 0x0000};
  for (uint16_t i = 0; i < 32; ++i) {
    pokeb({a.seg, uint16_t(a.off + i)}, uint8_t(i + 1));
    pokeb({b.seg, uint16_t(b.off + i)}, uint8_t(i + 1));
  }
  pokeb({0x5000, 0x0000}, 0xEE);  // linear 50000h, where a region that did not wrap would go on
  EXPECT_EQ(farcmp(a, b, 32), 0);
  pokeb({0x4000, 0x0005}, 0x99);  // byte 21 of a, after the wrap
  EXPECT_EQ(farcmp(a, b, 32), 0x99 - 22);
}

TEST(Farisnull, TestsTheNormalisedForm) {
  testmachine t;
  EXPECT_TRUE(farisnull({0x0000, 0x0000}));
  EXPECT_TRUE(farisnull({0xFFFF, 0x0010}));  // 1 MB wraps to linear 0
  EXPECT_FALSE(farisnull({0x0000, 0x0001}));
  EXPECT_FALSE(farisnull({0x1000, 0x0000}));
}
