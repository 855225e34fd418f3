// The BPB decoder: a valid boot sector measures, and every refusal the
// decoder makes has its row in a table of invalid BPBs, the platform's first
// defence against hostile volumes.
#include "platform/images/bpb.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "platform/base/byteorder.h"
#include "platform/images/mbr.h"

namespace {

using namespace platform;

// A 1.44 MB floppy's boot sector: 512-byte sectors, 1 a cluster, 1 reserved,
// 2 FATs of 9 sectors, 224 root entries, 2880 sectors, media F0h, 18 sectors
// a track, 2 heads. Its data area starts at sector 33.
std::vector<uint8_t> floppy() {
  std::vector<uint8_t> s(bpb::kSector, 0);
  s[0] = 0xEB;
  s[1] = 0x3C;
  s[2] = 0x90;
  st16(&s[bpb::kBytsPerSec], 512);
  s[bpb::kSecPerClus] = 1;
  st16(&s[bpb::kRsvdSecCnt], 1);
  s[bpb::kNumFATs] = 2;
  st16(&s[bpb::kRootEntCnt], 224);
  st16(&s[bpb::kTotSec16], 2880);
  s[bpb::kMedia] = 0xF0;
  st16(&s[bpb::kFATSz16], 9);
  st16(&s[bpb::kSecPerTrk], 18);
  st16(&s[bpb::kNumHeads], 2);
  s[510] = 0x55;
  s[511] = 0xAA;
  return s;
}

TEST(Bpb, FloppyMeasures) {
  const std::vector<uint8_t> s = floppy();
  geometry g;
  std::string why;
  ASSERT_TRUE(parsebpb(s.data(), s.size(), &g, &why)) << why;
  EXPECT_EQ(g.secsize, 512);
  EXPECT_EQ(g.rootsec, 19);
  EXPECT_EQ(g.firstdata, 33);
  EXPECT_EQ(g.maxclu, 2848);
  EXPECT_EQ(g.media, 0xF0);
  const bpb::tracks t = bpb::decodetracks(s.data());
  EXPECT_EQ(t.sectors, 18);
  EXPECT_EQ(t.heads, 2);
}

// The FAT width at DOS's cut: a highest cluster of 0FF6h (4085 clusters) is
// FAT12, one more is FAT16.
TEST(Bpb, FatWidthAtTheCut) {
  for (const uint32_t clusters : {4085u, 4086u}) {
    SCOPED_TRACE(clusters);
    geometry g;
    std::string why;
    // 1 reserved sector, 2 FATs of 16 sectors, 16 root sectors, 1-sector clusters.
    ASSERT_TRUE(makegeometry(512, 1, 1, 2, 256, 16, 1 + 32 + 16 + clusters, 0xF8, &g, &why)) << why;
    EXPECT_EQ(g.maxclu, clusters + 1);
    EXPECT_EQ(g.fatbits, clusters == 4085 ? 12 : 16);
  }
}

// One row per refusal of parsebpb and makegeometry, in the order the
// decoder makes them; each row's reason is the whole line that its check
// gives, so that a row fails when its check is taken out (the next check
// down would give another line, or none).
TEST(Bpb, InvalidBpbsAreRefused) {
  using edit = std::function<void(std::vector<uint8_t>&)>;
  auto w16 = [](size_t at, uint16_t v) { return edit([=](auto& s) { st16(&s[at], v); }); };
  auto b8 = [](size_t at, uint8_t v) { return edit([=](auto& s) { s[at] = v; }); };
  struct bad {
    const char* name;
    edit change;
    size_t size;       // bytes handed to the decoder
    const char* says;  // the reason
  };
  const bad cases[] = {
      // A boot sector shorter than a sector.
      {"short", edit([](auto&) {}), 511, "short boot sector: got 511 bytes instead of 512"},
      // Bytes per sector: a power of two from 128 to 32768.
      {"sector size below 128", w16(bpb::kBytsPerSec, 64), 512,
       "no valid BPB: sector size 64 is not a power of two from 128 to 32768"},
      {"sector size not a power of two", w16(bpb::kBytsPerSec, 1000), 512,
       "no valid BPB: sector size 1000 is not a power of two from 128 to 32768"},
      // Sectors per cluster: a power of two from 1 to 128.
      {"no sectors a cluster", b8(bpb::kSecPerClus, 0), 512,
       "no valid BPB: 0 sectors per cluster is not a power of two from 1 to 128"},
      {"3 sectors a cluster", b8(bpb::kSecPerClus, 3), 512,
       "no valid BPB: 3 sectors per cluster is not a power of two from 1 to 128"},
      // The boot sector itself is reserved.
      {"no reserved sectors", w16(bpb::kRsvdSecCnt, 0), 512, "no valid BPB: 0 reserved sectors"},
      {"no FATs", b8(bpb::kNumFATs, 0), 512, "no valid BPB: 0 FAT copies"},
      {"no total sectors", w16(bpb::kTotSec16, 0), 512, "no valid BPB: 0 total sectors"},
      // A sector 0 whose BPB is invalid but which holds a partition table in
      // use is named as such.
      {"a master boot record",
       edit([](auto& s) {
         st16(&s[bpb::kBytsPerSec], 0);
         s[mbr::kEntries + mbr::kType] = 0x06;
       }),
       512, "a master boot record (partition table), not a FAT volume"},
      {"FAT32", w16(bpb::kFATSz16, 0), 512,
       "a FAT32 volume (0 sectors per FAT in the BPB); only FAT12 and FAT16 are supported"},
      {"no root directory", w16(bpb::kRootEntCnt, 0), 512,
       "no valid BPB: 0 root directory entries"},
      // makegeometry: the areas, the clusters and the FAT that holds them.
      {"data area beyond 16-bit sectors", w16(bpb::kRsvdSecCnt, 0xFFF0), 512,
       "the data area starts at sector 65552, beyond 16-bit sector numbers"},
      {"no data area", w16(bpb::kTotSec16, 33), 512,
       "no valid BPB: 33 total sectors leave no data area after sector 33"},
      {"no whole cluster",
       edit([](auto& s) {
         s[bpb::kSecPerClus] = 128;
         st16(&s[bpb::kTotSec16], 33 + 127);
       }),
       512, "no valid BPB: the data area holds no whole cluster"},
      {"beyond FAT16",
       edit([](auto& s) {
         st16(&s[bpb::kTotSec16], 0);
         st16(&s[bpb::kFATSz16], 256);
         st32(&s[bpb::kTotSec32], 1 + 2 * 256 + 14 + 65525);
       }),
       512, "65525 clusters: beyond FAT16 (at most 65524)"},
      {"a FAT too small for its clusters", w16(bpb::kFATSz16, 1), 512,
       "no valid BPB: a FAT of 512 bytes cannot hold 2863 clusters"},
  };
  for (const bad& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> s = floppy();
    c.change(s);
    geometry g;
    std::string why;
    EXPECT_FALSE(parsebpb(s.data(), c.size, &g, &why));
    EXPECT_EQ(why, c.says);
  }
}

}  // namespace
