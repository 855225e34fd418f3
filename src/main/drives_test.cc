// The block-device count and the drive check over the machine's tables.
#include "main/drives.h"

#include <gtest/gtest.h>

#include "platform/dos/machine.h"
#include "support/testmachine.h"

using testing_support::geom;
using testing_support::testmachine;

// The count is read at 10h of the List of Lists under DOS 2 and at 20h later.
TEST(Drives, CountPositionOfEachVersion) {
  for (uint8_t major : {2, 3, 4, 5, 6}) {
    SCOPED_TRACE(int(major));
    testmachine t("", major, 0);
    const farptr lol = {platform::kLolSeg, platform::kLolOff};
    pokeb({lol.seg, uint16_t(lol.off + 0x10)}, 7);
    pokeb({lol.seg, uint16_t(lol.off + 0x20)}, 9);
    EXPECT_EQ(getdrivecount(), major == 2 ? 7 : 9);
  }
}

TEST(Drives, CheckdriveOnTheMachinesTables) {
  for (uint8_t major : {2, 3, 5}) {
    SCOPED_TRACE(int(major));
    testmachine t("", major, 0);
    t.map(0, geom(512, 1, 1, 2, 224, 9, 2880));
    t.map(2, geom(512, 1, 1, 2, 224, 9, 2880));
    const uint8_t count = getdrivecount();
    EXPECT_EQ(count, 3);
    EXPECT_EQ(checkdrive(0, count), 1);
    EXPECT_EQ(checkdrive(1, count), 0);  // below the count, but no DPB carries it
    EXPECT_EQ(checkdrive(2, count), 1);
    EXPECT_EQ(checkdrive(3, count), 0);
    EXPECT_EQ(checkdrive(191, count), 0);  // what an empty answer names
  }
}

// A count below a drive that has a DPB: the drive is not usable, and the
// chain is not walked for it.
TEST(Drives, CountBelowAnExistingDpb) {
  testmachine t;
  for (uint8_t i = 0; i < 3; ++i) t.map(i, geom(512, 1, 1, 2, 224, 9, 2880));
  const farptr lol = {platform::kLolSeg, platform::kLolOff};
  pokeb({lol.seg, uint16_t(lol.off + 0x20)}, 2);
  const uint8_t count = getdrivecount();
  EXPECT_EQ(count, 2);
  EXPECT_EQ(checkdrive(1, count), 1);
  EXPECT_EQ(checkdrive(2, count), 0);
  // With the chain's head pointing at garbage, a drive below the count is
  // looked up (and not found) while one at the count is refused at once.
  pokew(lol, 0xFFFF);
  pokew({lol.seg, uint16_t(lol.off + 2)}, 0xFFFF);
  EXPECT_EQ(checkdrive(0, count), 0);
  EXPECT_EQ(checkdrive(2, 3), 0);
}
