// What the floppy containers' writers share: the density of a track and the
// size code of its records, with the refusal of a shape no container lists.
#include "platform/images/imagebytes.h"

#include <gtest/gtest.h>

namespace {

using platform::trackshape;

TEST(ImageBytes, DensityOfATrack) {
  EXPECT_FALSE(platform::highdensity({512, 9, 2, 80}));    // 720 KB 2DD
  EXPECT_FALSE(platform::highdensity({512, 8, 2, 80}));    // 640 KB PC-98 2DD
  EXPECT_TRUE(platform::highdensity({512, 15, 2, 80}));    // 1.2 MB 2HC
  EXPECT_TRUE(platform::highdensity({1024, 8, 2, 77}));    // 1.23 MB PC-98 2HD
  EXPECT_FALSE(platform::highdensity({256, 16, 2, 80}));   // nine sectors' worth exactly
}

// The code of each sector size from 128 to 16384 bytes, and one row per
// limit that refuses a shape.
TEST(ImageBytes, RecordCodeOrRefusal) {
  struct shape {
    trackshape t;
    int n;  // -1: refused
  };
  const shape cases[] = {
      {{128, 26, 1, 77}, 0},     {{256, 16, 2, 80}, 1},   {{512, 9, 2, 80}, 2},
      {{1024, 8, 2, 77}, 3},     {{16384, 1, 2, 80}, 7},  {{1000, 8, 2, 77}, -1},
      {{32768, 1, 2, 80}, -1},   {{512, 0, 2, 80}, -1},   {{512, 27, 2, 80}, -1},
      {{512, 9, 2, 0}, -1},      {{512, 9, 2, 83}, -1},   {{512, 9, 256, 1}, -1},
      {{512, 9, 1, 256}, -1},
  };
  for (const shape& c : cases) {
    SCOPED_TRACE(std::to_string(c.t.secsize) + " bytes, " + std::to_string(c.t.sectors) +
                 " sectors, " + std::to_string(c.t.heads) + " heads, " +
                 std::to_string(c.t.cylinders) + " cylinders");
    uint8_t n = 0xFF;
    std::string why;
    const bool fits = platform::recordcode(c.t, 164, 26, "a disk holds", &n, &why);
    EXPECT_EQ(fits, c.n >= 0);
    if (fits) {
      EXPECT_EQ(n, c.n);
      continue;
    }
    EXPECT_EQ(why, "a disk holds at most 164 tracks of at most 26 sectors of 128 to 16384 bytes, "
                   "not " + std::to_string(c.t.cylinders) + " cylinders of " +
                       std::to_string(c.t.heads) + " heads and " + std::to_string(c.t.sectors) +
                       " sectors of " + std::to_string(c.t.secsize) + " bytes");
  }
}

}  // namespace
