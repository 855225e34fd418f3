// The images Japanese machines are kept in: D88 and NFD floppy images and
// PC-98 hard disks (raw, HDI, NHD) with their own partition table. The
// tests' own writer (containers.py) packs volumes made by mkfs.fat and
// filled by mtools, and unpacks them again for the judges; every byte that
// the destination volume does not own stays as it was.
#include <gtest/gtest.h>

#include <ostream>

#include "e2e/harness.h"
#include "e2e/platform_probe.h"
#include "e2e/volumes.h"

namespace {

using e2e::quote;

// Runs the tests' container writer with these arguments.
void writer(const std::string& args) {
  e2e::sh("python3 " + quote(e2e::sourcedir() + "/tests/e2e/containers.py") + " " + args);
}

struct floppy {
  const char* name;
  const char* mkfs;      // mkfs.fat options
  unsigned kb;
  const char* geometry;  // SECSIZE/SPT/HEADS for the writer
};

const floppy k2hd = {"2HD", "-S 1024 -s 1 -r 192 -f 2 -M 0xFE -g 2/8", 1232, "1024/8/2"};
const floppy k144 = {"144", "-g 2/18 -f 2 -r 224 -s 1 -M 0xF0", 1440, "512/18/2"};
const floppy k2dd = {"2DD", "-S 512 -s 2 -r 112 -f 2 -M 0xFB -g 2/8", 640, "512/8/2"};

// How a floppy is kept: the writer's format ("raw" for none), the extra
// arguments of its pack, the disk that the drive maps (0: the whole file)
// and the file's disks (several make a D88 file of several disks).
struct keeping {
  const char* format;
  const char* pack;
  unsigned disk;
  unsigned disks;
};

struct floppycase {
  const char* name;
  floppy vol;
  keeping src, dst;
};

const floppycase kFloppies[] = {
    {"D88InterleavedOntoNfd1", k2hd, {"d88", "--interleave 3", 0, 1}, {"nfd1", "", 0, 1}},
    {"D88InterleavedOntoRaw", k2hd, {"d88", "--interleave 3", 0, 1}, {"raw", "", 0, 1}},
    {"Nfd0OntoD88SecondDisk", k2hd, {"nfd0", "", 0, 1}, {"d88", "", 2, 2}},
    {"D88SecondDiskOntoNfd0", k2hd, {"d88", "--interleave 2", 2, 2}, {"nfd0", "", 0, 1}},
    {"Nfd1OntoD88", k144, {"nfd1", "--interleave 5", 0, 1}, {"d88", "", 0, 1}},
    {"RawOntoNfd0", k144, {"raw", "", 0, 1}, {"nfd0", "", 0, 1}},
    {"D88OntoNfd1", k2dd, {"d88", "--interleave 3", 0, 1}, {"nfd1", "--interleave 3", 0, 1}},
    {"Nfd0OntoRaw", k2dd, {"nfd0", "", 0, 1}, {"raw", "", 0, 1}},
    // Bytes after the disk that the header describes are no part of it.
    {"D88WithBytesAfterItOntoD88WithBytesAfterIt", k2dd, {"d88", "--trail 1000", 0, 1},
     {"d88", "--interleave 2 --trail 700", 0, 1}},
};

void PrintTo(const floppycase& c, std::ostream* os) { *os << c.name; }

// Packs raw (and, for a file of several disks, other volumes before it) as
// k into path; the drive's mapping of it.
std::string pack(const e2e::tempdir& tmp, const floppy& f, const keeping& k,
                 const std::string& raw, const std::string& path) {
  if (std::string(k.format) == "raw") {
    e2e::sh("cp " + quote(raw) + " " + quote(path));
    return path;
  }
  std::string raws;
  for (unsigned d = 1; d <= k.disks; ++d) {
    std::string vol = raw;
    if (d != (k.disk ? k.disk : 1)) {
      vol = tmp / ("other" + std::to_string(d) + ".img");
      e2e::format(vol, f.kb, f.mkfs, "0DD1500" + std::to_string(d));
    }
    raws += (raws.empty() ? "" : ",") + vol;
  }
  writer(std::string("pack ") + k.format + " " + quote(path) + " " + raws + " --geometry " +
         f.geometry + " " + k.pack);
  return k.disk ? path + "@@d" + std::to_string(k.disk) : path;
}

// The writer's reading of a kept floppy: the volume, or the file with the
// volume's bytes zeroed.
std::string readback(const e2e::tempdir& tmp, const floppy& f, const keeping& k,
                     const std::string& path, const char* what) {
  const std::string out = tmp / (std::string(what) + ".out");
  if (std::string(k.format) == "raw") return std::string(what) == "mask" ? "" : e2e::readfile(path);
  const std::string fmt = std::string(k.format) == "d88" ? "d88" : "nfd";
  writer(std::string(what) + " " + fmt + " " + quote(path) + " " + quote(out) + " --geometry " +
         f.geometry + " --disk " + std::to_string(k.disk ? k.disk : 1));
  return e2e::readfile(out);
}

class ImagesJapaneseFloppy : public testing::TestWithParam<floppycase> {};

TEST_P(ImagesJapaneseFloppy, CopyIsCleanAndNothingButTheVolumeChanges) {
  E2E_REQUIRE_TOOL("python3");
  E2E_REQUIRE_TOOL("mkfs.fat");
  E2E_REQUIRE_TOOL("fsck.fat");
  E2E_REQUIRE_TOOL("mcopy");
  const floppycase& c = GetParam();
  e2e::tempdir tmp;
  e2e::format(tmp / "staged.img", c.vol.kb, c.vol.mkfs, "1234ABCD");
  e2e::fillstaged(tmp / "staged.img", tmp / "stage", c.vol.kb * 1024 * 2 / 3);
  e2e::format(tmp / "blank.img", c.vol.kb, c.vol.mkfs, "5678EF01");
  const std::string src = tmp / "source.bin", dst = tmp / "dest.bin";
  const std::string a = pack(tmp, c.vol, c.src, tmp / "staged.img", src);
  const std::string b = pack(tmp, c.vol, c.dst, tmp / "blank.img", dst);
  const std::string srcbefore = e2e::readfile(src);
  const std::string maskbefore = readback(tmp, c.vol, c.dst, dst, "mask");
  const uint64_t dstsize = e2e::readfile(dst).size();

  e2e::copyandverify({"--drive", "A=" + a, "--drive", "B=" + b});

  EXPECT_TRUE(e2e::readfile(src) == srcbefore);
  EXPECT_EQ(e2e::readfile(dst).size(), dstsize);
  // Headers, sector records and the other disks are as they were.
  EXPECT_TRUE(readback(tmp, c.vol, c.dst, dst, "mask") == maskbefore);
  e2e::writefile(tmp / "dest-volume.img", readback(tmp, c.vol, c.dst, dst, "unpack"));
  e2e::judge(tmp / "dest-volume.img", tmp / "stage", tmp / "out");
}

INSTANTIATE_TEST_SUITE_P(Pairs, ImagesJapaneseFloppy, testing::ValuesIn(kFloppies),
                         [](const testing::TestParamInfo<floppycase>& i) { return i.param.name; });

// PC-98 hard disks of 8 heads and 17 sectors a track (a cylinder of 68 KB),
// each with two FAT16 partitions from cylinder 1 on.
constexpr const char* kChs = "--chs 400/8/17";

struct diskcase {
  const char* name;
  const char* src;  // writer format: raw, hdi or nhd
  unsigned srcpart;
  const char* dst;
  unsigned dstpart;
};

const diskcase kDisks[] = {
    {"HdiOntoNhdSecondPartition", "hdi", 1, "nhd", 2},
    {"NhdSecondOntoHdiFirst", "nhd", 2, "hdi", 1},
    {"RawWithGeometryOntoHdi", "raw", 1, "hdi", 2},
};

void PrintTo(const diskcase& c, std::ostream* os) { *os << c.name; }

class ImagesJapaneseDisk : public testing::TestWithParam<diskcase> {};

TEST_P(ImagesJapaneseDisk, CopyIsCleanAndNothingOutsideThePartitionChanges) {
  E2E_REQUIRE_TOOL("python3");
  E2E_REQUIRE_TOOL("mkfs.fat");
  E2E_REQUIRE_TOOL("fsck.fat");
  E2E_REQUIRE_TOOL("mcopy");
  const diskcase& c = GetParam();
  e2e::tempdir tmp;
  // 150 and 140 cylinders on the source; 170 and 160 on the destination.
  e2e::format(tmp / "s1.img", 150 * 68, "-F 16 -s 4 -r 512", "11110001");
  e2e::format(tmp / "s2.img", 140 * 68, "-F 16 -s 4 -r 512", "11110002");
  e2e::format(tmp / "d1.img", 170 * 68, "-F 16 -s 4 -r 512 -f 1", "22220001");
  e2e::format(tmp / "d2.img", 160 * 68, "-F 16 -s 4 -r 1024", "22220002");
  const std::string srcvol = tmp / (c.srcpart == 1 ? "s1.img" : "s2.img");
  e2e::fillstaged(srcvol, tmp / "stage", 5u << 20);
  const std::string src = tmp / "source.bin", dst = tmp / "dest.bin";
  writer(std::string("hd ") + c.src + " " + quote(src) + " " + kChs + " " + quote(tmp / "s1.img") +
         ":A1:MS-DOS " + quote(tmp / "s2.img") + ":A1:DATA");
  writer(std::string("hd ") + c.dst + " " + quote(dst) + " " + kChs + " " + quote(tmp / "d1.img") +
         ":A1 " + quote(tmp / "d2.img") + ":91:SMALL");
  const std::string srcbefore = e2e::readfile(src);
  writer("hdmask " + quote(dst) + " " + quote(tmp / "mask-before") + " " +
         std::to_string(c.dstpart));

  std::vector<std::string> drives = {
      "--drive", "A=" + src + "@@p" + std::to_string(c.srcpart),
      "--drive", "B=" + dst + "@@p" + std::to_string(c.dstpart)};
  if (std::string(c.src) == "raw") drives.insert(drives.end(), {"--geometry", "A=8/17"});
  e2e::copyandverify(drives);

  EXPECT_TRUE(e2e::readfile(src) == srcbefore);
  writer("hdmask " + quote(dst) + " " + quote(tmp / "mask-after") + " " +
         std::to_string(c.dstpart));
  EXPECT_TRUE(e2e::readfile(tmp / "mask-after") == e2e::readfile(tmp / "mask-before"));
  writer("part " + quote(dst) + " " + quote(tmp / "dest-volume.img") + " " +
         std::to_string(c.dstpart));
  e2e::judge(tmp / "dest-volume.img", tmp / "stage", tmp / "out");
}

INSTANTIATE_TEST_SUITE_P(Pairs, ImagesJapaneseDisk, testing::ValuesIn(kDisks),
                         [](const testing::TestParamInfo<diskcase>& i) { return i.param.name; });

// A boot sector whose record is marked deleted or with an error status is
// the volume's BPB only under --read-marked: without it the parameter
// request fails with a line that names the record and the option, and
// nothing is written; with it the volume is copied.
TEST(ImagesJapanese, MarkedBootSectorIsReadOnlyUnderReadMarked) {
  E2E_REQUIRE_TOOL("python3");
  E2E_REQUIRE_TOOL("mkfs.fat");
  E2E_REQUIRE_TOOL("fsck.fat");
  E2E_REQUIRE_TOOL("mcopy");
  e2e::tempdir tmp;
  e2e::format(tmp / "staged.img", k2hd.kb, k2hd.mkfs, "1234ABCD");
  e2e::fillstaged(tmp / "staged.img", tmp / "stage", k2hd.kb * 1024 / 2);
  e2e::format(tmp / "blank.img", k2hd.kb, k2hd.mkfs, "5678EF01");
  const std::string blank = e2e::readfile(tmp / "blank.img");
  const struct {
    const char* fault;
    const char* mark;
  } cases[] = {{"deleted:0:1", "is marked deleted"}, {"status:0:1:B0", "has the error status B0h"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fault);
    const std::string src = tmp / "source.d88", dst = tmp / "dest.img";
    writer("pack d88 " + quote(src) + " " + quote(tmp / "staged.img") + " --geometry " +
           k2hd.geometry + " --fault " + c.fault);
    e2e::writefile(dst, blank);
    const std::vector<std::string> drives = {"--drive", "A=" + src, "--drive", "B=" + dst};
    std::vector<std::string> args = drives;
    for (const char* a : {"A:", "B:", "/P"}) args.push_back(a);
    e2e::result r = e2e::volclone(args);
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("volclone: drive A: ('" + src + "'): D88 image, 2HD, 154 tracks: the "
                         "boot sector's record (track 0: cylinder 0, head 0, sector 1) " +
                         c.mark + "; it is read as the BPB only under --read-marked\n"),
              std::string::npos)
        << r.err;
    EXPECT_TRUE(e2e::readfile(dst) == blank);

    std::vector<std::string> marked = drives;
    marked.push_back("--read-marked");
    e2e::copyandverify(marked);
    e2e::judge(dst, tmp / "stage", tmp / "out");
  }
}

// Malformed containers: each gives its diagnostic and a failed parameter
// request or transfer, and nothing of the file is written. Logical sector
// 10 of a 2HD volume is track 1 (cylinder 0, head 1), sector 3.
TEST(ImagesJapanese, MalformedContainersAreRefused) {
  E2E_REQUIRE_TOOL("python3");
  E2E_REQUIRE_TOOL("mkfs.fat");
  e2e::tempdir tmp;
  e2e::format(tmp / "vol.img", k2hd.kb, k2hd.mkfs, "0BAD0001");
  e2e::format(tmp / "p.img", 150 * 68, "-F 16 -s 4 -r 512", "0BAD0002");
  const std::string ls10 = "logical sector 10 (track 1: cylinder 0, head 1, sector 3)";
  struct bad {
    const char* name;
    const char* make;   // the writer's command, with VOL and OUT
    const char* cut;    // truncate to this size ("" for none)
    const char* host;   // a host option ("" for none)
    const char* place;  // what follows the path
    bool dpb;           // the parameter request succeeds
    bool read;          // a read of sector 10 succeeds
    std::string says;
  };
  const std::string pk = "pack d88 OUT VOL --geometry 1024/8/2 ";
  const std::string pn0 = "pack nfd0 OUT VOL --geometry 1024/8/2 ";
  const std::string pn1 = "pack nfd1 OUT VOL --geometry 1024/8/2 ";
  const std::string hd = "hd hdi OUT --chs 400/8/17 ";
  const bad cases[] = {
      {"no record", "--fault drop:1:3", "", "", "", true, false,
       ls10 + " has no record in the D88 image"},
      {"size", "--fault size:1:3:512", "", "", "", true, false,
       ls10 + " has a record of 512 bytes in the D88 image, not 1024 as the volume's sectors"},
      {"duplicate", "--fault dup:1:3", "", "", "", true, false,
       ls10 + " has more than one record in its track in the D88 image"},
      {"deleted", "--fault deleted:1:3", "", "", "", true, false,
       ls10 + " is marked deleted in the D88 image; it is read only under --read-marked"},
      {"deleted, read-marked", "--fault deleted:1:3", "", "--read-marked", "", true, true,
       ls10 + " is marked deleted in the D88 image; a marked record is never written"},
      {"error status", "--fault status:1:3:B0", "", "", "", true, false,
       ls10 + " has the error status B0h in the D88 image"},
      {"write-protected", "--protect", "", "", "", true, true,
       "the D88 image is write-protected (the flag at byte 1Ah of its header is 10h); not "
       "written"},
      {"track past the end", "--fault trackoff:5:0:99999999", "", "", "", false, false,
       "D88 image, 2HD, 154 tracks: track 5's offset 99999999 is past the end of the disk"},
      {"record past the end", "--fault trackoff:153:0:1281960", "", "", "", false, false,
       "track 153: sector record 1 at byte 1281960 runs past the end of the disk"},
      {"table that loops", "--fault loop:3:0", "", "", "", false, false,
       "D88 image, 2HD, 154 tracks: tracks 0 and 3 overlap at byte 688 (a track table that "
       "loops"},
      {"cut short", "", "100000", "", "", false, false,
       "D88 image, 2HD: its header gives a disk of 1281968 bytes, past the end of the image "
       "(100000 bytes): the image is cut short"},
      {"no such disk", "", "", "", "@@d2", false, false,
       "disk 2 asked for, but the D88 image holds 1 disk"},
      {"bytes after the disk", "--fault trackoff:5:0:99999999", "1282968", "", "", false, false,
       "D88 image, 2HD, 154 tracks: track 5's offset 99999999 is past the end of the disk "
       "(1281968 bytes); its header gives a disk of 1281968 bytes, and the image holds 1282968 "
       "bytes"},
      {"boot sector deleted", "--fault deleted:0:1", "", "", "", false, false,
       "D88 image, 2HD, 154 tracks: the boot sector's record (track 0: cylinder 0, head 0, "
       "sector 1) is marked deleted; it is read as the BPB only under --read-marked"},
      {"boot sector error status", "--fault status:0:1:B0", "", "", "", false, false,
       "D88 image, 2HD, 154 tracks: the boot sector's record (track 0: cylinder 0, head 0, "
       "sector 1) has the error status B0h; it is read as the BPB only under --read-marked"},
      {"NFD r0 no record", "N0 --fault drop:1:3", "", "", "", true, false,
       ls10 + " has no record in the NFD image"},
      {"NFD r0 sector size", "N0 --fault n:1:3:2", "", "", "", true, false,
       ls10 + " has a record of 512 bytes in the NFD image"},
      {"NFD r0 cut short", "N0", "70000", "", "", false, false,
       "NFD image (revision 0), 154 tracks: the sectors' data runs to byte 1329680, past the "
       "end of the image (70000 bytes)"},
      {"NFD r0 header cut short", "N0", "300", "", "", false, false,
       "NFD image (revision 0): its header size (68112 bytes) is not inside the file (300 "
       "bytes)"},
      {"NFD r1 deleted", "N1 --fault deleted:1:3", "", "", "", true, false,
       ls10 + " is marked deleted in the NFD image"},
      {"NFD r1 boot sector deleted", "N1 --fault deleted:0:1", "", "", "", false, false,
       "NFD image (revision 1), 154 tracks: the boot sector's record (track 0: cylinder 0, head "
       "0, sector 1) is marked deleted; it is read as the BPB only under --read-marked"},
      {"NFD r1 table that loops", "N1 --fault loop:2:0", "", "", "", false, false,
       "NFD image (revision 1): two track tables overlap at byte 960"},
      {"NFD r1 write-protected", "N1 --protect", "", "", "", true, true,
       "the NFD image is write-protected (the flag at byte 114h of its header is 01h); not "
       "written"},
      {"PC-98 FAT32", "HD P:E1", "", "", "@@p1", false, false,
       "an Anex86 HDI image: partition 1 ('MS-DOS') is of system E1h (FAT32), not FAT12 or "
       "FAT16"},
      {"PC-98 empty", "HD P:A1", "", "", "@@p2", false, false,
       "an Anex86 HDI image: partition 2 of the PC-98 partition table is empty"},
      {"PC-98 past the end", "HD P:A1", "5000000", "", "@@p1", false, false,
       "an Anex86 HDI image: partition 1 ('MS-DOS') (cylinders 1 to 150, sectors 136 to 20535) "
       "runs past the end of the disk in an Anex86 HDI image"},
  };
  for (const bad& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string out = tmp / "bad.bin";
    std::string make = c.make;
    std::string cmd = make.rfind("HD ", 0) == 0   ? hd + make.substr(3)
                      : make.rfind("N0", 0) == 0 ? pn0 + make.substr(2)
                      : make.rfind("N1", 0) == 0 ? pn1 + make.substr(2)
                                                 : pk + make;
    auto put = [&](const std::string& from, const std::string& to) {
      for (size_t at; (at = cmd.find(from)) != std::string::npos;) cmd.replace(at, from.size(), to);
    };
    put("OUT", quote(out));
    put("VOL", quote(tmp / "vol.img"));
    put("P:", quote(tmp / "p.img") + ":");
    writer(cmd);
    if (*c.cut) e2e::sh("truncate -s " + std::string(c.cut) + " " + quote(out));
    const std::string before = e2e::readfile(out);
    std::vector<std::string> args = {"--drive", "A=" + out + c.place};
    if (*c.host) args.push_back(c.host);
    for (const char* a : {"dpb", "A", "read", "A", "10", "1", "write", "A", "10", "1", "5A"})
      args.push_back(a);
    e2e::result r = e2e::probe(args);
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    EXPECT_EQ(r.out.find("dpb A: failed") == std::string::npos, c.dpb) << r.out;
    if (c.dpb) {
      EXPECT_EQ(r.out.find("read A: 10 1 ok") != std::string::npos, c.read) << r.out;
      EXPECT_EQ(r.out.find("write A: 10 1 ok"), std::string::npos) << r.out;
    }
    EXPECT_TRUE(e2e::readfile(out) == before);
  }
}

}  // namespace
