// FAT16 volumes inside disk images with a master boot record, mapped by
// partition and by explicit offset: the copy is clean and holds the same
// files, a verify pass agrees, and no byte outside the destination volume
// changes.
#include <gtest/gtest.h>

#include <ostream>

#include "e2e/harness.h"
#include "e2e/platform_probe.h"
#include "e2e/volumes.h"

namespace {

using e2e::quote;
using e2e::slice;

// A disk image of mb megabytes: a pattern everywhere, a master boot record
// made by sfdisk with a FAT16 partition 1 (start and sectors in 512-byte
// sectors) and a Linux partition 2 after it, and in partition 1 a volume
// made by mkfs.fat with options.
void makedisk(const e2e::tempdir& tmp, const std::string& disk, unsigned mb, uint32_t start,
              uint32_t sectors, const std::string& options) {
  e2e::writefile(disk, e2e::diskpattern(uint64_t(mb) << 20));
  e2e::sh("printf 'label: dos\\nstart=" + std::to_string(start) + ", size=" +
          std::to_string(sectors) + ", type=6\\nstart=" + std::to_string(start + sectors + 100) +
          ", type=83\\n' | sfdisk -q --no-reread --no-tell-kernel " + quote(disk));
  const std::string vol = tmp / "format.img";
  e2e::sh("rm -f " + quote(vol) + " && mkfs.fat -F 16 --invariant " + options + " -C " +
          quote(vol) + " " + std::to_string(sectors / 2) + " >/dev/null && dd if=" + quote(vol) +
          " of=" + quote(disk) + " bs=512 seek=" + std::to_string(start) +
          " conv=notrunc status=none && rm " + quote(vol));
}

// After a copy onto the partition of dst from sector start, sectors long:
// the source is unchanged, so is every byte of dst outside the partition, and
// the volume in it is clean and holds the staged files. Returns dst's bytes.
std::string judgecopy(const e2e::tempdir& tmp, const std::string& src, const std::string& srcbefore,
                      const std::string& dst, const std::string& dstbefore, uint64_t start,
                      uint64_t sectors) {
  const std::string after = e2e::readfile(dst);
  EXPECT_EQ(after.size(), dstbefore.size());
  EXPECT_TRUE(e2e::readfile(src) == srcbefore);
  const uint64_t from = start * 512, to = (start + sectors) * 512;
  EXPECT_TRUE(slice(after, 0, from) == slice(dstbefore, 0, from));
  EXPECT_TRUE(slice(after, to, after.size() - to) == slice(dstbefore, to, after.size() - to));
  const std::string volume = tmp / "dest-volume.img";
  e2e::writefile(volume, slice(after, from, to - from));
  e2e::judge(volume, tmp / "stage", tmp / "out");
  return after;
}

struct formcase {
  const char* name;
  const char* src;  // what follows the source's path
  const char* dst;
  bool direct;
};

// The source's partition 1 starts at 1 MB; the destination's at sector 63,
// off every 4 KB boundary.
const formcase kForms[] = {
    {"Partitions", "@@p1", "@@P1", false},
    {"Offsets", "@@1M", "@@63s", false},
    {"OffsetsInBytesDirect", "@@1048576", "@@32256", true},
};

void PrintTo(const formcase& c, std::ostream* os) { *os << c.name; }

class ImagesPartition : public testing::TestWithParam<formcase> {};

TEST_P(ImagesPartition, CopyIsCleanAndNothingOutsideTheVolumeChanges) {
  E2E_REQUIRE_TOOL("sfdisk");
  E2E_REQUIRE_TOOL("mkfs.fat");
  E2E_REQUIRE_TOOL("fsck.fat");
  E2E_REQUIRE_TOOL("mcopy");
  const formcase& c = GetParam();
  e2e::tempdir tmp;
  const std::string src = tmp / "source.img", dst = tmp / "dest.img";
  const uint64_t srcstart = 2048, srcsectors = 32768;  // 16 MB from 1 MB
  const uint64_t dststart = 63, dstsectors = 40960;    // 20 MB from 31.5 KB
  makedisk(tmp, src, 24, uint32_t(srcstart), uint32_t(srcsectors), "-s 4 -r 512");
  makedisk(tmp, dst, 32, uint32_t(dststart), uint32_t(dstsectors), "-s 4 -r 1024 -f 1");
  e2e::fillstaged(src + "@@" + std::to_string(srcstart * 512), tmp / "stage", 6u << 20);
  const std::string srcbefore = e2e::readfile(src), dstbefore = e2e::readfile(dst);

  std::vector<std::string> drives = {"--drive", "A=" + src + c.src, "--drive", "B=" + dst + c.dst};
  if (c.direct) drives.push_back("--direct");
  e2e::copyandverify(drives);

  const std::string after = judgecopy(tmp, src, srcbefore, dst, dstbefore, dststart, dstsectors);
  const uint64_t from = dststart * 512;
  EXPECT_TRUE(slice(after, from, 512) == slice(dstbefore, from, 512));  // its boot sector is its own
  // mtools reads the same files through its own offset notation.
  e2e::result dir = e2e::run({"mdir", "-b", "-i", dst + "@@" + std::to_string(from), "::/SUB"});
  EXPECT_EQ(dir.status, 0) << dir.err;
  EXPECT_NE(dir.out.find("F1.BIN"), std::string::npos) << dir.out;
}

INSTANTIATE_TEST_SUITE_P(Forms, ImagesPartition, testing::ValuesIn(kForms),
                         [](const testing::TestParamInfo<formcase>& i) { return i.param.name; });

// A FAT16 partition of 100,000 sectors, beyond the 16-bit sector numbers:
// refused without /L, copied with it onto a larger partition of another disk
// image, and nothing outside the destination's partition changes.
TEST(ImagesPartitionLarge, CopiedWithLOntoALargerPartition) {
  E2E_REQUIRE_TOOL("sfdisk");
  E2E_REQUIRE_TOOL("mkfs.fat");
  E2E_REQUIRE_TOOL("fsck.fat");
  E2E_REQUIRE_TOOL("mcopy");
  e2e::tempdir tmp;
  const std::string src = tmp / "source.img", dst = tmp / "dest.img";
  const uint64_t srcstart = 2048, srcsectors = 100000;
  const uint64_t dststart = 63, dstsectors = 140000;
  makedisk(tmp, src, 52, uint32_t(srcstart), uint32_t(srcsectors), "-s 4");
  makedisk(tmp, dst, 72, uint32_t(dststart), uint32_t(dstsectors), "-s 4");
  // About 36 MB of files, so that clusters beyond sector 65535 are in use.
  e2e::fillstaged(src + "@@" + std::to_string(srcstart * 512), tmp / "stage", 36u << 20);
  const std::string srcbefore = e2e::readfile(src), dstbefore = e2e::readfile(dst);
  const std::vector<std::string> drives = {"--drive", "A=" + src + "@@p1", "--drive",
                                           "B=" + dst + "@@p1"};

  std::vector<std::string> limited = drives;
  for (const char* a : {"A:", "B:", "/P"}) limited.push_back(a);
  e2e::result r = e2e::volclone(limited);
  EXPECT_EQ(r.status, 3);
  EXPECT_NE(r.err.find("セクタ数が６５５３６より多いためコピーできません\n"), std::string::npos)
      << r.err;
  EXPECT_TRUE(e2e::readfile(dst) == dstbefore);

  e2e::copyandverify(drives, {"/L"});
  judgecopy(tmp, src, srcbefore, dst, dstbefore, dststart, dstsectors);
}

// A transfer past the end of a partition fails like one past the end of an
// image, though the volume's BPB claims more sectors; mkfs.fat --mbr's
// partition from sector 0 maps as the whole file does.
TEST(ImagesPartitionBounds, PartitionEndBoundsTransfers) {
  E2E_REQUIRE_TOOL("sfdisk");
  E2E_REQUIRE_TOOL("mkfs.fat");
  e2e::tempdir tmp;
  const std::string disk = tmp / "disk.img";
  makedisk(tmp, disk, 24, 2048, 32768, "-s 4");
  // Partition 1 shrunk to 30000 sectors under its 32768-sector volume.
  e2e::sh("printf 'label: dos\\nstart=2048, size=30000, type=e\\n' | sfdisk -q --no-reread "
          "--no-tell-kernel " + quote(disk));
  const std::string before = e2e::readfile(disk);
  e2e::result r = e2e::probe({"--drive", "C=" + disk + "@@p1", "dpb", "C", "read", "C", "29998",
                              "2", "read", "C", "29999", "2", "write", "C", "29999", "2", "00"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("read C: 29998 2 ok"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("read C: 29999 2 failed"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("write C: 29999 2 failed"), std::string::npos) << r.out;
  EXPECT_NE(r.err.find("volclone: drive C: ('" + disk +
                       "@@p1'): read of 2 sectors at sector 29999: past the end of partition 1 "
                       "(15360000 bytes: 30000 sectors of 512 bytes)"),
            std::string::npos)
      << r.err;
  EXPECT_TRUE(e2e::readfile(disk) == before);

  const std::string mbr = tmp / "mbr.img";
  e2e::sh("mkfs.fat --mbr=y -F 16 --invariant -C " + quote(mbr) + " 16384 >/dev/null");
  e2e::result whole = e2e::probe({"--drive", "A=" + mbr, "dpb", "A"});
  e2e::result part = e2e::probe({"--drive", "A=" + mbr + "@@p1", "dpb", "A"});
  EXPECT_EQ(part.status, 0);
  EXPECT_EQ(part.err, "");
  EXPECT_EQ(part.out, whole.out);
  EXPECT_NE(part.out.find("dpb A: drive=0 secsize=512"), std::string::npos) << part.out;
}

}  // namespace
