// getdiskparam over DPBs that the machine builds from chosen geometries.
#include "main/diskparam.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "support/memdrive.h"
#include "support/testmachine.h"

using platform::geometry;
using testing_support::memdrive;
using testing_support::blankvolume;
using testing_support::geom;
using testing_support::testmachine;

namespace {

// What the DPB will carry, taken as it stands: the machine does not check it.
// The volume holds just enough sectors for its first FAT sector, whose first
// byte is media.
geometry dpbof(uint16_t secsize, uint16_t clusec, uint16_t ressec, uint8_t fatnum,
               uint16_t rootents, uint16_t fatsec, uint16_t maxclu, uint8_t media = 0xF0) {
  geometry g;
  g.secsize = secsize;
  g.clusec = clusec;
  g.ressec = ressec;
  g.fatnum = fatnum;
  g.rootents = rootents;
  g.fatsec = fatsec;
  g.maxclu = maxclu;
  g.media = media;
  g.rootsec = uint16_t(ressec + fatnum * fatsec);
  g.firstdata = uint16_t(g.rootsec + (rootents * 32u + secsize - 1) / (secsize ? secsize : 1));
  g.totsec = uint32_t(ressec) + 1;
  return g;
}

memdrive* mapwithfat(testmachine* t, uint8_t index, const geometry& g) {
  memdrive* d = t->map(index, std::make_unique<memdrive>(g));
  if (!d->image().empty()) d->image()[size_t(g.ressec) * g.secsize] = g.media;
  return d;
}

std::string show(const diskparam& p) {
  char buf[200];
  std::snprintf(buf, sizeof buf,
                "FATBit=%u Secsize=%u Clusec=%u Ressec=%u FATNum=%u FATSec=%u DirSec=%u "
                "DirNum=%u MaxClu=%u SecOff=%ld FATID=%02X",
                p.FATBit, p.Secsize, p.Clusec, p.Ressec, p.FATNum, p.FATSec, p.DirSec, p.DirNum,
                p.MaxClu, long(p.SecOff), p.FATID);
  return buf;
}

diskparam sentinel() {
  diskparam p;
  std::memset(&p, 0xA5, sizeof p);
  return p;
}

}  // namespace

TEST(Diskparam, RecordFromTheDpb) {
  struct {
    const char* what;
    uint8_t major;
    geometry g;
    diskparam expect;
  } cases[] = {
      {"1.44 MB, DOS 5", 5, dpbof(512, 1, 1, 2, 224, 9, 2848),
       {12, 512, 1, 1, 2, 9, 14, 224, 2848, 31, 0xF0}},
      {"1.44 MB, DOS 3: FAT sectors from the byte at 0Fh", 3, dpbof(512, 1, 1, 2, 224, 9, 2848),
       {12, 512, 1, 1, 2, 9, 14, 224, 2848, 31, 0xF0}},
      {"1.44 MB, DOS 2", 2, dpbof(512, 1, 1, 2, 224, 9, 2848),
       {12, 512, 1, 1, 2, 9, 14, 224, 2848, 31, 0xF0}},
      {"DOS 4: FAT sectors from the word at 0Fh", 4, dpbof(512, 4, 1, 2, 512, 256, 65000, 0xF8),
       {16, 512, 4, 1, 2, 256, 32, 512, 65000, 537, 0xF8}},
      {"MaxClu 0FF6h is FAT12", 5, dpbof(512, 4, 1, 2, 512, 12, 0x0FF6, 0xF8),
       {12, 512, 4, 1, 2, 12, 32, 512, 0x0FF6, 49, 0xF8}},
      {"MaxClu 0FF7h is FAT16", 5, dpbof(512, 4, 1, 2, 512, 16, 0x0FF7, 0xF8),
       {16, 512, 4, 1, 2, 16, 32, 512, 0x0FF7, 57, 0xF8}},
      {"cluster byte FFh gives 256 sectors", 5, dpbof(128, 256, 1, 2, 64, 3, 300),
       {12, 128, 256, 1, 2, 3, 16, 64, 300, 23 - 512, 0xF0}},
      {"negative SecOff", 5, dpbof(512, 16, 1, 2, 112, 2, 500),
       {12, 512, 16, 1, 2, 2, 7, 112, 500, -20, 0xF0}},
      {"Ressec 0: the FAT begins at sector 0", 5, dpbof(512, 1, 0, 1, 16, 1, 100, 0xF9),
       {12, 512, 1, 0, 1, 1, 1, 16, 100, 0, 0xF9}},
      {"the largest sector size", 5, dpbof(32768, 1, 1, 2, 512, 1, 200),
       {12, 32768, 1, 1, 2, 1, 1, 512, 200, 2, 0xF0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testmachine t("", c.major, 0);
    memdrive* d = mapwithfat(&t, 2, c.g);
    diskparam p = sentinel();
    ASSERT_EQ(getdiskparam(2, &p), 0);
    EXPECT_EQ(show(p), show(c.expect));
    // One sector read, the first FAT sector; the scratch buffer is given back.
    ASSERT_EQ(d->log().size(), 2u);
    EXPECT_EQ(d->log()[1].kind, 'r');
    EXPECT_EQ(d->log()[1].sector, c.g.ressec);
    EXPECT_EQ(d->log()[1].count, 1u);
    EXPECT_EQ(t.m.heap().blocks(), 0u);
  }
}

// The root occupies whole sectors: a last sector only partly filled with
// entries still belongs to it, and the data area starts after it.
TEST(Diskparam, RootSectorsAreRoundedUp) {
  struct {
    uint16_t secsize, dirnum, dirsec;
  } cases[] = {
      {512, 224, 14}, {512, 100, 7}, {512, 4096, 256}, {512, 16, 1}, {512, 1, 1},
      {512, 0, 0},    {1024, 100, 4}, {128, 65535, 16384}, {32768, 65535, 64},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.dirnum) + " entries of " + std::to_string(c.secsize));
    testmachine t;
    mapwithfat(&t, 0, dpbof(c.secsize, 1, 1, 2, c.dirnum, 9, 2000));
    diskparam p{};
    ASSERT_EQ(getdiskparam(0, &p), 0);
    EXPECT_EQ(p.DirSec, c.dirsec);
    EXPECT_EQ(p.SecOff, 1 + 18 + int32_t(c.dirsec) - 2);
  }
}

// A formatted 100-entry volume: the first cluster lies right after the
// seventh root sector, where SecOff puts cluster 2.
TEST(Diskparam, HundredEntryRootOnAFormattedVolume) {
  testmachine t;
  const geometry g = geom(512, 2, 1, 2, 100, 3, 1440);
  t.map(0, blankvolume(g));
  diskparam p{};
  ASSERT_EQ(getdiskparam(0, &p), 0);
  EXPECT_EQ(p.DirSec, 7);
  EXPECT_EQ(p.SecOff + 2 * p.Clusec, int32_t(g.firstdata));
  EXPECT_EQ(p.MaxClu, g.maxclu);
}

TEST(Diskparam, NoDpb) {
  testmachine t;
  mapwithfat(&t, 0, dpbof(512, 1, 1, 2, 224, 9, 2848));
  diskparam p = sentinel();
  EXPECT_EQ(getdiskparam(1, &p), 2);  // B: is not mapped
  EXPECT_EQ(show(p), show(sentinel()));
  auto* d = t.map(1, std::make_unique<memdrive>(dpbof(512, 1, 1, 2, 224, 9, 2848)));
  d->failmeasure("no disk in the drive");
  EXPECT_EQ(getdiskparam(1, &p), 2);
  EXPECT_EQ(show(p), show(sentinel()));
}

// A DPB with no usable sector size describes no volume: nothing is read and
// the record stays as it was.
TEST(Diskparam, SectorSizeOutOfRange) {
  for (uint16_t secsize : {0, 32769, 65535}) {
    SCOPED_TRACE(secsize);
    testmachine t;
    memdrive* d = t.map(0, std::make_unique<memdrive>(dpbof(secsize, 1, 0, 2, 224, 9, 2848)));
    diskparam p = sentinel();
    EXPECT_EQ(getdiskparam(0, &p), 2);
    EXPECT_EQ(show(p), show(sentinel()));
    for (const auto& op : d->log()) EXPECT_NE(op.kind, 'r');
    EXPECT_EQ(t.m.heap().blocks(), 0u);
  }
}

TEST(Diskparam, UnreadableFirstFatSector) {
  testmachine t;
  memdrive* d = mapwithfat(&t, 0, dpbof(512, 1, 4, 2, 224, 9, 2848));
  d->failread(4);
  diskparam p = sentinel();
  EXPECT_EQ(getdiskparam(0, &p), 2);
  EXPECT_EQ(p.FATID, 0xA5);  // everything but the media byte was filled
  EXPECT_EQ(p.Ressec, 4);
  EXPECT_EQ(t.m.heap().blocks(), 0u);
}

TEST(Diskparam, NoMemoryForTheScratchSector) {
  testmachine t("", 5, 0, 496);  // one paragraph short of a 512-byte sector
  memdrive* d = mapwithfat(&t, 0, dpbof(512, 1, 1, 2, 224, 9, 2848));
  diskparam p = sentinel();
  EXPECT_EQ(getdiskparam(0, &p), 1);
  for (const auto& op : d->log()) EXPECT_NE(op.kind, 'r');
  testmachine u("", 5, 0, 512);
  mapwithfat(&u, 0, dpbof(512, 1, 1, 2, 224, 9, 2848));
  EXPECT_EQ(getdiskparam(0, &p), 0);
}
