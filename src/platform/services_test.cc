// The far-memory comparison of our DOS: each region advances within its own
// segment, also where an offset wraps, and the result is the first differing
// byte pair.
#include <gtest/gtest.h>

#include "platform/dos.h"
#include "unit/testmachine.h"

using testing_support::testmachine;

namespace {

TEST(FarMemCmp, EachRegionWrapsInsideItsSegment) {
  testmachine t;
  const farptr a = {0x2000, 0xFFF8};  // bytes 2000:FFF8..FFFF, then 2000:0000..0007
  const farptr b = {0x4000, 0x0100};
  for (uint16_t i = 0; i < 16; ++i) {
    pokeb({a.seg, uint16_t(a.off + i)}, uint8_t(i + 1));
    pokeb({b.seg, uint16_t(b.off + i)}, uint8_t(i + 1));
  }
  // Linear 30000h, where a region that did not wrap would go on, differs.
  pokeb({0x3000, 0x0000}, 0x99);
  EXPECT_EQ(farmemcmp(a, b, 16), 0);
  pokeb({0x2000, 0x0003}, 0x80);  // the twelfth byte of a
  EXPECT_EQ(farmemcmp(a, b, 16), 0x80 - 12);
  EXPECT_EQ(farmemcmp(b, a, 16), 12 - 0x80);
  EXPECT_EQ(farmemcmp(a, b, 11), 0);
  EXPECT_EQ(farmemcmp(a, b, 0), 0);
}

TEST(FarMemCmp, FirstDifferenceInAFlatRegion) {
  testmachine t;
  const farptr a = {0x2000, 0x0000}, b = {0x3000, 0x0008};
  for (uint16_t i = 0; i < 4096; ++i) {
    pokeb({a.seg, i}, uint8_t(i * 13));
    pokeb({b.seg, uint16_t(b.off + i)}, uint8_t(i * 13));
  }
  EXPECT_EQ(farmemcmp(a, b, 4096), 0);
  pokeb({b.seg, uint16_t(b.off + 4000)}, 0x00);
  pokeb({b.seg, uint16_t(b.off + 4095)}, 0xFF);
  EXPECT_EQ(farmemcmp(a, b, 4096), int(uint8_t(4000 * 13)));
}

}  // namespace
