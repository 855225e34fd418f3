// Two volumes of one file: two partitions of a PC-98 hard disk (HDI, NHD)
// or of a disk with a master boot record, two disks of a D88 file, two
// offsets of a raw image, and two partitions of a disk that a loop device
// serves. A copy from one onto the other is clean, a verify pass agrees, and
// every byte of the file outside the destination volume is as it was.
// Mappings of one file whose volumes overlap are refused at start-up, and
// the file keeps every byte.
#include <gtest/gtest.h>

#include <functional>
#include <ostream>

#include "e2e/harness.h"
#include "e2e/volumes.h"

namespace {

using e2e::quote;
using e2e::slice;

void writer(const std::string& args) {
  e2e::sh("python3 " + quote(e2e::sourcedir() + "/tests/e2e/containers.py") + " " + args);
}

// A file that holds two volumes, the second blank, and how a test reads it
// back: the destination volume alone, and the file with that volume's bytes
// zeroed (every byte the copy must leave as it was).
struct onefile {
  std::string path;
  std::function<std::string()> volume, rest;
};

// The bytes [at, at + n) of the file at path alone, or the file with them
// zeroed.
std::function<std::string()> bytesof(const std::string& path, uint64_t at, uint64_t n) {
  return [=] { return slice(e2e::readfile(path), at, n); };
}
std::function<std::string()> bytesbut(const std::string& path, uint64_t at, uint64_t n) {
  return [=] { return e2e::readfile(path).replace(at, n, std::string(n, '\0')); };
}
// What the container writer reads back of a file: what its command writes
// where it says OUT.
std::function<std::string()> written(const e2e::tempdir& tmp, const std::string& command) {
  std::string line = command;
  const std::string out = tmp / "readback.out";
  line.replace(line.find("OUT"), 3, quote(out));
  return [=] {
    writer(line);
    return e2e::readfile(out);
  };
}

// A PC-98 hard disk (writer format hdi or nhd) of 400 cylinders of 8 heads
// and 17 sectors (68 KB): partition 1 of 150 cylinders filled with the
// staged files, partition 2 of 170 a blank.
onefile pc98disk(const e2e::tempdir& tmp, const std::string& format) {
  e2e::format(tmp / "p1.img", 150 * 68, "-F 16 -s 4 -r 512", "11110001");
  e2e::fillstaged(tmp / "p1.img", tmp / "stage", 5u << 20);
  e2e::format(tmp / "p2.img", 170 * 68, "-F 16 -s 4 -r 512 -f 1", "22220002");
  const std::string path = tmp / ("disk." + format);
  writer("hd " + format + " " + quote(path) + " --chs 400/8/17 " + quote(tmp / "p1.img") +
         ":A1:MS-DOS " + quote(tmp / "p2.img") + ":A1:DATA");
  return {path, written(tmp, "part " + quote(path) + " OUT 2"),
          written(tmp, "hdmask " + quote(path) + " OUT 2")};
}

// A D88 file of two 2HD disks: disk 1 filled, disk 2 a blank.
onefile twodisks(const e2e::tempdir& tmp) {
  const char* mkfs = "-S 1024 -s 1 -r 192 -f 2 -M 0xFE -g 2/8";
  e2e::format(tmp / "d1.img", 1232, mkfs, "33330001");
  e2e::fillstaged(tmp / "d1.img", tmp / "stage", 800u << 10);
  e2e::format(tmp / "d2.img", 1232, mkfs, "33330002");
  const std::string path = tmp / "two.d88";
  writer("pack d88 " + quote(path) + " " + quote(tmp / "d1.img") + "," + quote(tmp / "d2.img") +
         " --geometry 1024/8/2 --interleave 3");
  const std::string g = " OUT --geometry 1024/8/2 --disk 2";
  return {path, written(tmp, "unpack d88 " + quote(path) + g),
          written(tmp, "mask d88 " + quote(path) + g)};
}

// A raw image of 3.5 MB of pattern: a filled 1.44 MB floppy at 64 KB, a
// blank one at 1600 KB.
onefile twooffsets(const e2e::tempdir& tmp) {
  const std::string path = tmp / "two.img";
  e2e::writefile(path, e2e::diskpattern(3584u << 10));
  e2e::format(tmp / "f1.img", 1440, "", "44440001");
  e2e::fillstaged(tmp / "f1.img", tmp / "stage", 1u << 20);
  e2e::format(tmp / "f2.img", 1440, "", "44440002");
  for (const auto& [vol, kb] : {std::pair{"f1.img", 64}, std::pair{"f2.img", 1600}})
    e2e::sh("dd if=" + quote(tmp / vol) + " of=" + quote(path) + " bs=1K seek=" +
            std::to_string(kb) + " conv=notrunc status=none");
  return {path, bytesof(path, 1600u << 10, 1440u << 10), bytesbut(path, 1600u << 10, 1440u << 10)};
}

// A disk of 40 MB of pattern with a master boot record: partition 1 (16 MB
// from sector 2048) filled, partition 2 (18 MB from sector 36864) a blank,
// both FAT16 of 2 KB clusters.
constexpr uint64_t kPart2 = 36864 * 512, kPart2Bytes = 36864 * 512;

onefile mbrdisk(const e2e::tempdir& tmp) {
  const std::string path = tmp / "disk.img";
  e2e::writefile(path, e2e::diskpattern(40u << 20));
  e2e::sh("printf 'label: dos\\nstart=2048, size=32768, type=6\\nstart=36864, size=36864, "
          "type=6\\n' | sfdisk -q --no-reread --no-tell-kernel " + quote(path));
  e2e::sh("mkfs.fat -F 16 -s 4 --invariant --offset 2048 " + quote(path) + " 16384 >/dev/null");
  e2e::sh("mkfs.fat -F 16 -s 4 --invariant --offset 36864 " + quote(path) + " 18432 >/dev/null");
  e2e::fillstaged(path + "@@1M", tmp / "stage", 6u << 20);
  return {path, bytesof(path, kPart2, kPart2Bytes), bytesbut(path, kPart2, kPart2Bytes)};
}

struct pairing {
  const char* name;
  std::function<onefile(const e2e::tempdir&)> make;
  const char* a;  // what follows the file's path in each mapping
  const char* b;
};

void PrintTo(const pairing& c, std::ostream* os) { *os << c.name; }

const pairing kPairings[] = {
    {"HdiFirstPartitionOntoSecond", [](const e2e::tempdir& t) { return pc98disk(t, "hdi"); },
     "@@p1", "@@p2"},
    {"NhdFirstPartitionOntoSecond", [](const e2e::tempdir& t) { return pc98disk(t, "nhd"); },
     "@@p1", "@@p2"},
    {"D88FirstDiskOntoSecond", twodisks, "@@d1", "@@d2"},
    // The whole file is its first disk.
    {"D88WholeFileOntoSecondDisk", twodisks, "", "@@d2"},
    {"RawTwoOffsets", twooffsets, "@@64K", "@@1600K"},
    {"MbrFirstPartitionOntoSecond", mbrdisk, "@@p1", "@@p2"},
};

class OneFile : public testing::TestWithParam<pairing> {};

TEST_P(OneFile, CopyIsCleanAndNothingOutsideTheDestinationChanges) {
  E2E_REQUIRE_TOOL("python3");
  E2E_REQUIRE_TOOL("sfdisk");
  E2E_REQUIRE_TOOL("fsck.fat");
  E2E_REQUIRE_VOLUME_TOOLS();
  const pairing& c = GetParam();
  e2e::tempdir tmp;
  const onefile f = c.make(tmp);
  const uint64_t size = e2e::readfile(f.path).size();
  const std::string rest = f.rest();

  e2e::copyandverify({"--drive", "A=" + f.path + c.a, "--drive", "B=" + f.path + c.b});

  EXPECT_EQ(e2e::readfile(f.path).size(), size);
  EXPECT_TRUE(f.rest() == rest) << "a byte outside the destination volume changed";
  e2e::writefile(tmp / "dest-volume.img", f.volume());
  e2e::judge(tmp / "dest-volume.img", tmp / "stage", tmp / "out");
}

INSTANTIATE_TEST_SUITE_P(Pairs, OneFile, testing::ValuesIn(kPairings),
                         [](const testing::TestParamInfo<pairing>& i) { return i.param.name; });

// Mappings of one file whose volumes share bytes, each refused at start-up
// with the bytes they share; nothing of the file is written. A mapping
// where no volume is found reaches everything from its place on: the whole
// of a hard disk with a partition table, the rest of a raw image from an
// offset inside a volume.
TEST(OneFile, OverlappingVolumesOfOneFileAreRefused) {
  E2E_REQUIRE_TOOL("python3");
  E2E_REQUIRE_TOOL("sfdisk");
  E2E_REQUIRE_VOLUME_TOOLS();
  struct kind {
    e2e::tempdir tmp;
    onefile f;
  };
  kind hdi, d88, raw, mbr;
  hdi.f = pc98disk(hdi.tmp, "hdi");
  d88.f = twodisks(d88.tmp);
  raw.f = twooffsets(raw.tmp);
  mbr.f = mbrdisk(mbr.tmp);
  // HDI: a 4096-byte header, then cylinders of 69632 bytes, partition 1 from
  // cylinder 1 (150 of them), partition 2 after it. D88: disks of 1281968
  // bytes.
  struct bad {
    const char* name;
    const kind& in;
    const char* a;
    const char* b;
    const char* bytes;
  } cases[] = {
      {"HDI partition 1 twice", hdi, "@@p1", "@@p1", "73728 to 10518527"},
      {"HDI whole file and partition 2", hdi, "", "@@p2", "10518528 to 22355967"},
      {"D88 whole file and disk 1", d88, "", "@@d1", "0 to 1281967"},
      {"D88 disk 2 twice", d88, "@@d2", "@@d2", "1281968 to 2563935"},
      {"raw, an offset inside the first volume", raw, "@@64K", "@@1M", "1048576 to 1540095"},
      {"MBR partition 1 and an offset inside it", mbr, "@@p1", "@@2M", "2097152 to 17825791"},
  };
  for (const bad& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = c.in.f.path, before = e2e::readfile(path);
    e2e::result r = e2e::volclone(
        {"--drive", "A=" + path + c.a, "--drive", "B=" + path + c.b, "A:", "B:", "/P"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err.rfind("volclone: drives A: and B: overlap: bytes " + std::string(c.bytes) +
                              " of one backing object are in both (",
                          0),
              0u)
        << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(e2e::readfile(path) == before) << "the file changed";
  }
}

// Partition 1 of a loop device's disk onto its partition 2, the first by
// the disk's table and the second by the kernel's partition device, in two
// passes: the second pass measures the source again while the device of
// partition 2, on the same disk, is still held exclusively by the first
// pass's descriptor for writing, which is no other program's hold.
TEST(OneFile, TwoPartitionsOfALoopDeviceInTwoPasses) {
  if (geteuid() != 0) GTEST_SKIP() << "skipped: loop devices need root";
  E2E_REQUIRE_TOOL("losetup");
  E2E_REQUIRE_TOOL("partx");
  E2E_REQUIRE_TOOL("sfdisk");
  E2E_REQUIRE_TOOL("fsck.fat");
  E2E_REQUIRE_VOLUME_TOOLS();
  e2e::tempdir tmp;
  const onefile f = mbrdisk(tmp);
  const std::string rest = f.rest();
  {
    e2e::loopdev dev(f.path, 0, true);
    if (dev.path().empty()) GTEST_SKIP() << "skipped: " << dev.why();
    e2e::result r = e2e::volclone({"--drive", "A=" + dev.path() + "@@p1", "--drive",
                                   "B=" + dev.path() + "p2", "A:", "B:"},
                                  "\ny\n\nn\n");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    size_t passes = 0;
    for (size_t at = 0; (at = r.out.find("コピーは終了しました", at)) != std::string::npos; ++at)
      ++passes;
    EXPECT_EQ(passes, 2u) << r.out;
  }
  EXPECT_TRUE(f.rest() == rest) << "a byte outside the destination volume changed";
  e2e::writefile(tmp / "dest-volume.img", f.volume());
  e2e::judge(tmp / "dest-volume.img", tmp / "stage", tmp / "out");
}

}  // namespace
