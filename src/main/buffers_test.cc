// Buffer planning: sizes, growth across passes and the batch size, the
// sizes as the dump of option I shows them too.
#include "main/buffers.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "farmem/farmem.h"
#include "main/dump.h"
#include "main/globals.h"
#include "support/testmachine.h"

using testing_support::testmachine;

namespace {

// A record as the drive parameters of a volume give it; only the fields
// that planning reads matter here.
diskparam volume(uint16_t secsize, uint16_t clusec, uint16_t fatsec, uint16_t dirsec) {
  diskparam p{};
  p.FATBit = 12;
  p.Secsize = secsize;
  p.Clusec = clusec;
  p.Ressec = 1;
  p.FATNum = 2;
  p.FATSec = fatsec;
  p.DirSec = dirsec;
  p.DirNum = uint16_t(uint32_t(dirsec) * secsize / 32);
  p.MaxClu = 2848;
  p.FATID = 0xF0;
  return p;
}

const diskparam kFloppy = volume(512, 1, 9, 14);  // 1.44 MB

std::string hex8(uint32_t v) {
  char buf[12];
  std::snprintf(buf, sizeof buf, "%08X", unsigned(v));
  return buf;
}

// The dump of one planning, as the option I listing shows it.
std::string dumped(testmachine& t, const bufplan& plan) {
  size_t from = t.con.stdout_text().size();
  dumpbuffers(&plan);
  return t.con.stdout_text().substr(from);
}

}  // namespace

TEST(Planbuffers, FloppyPair) {
  testmachine t;
  bufplan plan{};
  ASSERT_EQ(planbuffers(&kFloppy, &kFloppy, &plan), 0);
  EXPECT_EQ(plan.fatneed, 14u * 512);
  EXPECT_EQ(plan.clusize, 512u);
  EXPECT_EQ(plan.batch, 250);
  EXPECT_EQ(fatbufsize, 14u * 512);
  EXPECT_EQ(verifybufsize, 512u);
  EXPECT_EQ(t.m.heap().blocks(), 4u);
  for (farptr p : {indexbuf, fatbuf, verifybuf, databuf}) EXPECT_FALSE(farisnull(p));
}

TEST(Planbuffers, FatNeedIsTheLargerDestinationArea) {
  struct {
    diskparam src, dst;
    uint32_t need;
  } cases[] = {
      {kFloppy, volume(512, 1, 9, 14), 14 * 512},  // root larger than FAT
      {kFloppy, volume(512, 1, 20, 14), 20 * 512}, // FAT larger than root
      {kFloppy, volume(512, 1, 14, 14), 14 * 512}, // both equal
      {volume(512, 2, 9, 14), volume(1024, 1, 3, 7), 7 * 1024},
  };
  for (const auto& c : cases) {
    testmachine t;
    bufplan plan{};
    ASSERT_EQ(planbuffers(&c.src, &c.dst, &plan), 0);
    EXPECT_EQ(plan.fatneed, c.need);
    EXPECT_EQ(fatbufsize, c.need);
  }
}

// The source's root directory and FAT, and with option B one sector of
// either volume, are read into the FAT buffer whole: it covers them too,
// and the dump shows the size it was planned with.
TEST(Planbuffers, FatBufferCoversEverySourceAreaReadIntoIt) {
  diskparam smallroot = volume(1024, 1, 3, 3);  // 3 KB FAT and root
  diskparam tinyareas = volume(512, 2, 1, 0);   // one 512-byte FAT sector, no root sector
  struct {
    const char* what;
    diskparam src, dst;
    uint8_t b;
    uint32_t need;
  } cases[] = {
      {"source root larger", volume(512, 2, 2, 7), smallroot, 0, 7 * 512},
      {"source FAT larger", volume(512, 2, 160, 32), smallroot, 0, 160 * 512},
      {"one source sector with B", volume(2048, 1, 0, 0), tinyareas, 1, 2048},
      {"not without B", volume(2048, 1, 0, 0), tinyareas, 0, 512},
      {"one destination sector with B", volume(512, 2, 0, 0), volume(1024, 1, 0, 0), 1, 1024},
  };
  for (const auto& c : cases) {
    testmachine t;
    bflag = c.b;
    bufplan plan{};
    ASSERT_EQ(planbuffers(&c.src, &c.dst, &plan), 0) << c.what;
    EXPECT_EQ(plan.fatneed, c.need) << c.what;
    EXPECT_EQ(fatbufsize, c.need) << c.what;
    std::string dump = dumped(t, plan);
    EXPECT_NE(dump.find("      size=" + hex8(c.need) + "(" + hex8(c.need) + ")\n"),
              std::string::npos)
        << c.what << "\n" << dump;
  }
}

TEST(Planbuffers, BatchIsTheLargestEntryThatFits) {
  // 32 KB clusters: the tries ask for 8,192,000, 6,553,600, ... 327,680
  // bytes; free gives the far memory left when the data buffer is planned.
  const diskparam big = volume(512, 64, 32, 32);
  const uint32_t before = 512 + 32 * 512 + 32768;  // index, FAT and verify buffers
  struct {
    uint32_t free;
    uint16_t batch;  // 0: out of memory
  } cases[] = {
      {400000, 10}, {327680, 10}, {327664, 5}, {163840, 5},
      {65536, 2},   {32768, 1},   {32752, 0},
  };
  for (const auto& c : cases) {
    testmachine t("", 5, 0, before + c.free);
    bufplan plan{};
    int r = planbuffers(&big, &big, &plan);
    EXPECT_EQ(plan.clusize, 32768u);
    if (c.batch == 0) {
      EXPECT_EQ(r, 1) << c.free;
      EXPECT_TRUE(farisnull(databuf));
      EXPECT_EQ(farcoreleft(), c.free) << "nothing was allocated for the data";
    } else {
      ASSERT_EQ(r, 0) << c.free;
      EXPECT_EQ(plan.batch, c.batch) << c.free;
      EXPECT_EQ(farcoreleft(), c.free - uint32_t(c.batch) * 32768) << c.free;
    }
  }
}

TEST(Planbuffers, BuffersGrowAndAreKeptAcrossPasses) {
  testmachine t;
  bufplan plan{};
  // Pass 1: a 1.44 MB pair.
  ASSERT_EQ(planbuffers(&kFloppy, &kFloppy, &plan), 0);
  const farptr index1 = indexbuf, fat1 = fatbuf, verify1 = verifybuf;

  // Pass 2: smaller areas and clusters; the larger buffers stay where they
  // are and the dump shows this pass's needs beside the remembered sizes.
  const diskparam small = volume(512, 1, 3, 7);
  ASSERT_EQ(planbuffers(&small, &small, &plan), 0);
  EXPECT_EQ(farlong(indexbuf), farlong(index1));
  EXPECT_EQ(farlong(fatbuf), farlong(fat1));
  EXPECT_EQ(farlong(verifybuf), farlong(verify1));
  std::string dump = dumped(t, plan);
  EXPECT_NE(dump.find("      size=00000E00(00001C00)\n"), std::string::npos) << dump;
  EXPECT_NE(dump.find("      size=00000200(00000200)\n"), std::string::npos) << dump;
  EXPECT_EQ(t.m.heap().blocks(), 4u) << "the data buffer of pass 1 was released";

  // Pass 3: a larger FAT and larger clusters; both buffers are replaced, the
  // old ones released, the index buffer still the first one.
  const diskparam hard = volume(512, 2, 40, 32);
  ASSERT_EQ(planbuffers(&hard, &hard, &plan), 0);
  EXPECT_EQ(farlong(indexbuf), farlong(index1));
  EXPECT_NE(farlong(fatbuf), farlong(fat1));
  EXPECT_EQ(fatbufsize, 40u * 512);
  EXPECT_EQ(verifybufsize, 1024u);
  EXPECT_EQ(plan.batch, 250);
  EXPECT_EQ(t.m.heap().blocks(), 4u);
  dump = dumped(t, plan);
  EXPECT_EQ(dump.substr(0, 20), "Index buf =10000000\n");
  EXPECT_NE(dump.find("      size=00005000(00005000)\n"), std::string::npos) << dump;
  EXPECT_NE(dump.find("      size=00000400(00000400)\n"), std::string::npos) << dump;
  EXPECT_NE(dump.find("      size=0003E800\n"), std::string::npos) << dump;
}

TEST(Planbuffers, OutOfMemoryAtEachStep) {
  const diskparam p = volume(512, 8, 16, 16);  // FAT need 8 KB, clusters 4 KB
  struct {
    const char* step;
    uint32_t heap;
    bool index, fat, verify;  // which buffers exist afterwards
  } cases[] = {
      {"index buffer", 496, false, false, false},
      {"FAT buffer", 512 + 8192 - 16, true, false, false},
      {"verify buffer", 512 + 8192 + 4096 - 16, true, true, false},
      {"data buffer", 512 + 8192 + 4096 + 4096 - 16, true, true, true},
  };
  for (const auto& c : cases) {
    testmachine t("", 5, 0, c.heap);
    bufplan plan{};
    EXPECT_EQ(planbuffers(&p, &p, &plan), 1) << c.step;
    EXPECT_EQ(!farisnull(indexbuf), c.index) << c.step;
    EXPECT_EQ(!farisnull(fatbuf), c.fat) << c.step;
    EXPECT_EQ(fatbufsize, c.fat ? 8192u : 0u) << c.step;
    EXPECT_EQ(!farisnull(verifybuf), c.verify) << c.step;
    EXPECT_EQ(verifybufsize, c.verify ? 4096u : 0u) << c.step;
    EXPECT_TRUE(farisnull(databuf)) << c.step;
    EXPECT_TRUE(t.con.stdout_text().empty() && t.con.stderr_text().empty()) << c.step;
  }
}

TEST(Planbuffers, FailedGrowthLeavesTheBufferNullAndRecovers) {
  // Pass 1 plans small buffers and a data buffer that takes most of the heap;
  // pass 2 needs a larger FAT buffer, which no longer fits beside that data
  // buffer: the old FAT buffer is gone and its remembered size 0.
  const diskparam small = volume(512, 1, 2, 2);
  const diskparam large = volume(512, 1, 200, 14);
  testmachine t("", 5, 0, 512 + 1024 + 512 + 128000 + 1024);
  bufplan plan{};
  ASSERT_EQ(planbuffers(&small, &small, &plan), 0);
  ASSERT_EQ(plan.batch, 250);
  EXPECT_EQ(planbuffers(&large, &large, &plan), 1);
  EXPECT_TRUE(farisnull(fatbuf));
  EXPECT_EQ(fatbufsize, 0u);
  EXPECT_FALSE(farisnull(databuf)) << "the data buffer of the last pass stays";
  // A later pass with the small pair plans afresh.
  ASSERT_EQ(planbuffers(&small, &small, &plan), 0);
  EXPECT_EQ(fatbufsize, 1024u);
  EXPECT_EQ(plan.batch, 250);
}
