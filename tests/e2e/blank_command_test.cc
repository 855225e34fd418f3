// volclone --blank: for every kind of source, a blank that the source fits
// onto, in the container its name asks for. The blank alone is clean and
// empty to fsck.fat and mtools; the compatibility check passes it; a copy
// onto it and a verify pass succeed, and the judges find the source's files
// in it. Sizes that cannot be are refused before anything is written, and a
// path that exists, a full file system or a break leave nothing behind.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <cstdio>
#include <filesystem>
#include <ostream>
#include <thread>

#include <gtest/gtest.h>

#include "e2e/harness.h"
#include "e2e/nbd.h"
#include "e2e/volumes.h"

extern char** environ;

namespace {

using e2e::quote;

void writer(const std::string& args) {
  e2e::sh("python3 " + quote(e2e::sourcedir() + "/tests/e2e/containers.py") + " " + args);
}

// The names in a directory.
std::vector<std::string> names(const std::string& dir) {
  std::vector<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(dir)) out.push_back(e.path().filename());
  std::sort(out.begin(), out.end());
  return out;
}

// How a source keeps its volume.
enum class kept { raw, d88, nfd, fdi, mbr, hd };

struct sourcekind {
  const char* name;
  unsigned kb;          // the volume, made by mkfs.fat with these options
  const char* mkfs;
  kept how;
  const char* format;   // the writer's: d88, nfd0, hdi, nhd
  const char* geometry; // the writer's SECSIZE/SPT/HEADS of a floppy
  unsigned part;        // the source's partition (kept::mbr, kept::hd)
  const char* blank;    // the blank's file name
  bool large;           // more than 65536 sectors: copied with /L
  const char* line;     // the blank's line, or its start up to the sectors of a partition
};

constexpr const char* k2hd = "-S 1024 -s 1 -r 192 -f 2 -M 0xFE -g 2/8";
constexpr const char* k2dd = "-S 512 -s 2 -r 112 -f 2 -M 0xFB -g 2/8";

const sourcekind kKinds[] = {
    {"Raw360", 360, "", kept::raw, "", "", 0, "blank.img", false,
     "360 KB 2D floppy, 512-byte sectors, 2 sectors a cluster, FAT12, in a raw image\n"},
    {"Raw720", 720, "", kept::raw, "", "", 0, "blank.img", false,
     "720 KB 2DD floppy, 512-byte sectors, 2 sectors a cluster, FAT12, in a raw image\n"},
    {"Raw1200", 1200, "", kept::raw, "", "", 0, "blank.img", false,
     "1.2 MB 2HC floppy, 512-byte sectors, 1 sector a cluster, FAT12, in a raw image\n"},
    {"Raw1440", 1440, "", kept::raw, "", "", 0, "blank.IMA", false,
     "1.44 MB 2HD floppy, 512-byte sectors, 1 sector a cluster, FAT12, in a raw image\n"},
    {"Raw2880", 2880, "", kept::raw, "", "", 0, "blank.img", false,
     "2.88 MB ED floppy, 512-byte sectors, 2 sectors a cluster, FAT12, in a raw image\n"},
    {"RawPc98Of640K", 640, k2dd, kept::raw, "", "", 0, "blank.img", false,
     "640 KB PC-98 2DD floppy, 512-byte sectors, 2 sectors a cluster, FAT12, in a raw image\n"},
    {"RawPc98Of1232K", 1232, k2hd, kept::raw, "", "", 0, "blank.hdm", false,
     "1.23 MB PC-98 2HD floppy, 1024-byte sectors, 1 sector a cluster, FAT12, in a raw image\n"},
    {"D88Of1232K", 1232, k2hd, kept::d88, "d88", "1024/8/2", 0, "blank.d88", false,
     "1.23 MB PC-98 2HD floppy, 1024-byte sectors, 1 sector a cluster, FAT12, in a D88 image\n"},
    {"NfdOf1232K", 1232, k2hd, kept::nfd, "nfd1", "1024/8/2", 0, "blank.nfd", false,
     "1.23 MB PC-98 2HD floppy, 1024-byte sectors, 1 sector a cluster, FAT12, in an NFD image "
     "(revision 0)\n"},
    {"FdiOf1232K", 1232, k2hd, kept::fdi, "", "1024/8/2", 0, "blank.fdi", false,
     "1.23 MB PC-98 2HD floppy, 1024-byte sectors, 1 sector a cluster, FAT12, in an Anex86 FDI "
     "image\n"},
    {"D88Of640K", 640, k2dd, kept::d88, "d88", "512/8/2", 0, "blank.D68", false,
     "640 KB PC-98 2DD floppy, 512-byte sectors, 2 sectors a cluster, FAT12, in a D88 image\n"},
    {"Fat16Of32M", 32768, "-F 16 -s 4", kept::raw, "", "", 0, "blank.img", false,
     "32 MB volume, 512-byte sectors, 4 sectors a cluster, FAT16, in a raw image\n"},
    {"CompactFlashOf64MWithMbr", 0, "-F 16", kept::mbr, "", "", 1, "cf.img", true,
     "63.97 MB volume, 512-byte sectors, 4 sectors a cluster, FAT16, in partition 1 of a disk "
     "with a master boot record (type 06h (FAT16), sectors 63 to 131070), in a raw image; copies "
     "onto it take /L\n"},
    {"HdiSecondPartition", 0, "", kept::hd, "hdi", "", 2, "blank.hdi", false,
     "9.3 MB volume, 512-byte sectors, 4 sectors a cluster, FAT16, in partition 1 of a disk with "
     "a PC-98 partition table (system A1h (FAT16), cylinders 151 to 290 of 8 heads and 17 sectors "
     "a track), in an Anex86 HDI image\n"},
    {"NhdFirstPartition", 0, "", kept::hd, "nhd", "", 1, "blank.nhd", false,
     "9.95 MB volume, 512-byte sectors, 4 sectors a cluster, FAT16, in partition 1 of a disk with "
     "a PC-98 partition table (system A1h (FAT16), cylinders 1 to 150 of 8 heads and 17 sectors a "
     "track), in an NHD image\n"},
    {"Fat16OfMoreThan65536Sectors", 40960, "-F 16 -s 4", kept::raw, "", "", 0, "blank.img", true,
     "40 MB volume, 512-byte sectors, 4 sectors a cluster, FAT16, in a raw image; copies onto it "
     "take /L\n"},
};

void PrintTo(const sourcekind& k, std::ostream* os) { *os << k.name; }

// Makes the source of kind k in tmp, its files staged in tmp/stage; returns
// its mapping.
std::string makesource(const e2e::tempdir& tmp, const sourcekind& k) {
  const std::string vol = tmp / "volume.img", src = tmp / "source.bin";
  switch (k.how) {
    case kept::raw:
    case kept::d88:
    case kept::nfd:
    case kept::fdi:
      e2e::format(vol, k.kb, k.mkfs, "1234ABCD");
      e2e::fillstaged(vol, tmp / "stage", std::min<uint64_t>(k.kb * 1024 * 2 / 3, 3u << 20));
      if (k.how == kept::raw) return vol;
      if (k.how == kept::fdi) e2e::writefile(src, e2e::fdi(e2e::readfile(vol)));
      else writer(std::string("pack ") + k.format + " " + quote(src) + " " + quote(vol) +
                  " --geometry " + k.geometry + " --interleave 3");
      return src;
    case kept::mbr: {
      // A CF card of 64 MB: sfdisk's table, one FAT16 partition from sector
      // 63 to the end, a volume of mkfs.fat in it.
      e2e::writefile(src, e2e::diskpattern(64u << 20));
      e2e::sh("printf 'label: dos\\nstart=63, type=6\\n' | sfdisk -q --no-reread --no-tell-kernel " +
              quote(src));
      e2e::format(vol, (131072 - 63) / 2, k.mkfs, "1234ABCD");
      e2e::fillstaged(vol, tmp / "stage", 3u << 20);
      e2e::sh("dd if=" + quote(vol) + " of=" + quote(src) +
              " bs=512 seek=63 conv=notrunc status=none");
      return src + "@@p1";
    }
    case kept::hd: {
      // Two FAT16 partitions of 150 and 140 cylinders of 8 heads and 17
      // sectors from cylinder 1 on.
      e2e::format(tmp / "p1.img", 150 * 68, "-F 16 -s 4 -r 512", "11110001");
      e2e::format(tmp / "p2.img", 140 * 68, "-F 16 -s 4 -r 512", "11110002");
      e2e::fillstaged(tmp / (k.part == 1 ? "p1.img" : "p2.img"), tmp / "stage", 3u << 20);
      writer(std::string("hd ") + k.format + " " + quote(src) + " --chs 400/8/17 " +
             quote(tmp / "p1.img") + ":A1:MS-DOS " + quote(tmp / "p2.img") + ":A1:DATA");
      return src + "@@p" + std::to_string(k.part);
    }
  }
  return "";
}

// The blank's volume as the tests' own readers take it out of its container,
// written to out.
void volumeof(const sourcekind& k, const std::string& blank, const std::string& out) {
  const std::string ext = blank.substr(blank.rfind('.') + 1);
  if (k.how == kept::hd) {
    writer("part " + quote(blank) + " " + quote(out) + " 1");
  } else if (k.how == kept::mbr) {
    // Where sfdisk finds the partition.
    const std::string dump = e2e::sh("sfdisk -d " + quote(blank));
    unsigned long long start = 0, size = 0;
    const size_t at = dump.find("start=");
    ASSERT_NE(at, std::string::npos) << dump;
    ASSERT_EQ(std::sscanf(dump.c_str() + at, "start= %llu, size= %llu", &start, &size), 2) << dump;
    e2e::writefile(out, e2e::slice(e2e::readfile(blank), start * 512, size * 512));
  } else if (ext == "d88" || ext == "D68" || ext == "nfd") {
    writer(std::string("unpack ") + (ext == "nfd" ? "nfd" : "d88") + " " + quote(blank) + " " +
           quote(out) + " --geometry " + k.geometry);
  } else if (ext == "fdi") {
    const std::string b = e2e::readfile(blank);
    e2e::writefile(out, b.substr(4096));
  } else {
    e2e::sh("cp " + quote(blank) + " " + quote(out));
  }
}

class BlankCommand : public testing::TestWithParam<sourcekind> {};

TEST_P(BlankCommand, FitsTheSourceAndTakesItsCopy) {
  E2E_REQUIRE_VOLUME_TOOLS();
  E2E_REQUIRE_TOOL("fsck.fat");
  E2E_REQUIRE_TOOL("python3");
  E2E_REQUIRE_TOOL("sfdisk");
  const sourcekind& k = GetParam();
  e2e::tempdir tmp;
  const std::string src = makesource(tmp, k);
  const std::string blank = tmp / k.blank;
  const std::string srcfile = src.substr(0, src.find("@@"));
  const std::string srcbefore = e2e::readfile(srcfile);

  e2e::result r = e2e::volclone({"--blank", blank, "--like", src});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, k.line);
  EXPECT_TRUE(e2e::readfile(srcfile) == srcbefore) << "the source changed";
  // Nothing beside it but the blank.
  const std::vector<std::string> made = names(tmp.path());
  EXPECT_EQ(std::count(made.begin(), made.end(), k.blank), 1);
  for (const std::string& n : made) EXPECT_EQ(n.find(".unfinished-"), std::string::npos) << n;

  // Alone: clean and empty.
  const std::string vol = tmp / "blank-volume.img";
  volumeof(k, blank, vol);
  e2e::result fsck = e2e::run({"fsck.fat", "-n", vol});
  EXPECT_EQ(fsck.status, 0) << fsck.out << fsck.err;
  e2e::result dir = e2e::run({"mdir", "-b", "-i", vol, "::"}, "", {"MTOOLS_SKIP_CHECK=1"});
  EXPECT_EQ(dir.status, 0) << dir.err;
  EXPECT_EQ(dir.out, "");
  if (k.how == kept::mbr) {
    EXPECT_EQ(e2e::run({"sfdisk", "-V", blank}).status, 0);
    e2e::result fdisk = e2e::run({"fdisk", "-l", blank});
    EXPECT_EQ(fdisk.status, 0) << fdisk.err;
    EXPECT_NE(fdisk.out.find(" 6 FAT16"), std::string::npos) << fdisk.out;
  }

  // The compatibility check passes it, and the copy goes onto it.
  const std::string mapped = blank + (k.part ? "@@p1" : "");
  std::vector<std::string> info = {"--lang", "en", "--drive", "A=" + src, "--drive", "B=" + mapped,
                                   "A:", "B:", "/I", "/P"};
  const std::vector<std::string> extra = k.large ? std::vector<std::string>{"/L"} : std::vector<std::string>{};
  info.insert(info.end(), extra.begin(), extra.end());
  r = e2e::volclone(info);
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.out.find("CanCopy=NG"), std::string::npos) << r.out;
  e2e::copyandverify({"--drive", "A=" + src, "--drive", "B=" + mapped}, extra);
  volumeof(k, blank, vol);
  e2e::judge(vol, tmp / "stage", tmp / "out");
  EXPECT_TRUE(e2e::readfile(srcfile) == srcbefore) << "the source changed";
}

INSTANTIATE_TEST_SUITE_P(Kinds, BlankCommand, testing::ValuesIn(kKinds),
                         [](const testing::TestParamInfo<sourcekind>& i) { return i.param.name; });

// A partition of a block device is measured as the partition of its file
// is, the table read with the device's direct I/O: the same line, and a
// blank that takes the copy.
TEST(BlankSource, APartitionOfABlockDeviceIsMeasuredAsItsFileIs) {
  if (geteuid() != 0) GTEST_SKIP() << "skipped: loop devices need root";
  E2E_REQUIRE_VOLUME_TOOLS();
  E2E_REQUIRE_TOOL("losetup");
  E2E_REQUIRE_TOOL("python3");
  E2E_REQUIRE_TOOL("sfdisk");
  for (const char* name : {"CompactFlashOf64MWithMbr", "HdiSecondPartition"}) {
    SCOPED_TRACE(name);
    const sourcekind& k = *std::find_if(std::begin(kKinds), std::end(kKinds),
                                        [&](const sourcekind& c) { return c.name == std::string(name); });
    e2e::tempdir tmp;
    const std::string src = makesource(tmp, k);
    e2e::loopdev dev(src.substr(0, src.find("@@")));
    if (dev.path().empty()) GTEST_SKIP() << "skipped: " << dev.why();
    const std::string like = dev.path() + src.substr(src.find("@@"));
    const std::string blank = tmp / k.blank;
    e2e::result r = e2e::volclone({"--blank", blank, "--like", like});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, k.line);
    const std::vector<std::string> extra =
        k.large ? std::vector<std::string>{"/L"} : std::vector<std::string>{};
    e2e::copyandverify({"--drive", "A=" + like, "--drive", "B=" + blank + "@@p1"}, extra);
  }
}

// --size larger than the source: more clusters of the same size, and the
// copy goes onto it.
TEST(BlankSize, LargerHoldsMoreClustersOfTheSameSize) {
  E2E_REQUIRE_VOLUME_TOOLS();
  E2E_REQUIRE_TOOL("fsck.fat");
  struct larger {
    unsigned kb;
    const char* mkfs;
    const char* size;
    const char* line;
  };
  const larger cases[] = {
      {1440, "", "2000K",
       "2000 KB volume, 512-byte sectors, 1 sector a cluster, FAT12, in a raw image\n"},
      {1232, k2hd, "1.44M",
       "1440 KB volume, 1024-byte sectors, 1 sector a cluster, FAT12, in a raw image\n"},
      {16384, "-F 16 -s 4", "60M",
       "60 MB volume, 512-byte sectors, 4 sectors a cluster, FAT16, in a raw image; copies onto it "
       "take /L\n"},
  };
  for (const larger& c : cases) {
    SCOPED_TRACE(c.size);
    e2e::tempdir tmp;
    const std::string src = tmp / "source.img", blank = tmp / "blank.img";
    e2e::format(src, c.kb, c.mkfs, "1234ABCD");
    e2e::fillstaged(src, tmp / "stage", c.kb * 1024 / 2);
    e2e::result r = e2e::volclone({"--blank", blank, "--like", src, "--size", c.size});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, c.line);
    const e2e::layout s = e2e::readlayout(e2e::readfile(src));
    const e2e::layout b = e2e::readlayout(e2e::readfile(blank));
    EXPECT_GT(b.maxclu, s.maxclu);
    EXPECT_EQ(b.clusize(), s.clusize());
    EXPECT_EQ(b.fat16(), s.fat16());
    e2e::copyandverify({"--drive", "A=" + src, "--drive", "B=" + blank},
                       b.totsec > 65536 ? std::vector<std::string>{"/L"} : std::vector<std::string>{});
    e2e::judge(blank, tmp / "stage", tmp / "out");
  }
}

// Sizes whose clusters the FAT width cannot hold, or fewer than the
// source's, are refused with the sizes that would do; nothing is written.
TEST(BlankSize, SizesThatCannotBeAreRefused) {
  E2E_REQUIRE_TOOL("mkfs.fat");
  struct refused {
    unsigned kb;
    const char* mkfs;
    const char* size;
    const char* line;
  };
  const refused cases[] = {
      {1440, "", "4M",
       "volclone: --size '4M': 4096K would hold 8129 clusters as a FAT12 blank of 512-byte "
       "sectors and 1 sector a cluster, more than FAT12 holds (at most 4084); sizes from 1440K to "
       "2061K would do\n"},
      {1440, "", "720K",
       "volclone: --size '720K': 720K holds 1415 clusters as a FAT12 blank of 512-byte sectors and "
       "1 sector a cluster, fewer than the source's 2847; sizes from 1440K to 2061K would do\n"},
      {32768, "-F 16 -s 4", "1G",
       "volclone: --size '1G': 1048576K would hold 523257 clusters as a FAT16 blank of 512-byte "
       "sectors and 4 sectors a cluster, more than FAT16 holds (at most 65524); sizes from 32767K "
       "to 131322K would do\n"},
      {1232, k2hd, "1000000",
       "volclone: --size '1000000': 1000000 bytes are no whole number of 1024-byte sectors, the "
       "source's\n"},
  };
  for (const refused& c : cases) {
    SCOPED_TRACE(c.size);
    e2e::tempdir tmp;
    e2e::format(tmp / "source.img", c.kb, c.mkfs, "1234ABCD");
    e2e::result r =
        e2e::volclone({"--blank", tmp / "blank.img", "--like", tmp / "source.img", "--size", c.size});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, c.line);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(names(tmp.path()), std::vector<std::string>{"source.img"});
  }
}

// --format names the container whatever the extension; a container that
// cannot hold the source is refused before anything is written.
TEST(BlankContainer, NamedByFormatOrRefused) {
  E2E_REQUIRE_TOOL("mkfs.fat");
  E2E_REQUIRE_TOOL("python3");
  e2e::tempdir tmp;
  e2e::format(tmp / "2hd.img", 1232, k2hd, "1234ABCD");
  e2e::format(tmp / "ed.img", 2880, "", "1234ABCD");
  e2e::format(tmp / "p1.img", 150 * 68, "-F 16 -s 4 -r 512", "11110001");
  writer("hd hdi " + quote(tmp / "disk.hdi") + " --chs 200/8/17 " + quote(tmp / "p1.img") + ":A1");
  struct made {
    const char* like;
    std::vector<std::string> extra;
    const char* blank;
    int status;
    const char* says;  // the line's end, or the refusal after "volclone: --blank 'PATH': "
  };
  const made cases[] = {
      {"2hd.img", {"--format", "d88"}, "blank.bin", 0, ", in a D88 image\n"},
      {"2hd.img", {"--format", "raw"}, "blank.d88", 0, ", in a raw image\n"},
      {"disk.hdi@@p1", {}, "blank.d88", 1,
       "a D88 image holds a floppy's volume, not a partitioned disk: name the blank .hdi, .nhd or "
       ".img, or give --format hdi, nhd or raw\n"},
      {"ed.img", {}, "blank.nfd", 1,
       "an NFD image of revision 0 lists at most 163 tracks of at most 26 sectors of 128 to 16384 "
       "bytes, not 80 cylinders of 2 heads and 36 sectors of 512 bytes\n"},
  };
  for (const made& c : cases) {
    SCOPED_TRACE(std::string(c.like) + " as " + c.blank);
    const std::string blank = tmp / c.blank;
    std::vector<std::string> args = {"--blank", blank, "--like", tmp / c.like};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    e2e::result r = e2e::volclone(args);
    EXPECT_EQ(r.status, c.status) << r.err;
    if (c.status != 0) {
      EXPECT_EQ(r.err, "volclone: --blank " + quote(blank) + ": " + c.says);
      EXPECT_FALSE(std::filesystem::exists(blank));
      continue;
    }
    EXPECT_TRUE(r.out.size() > strlen(c.says) &&
                r.out.compare(r.out.size() - strlen(c.says), std::string::npos, c.says) == 0)
        << r.out;
    r = e2e::volclone({"--drive", "A=" + tmp / c.like, "--drive", "B=" + blank, "A:", "B:", "/I", "/P"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.out.find("CanCopy=NG"), std::string::npos);
    std::filesystem::remove(blank);
  }
}

// A path that exists, as a file or a dangling link, is refused and left as
// it is.
TEST(BlankSafety, AnExistingPathIsLeftAsItIs) {
  E2E_REQUIRE_TOOL("mkfs.fat");
  e2e::tempdir tmp;
  e2e::format(tmp / "source.img", 1440, "", "1234ABCD");
  e2e::writefile(tmp / "blank.img", "precious");
  e2e::sh("ln -s " + quote(tmp / "nowhere") + " " + quote(tmp / "link.img"));
  for (const char* name : {"blank.img", "link.img"}) {
    SCOPED_TRACE(name);
    e2e::result r = e2e::volclone({"--blank", tmp / name, "--like", tmp / "source.img"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "volclone: --blank " + quote(tmp / name) +
                         ": it exists; a blank is only ever made as a new file, and nothing was "
                         "written\n");
  }
  EXPECT_EQ(e2e::readfile(tmp / "blank.img"), "precious");
  EXPECT_EQ(names(tmp.path()), (std::vector<std::string>{"blank.img", "link.img", "source.img"}));
}

// A file system that fills up while the blank is written: the write that
// meets it names the reason, the status is 5, and nothing is left.
TEST(BlankSafety, AFullFileSystemLeavesNothing) {
  if (geteuid() != 0) GTEST_SKIP() << "skipped: mounting a small tmpfs needs root";
  E2E_REQUIRE_TOOL("mkfs.fat");
  E2E_REQUIRE_TOOL("mount");
  e2e::tempdir tmp;
  e2e::format(tmp / "source.img", 32768, "-F 16 -s 4", "1234ABCD");
  e2e::sh("mkdir " + quote(tmp / "small"));
  if (e2e::run({"mount", "-t", "tmpfs", "-o", "size=4m", "tmpfs", tmp / "small"}).status != 0)
    GTEST_SKIP() << "skipped: cannot mount a tmpfs here";
  struct unmount {
    std::string dir;
    ~unmount() { e2e::run({"umount", dir}); }
  } unmounter{tmp / "small"};
  const std::string blank = tmp / "small/blank.img";
  e2e::result r = e2e::volclone({"--blank", blank, "--like", tmp / "source.img"});
  EXPECT_EQ(r.status, 5);
  EXPECT_EQ(r.err.rfind("volclone: --blank " + quote(blank) +
                            ": cannot write it: No space left on device (at byte ",
                        0),
            0u)
      << r.err;
  EXPECT_NE(r.err.find(" of 33554432); nothing was made\n"), std::string::npos) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(names(tmp / "small").empty());
}

// The program started with args, its standard error into the file err: its
// process id, or -1.
pid_t started(const std::vector<std::string>& args, const std::string& err) {
  std::vector<std::string> all = {VOLCLONE_BIN};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t pid = 0;
  const bool ok = posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ) == 0;
  posix_spawn_file_actions_destroy(&fa);
  return ok ? pid : -1;
}

// A break while a large blank is written: the process ends with 128 + the
// signal and one line, and neither the blank nor its unfinished file is
// left.
TEST(BlankSafety, ABreakLeavesNothing) {
  E2E_REQUIRE_TOOL("mkfs.fat");
  e2e::tempdir tmp;
  // 32 KB clusters: FAT16 from 128 MB to 2 GB.
  e2e::format(tmp / "source.img", 136 * 1024, "-F 16 -s 64", "1234ABCD");
  const std::string blank = tmp / "blank.img", src = tmp / "source.img", err = tmp / "stderr";
  const pid_t pid = started({"--blank", blank, "--like", src, "--size", "1G"}, err);
  ASSERT_GT(pid, 0);
  // Its unfinished file appears once it writes.
  bool writing = false;
  for (int i = 0; i < 20000 && !writing; ++i) {
    for (const std::string& n : names(tmp.path())) writing |= n.find(".unfinished-") != std::string::npos;
    if (!writing) std::this_thread::sleep_for(std::chrono::microseconds(500));
  }
  EXPECT_TRUE(writing);
  kill(pid, SIGINT);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 130);
  EXPECT_EQ(e2e::readfile(err),
            "volclone: interrupted by SIGINT; no blank was made at " + quote(blank) + "\n");
  EXPECT_EQ(names(tmp.path()), (std::vector<std::string>{"source.img", "stderr"}));
}

// A second break while the blank's flush is held (its file system lies on a
// loop device over a file that the fault server serves, which holds the
// first write of the blank's data until the test lets it go): the second
// break ends the process with one line that says no blank was made, and it
// removes the unfinished file, which nothing else would remove.
TEST(BlankSafety, ASecondBreakInAHeldFlushLeavesNothing) {
  if (geteuid() != 0) GTEST_SKIP() << "skipped: loop devices and mounts need root";
  E2E_REQUIRE_TOOL("mkfs.fat");
  E2E_REQUIRE_TOOL("mkfs.ext2");
  E2E_REQUIRE_TOOL("losetup");
  E2E_REQUIRE_TOOL("mount");
  E2E_REQUIRE_NBD();
  e2e::tempdir tmp;
  e2e::format(tmp / "source.img", 1440, "", "1234ABCD");
  // 4 KB blocks: the superblock and the group descriptors that a mount
  // writes lie in the first megabyte, the inode table and data after it.
  e2e::sh("truncate -s 64M " + quote(tmp / "fs.img") + " && mkfs.ext2 -q -b 4096 " +
          quote(tmp / "fs.img"));
  const std::string stall = tmp / "stall";
  e2e::nbdfile served(tmp / "fs.img", tmp / "fs", tmp / "fs.log",
                      {"stall-write=1048576-67108864", "stall=" + stall});
  ASSERT_TRUE(served.mounted()) << served.error();
  e2e::loopdev dev(tmp / "fs");
  if (dev.path().empty()) GTEST_SKIP() << "skipped: " << dev.why();
  const std::string mnt = tmp / "mnt";
  e2e::sh("mkdir " + quote(mnt));
  if (e2e::run({"mount", dev.path(), mnt}).status != 0) GTEST_SKIP() << "skipped: cannot mount ext2 here";
  // The held write is let go before the unmounts, whatever happens.
  struct unmount {
    std::string dir, stall;
    ~unmount() {
      ::unlink(stall.c_str());
      e2e::run({"umount", dir});
    }
  } unmounter{mnt, stall};

  const std::string blank = mnt + "/blank.img", err = tmp / "stderr";
  const pid_t pid = started({"--blank", blank, "--like", tmp / "source.img"}, err);
  ASSERT_GT(pid, 0);
  bool held = false;
  for (int i = 0; i < 1500 && !held; ++i) {
    held = std::filesystem::exists(stall);
    if (!held) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_TRUE(held) << "no write of the blank came";
  kill(pid, SIGINT);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  kill(pid, SIGINT);
  // The second break acts 2 seconds after the first; the held write is let
  // go after that, so that the process can end.
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));
  ::unlink(stall.c_str());
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFSIGNALED(status)) << status;
  EXPECT_EQ(WTERMSIG(status), SIGINT);
  EXPECT_EQ(e2e::readfile(err), "volclone: interrupted by SIGINT; no blank was made at " +
                                    quote(blank) +
                                    "; a second break ended it at once, with nothing more flushed\n");
  EXPECT_EQ(names(mnt), std::vector<std::string>{"lost+found"});
}

}  // namespace
