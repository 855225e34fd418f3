// Mappings that cannot be served: bad offsets and partition numbers stop the
// program at start-up; partitions of the wrong kind, broken partition tables,
// FDI headers that lead nowhere and broken floppy containers fail the
// drive's parameter request, each with a line that says
// what is there.
#include <gtest/gtest.h>

#include "e2e/harness.h"
#include "e2e/platform_probe.h"
#include "e2e/volumes.h"

namespace {

using e2e::quote;

// Builds a set of small disk and floppy images, nearly each with one defect, and checks how the
// program refuses a mapping of them. SetUp makes the images anew for each test, since gtest
// creates a new fixture object per test, and table() writes the partitioned ones. The tests put a
// bad mapping on drive A and a well-formed floppy on drive B, so that a refusal can be laid to
// drive A. Exit status 1 marks a mapping refused at start-up, and 2 one that fails later, when the
// drive's parameters are requested.
class ImagesRefused : public testing::Test {
 protected:
  void SetUp() override {
    if (!e2e::have("sfdisk") || !e2e::have("mkfs.fat"))
      GTEST_SKIP() << "skipped: sfdisk or mkfs.fat is not installed";
    // 10 MB: partition 1 FAT16 from 1 MB, 2 Linux, 3 empty, 4 extended.
    table("disk.img",
          "start=2048, size=8192, type=6\\nstart=10240, size=4096, type=83\\n"
          "start=14336, size=2048, type=5\\n");
    e2e::sh("mkfs.fat -F 16 -s 1 --invariant --offset 2048 " + quote(dir / "disk.img") +
            " 4096 >/dev/null 2>&1");
    table("fat32.img", "start=2048, size=16384, type=c\\n");
    // The table must be written while the file still has its full 10 MB; cutting it to 5 MB
    // afterwards leaves 10240 sectors under a partition whose last sector is 2048 + 16384 - 1 =
    // 18431.
    table("cut.img", "start=2048, size=16384, type=e\\n");
    e2e::sh("truncate -s 5M " + quote(dir / "cut.img"));
    e2e::writefile(dir / "pattern.img", e2e::diskpattern(1 << 20));
    e2e::sh("mkfs.fat -S 1024 -s 1 -r 192 -M 0xFE --invariant -C " + quote(dir / "good.hdm") +
            " 1232 >/dev/null");
    const std::string floppy = e2e::readfile(dir / "good.hdm");
    e2e::writefile(dir / "dest.hdm", floppy);
    e2e::writefile(dir / "good.fdi", e2e::fdi(floppy));
    std::string far = e2e::fdi(floppy);
    // Overwrites the header size with 16777216, far beyond the file's 4096 + 1261568 = 1265664
    // bytes.
    e2e::put32(far, 0x08, 1u << 24);
    e2e::writefile(dir / "far.fdi", far);
    // The header stays valid here and only the floppy behind it is zeroed, so the failure comes
    // from the missing BPB, not from the container.
    e2e::writefile(dir / "blank.fdi", e2e::fdi(std::string(floppy.size(), '\0')));

    // One disk header of 0x2B0 bytes, then 77 cylinders of 2 heads with 8 sectors of 1024 bytes,
    // each behind a 16-byte sector header: 1281968 bytes.
    std::string d88(0x2B0 + 77 * 2 * (8 * (16 + 1024)), '\0');
    d88.replace(0, 9, "GAME DISK");
    d88[0x1B] = 0x20;  // 2HD
    e2e::put32(d88, 0x1C, uint32_t(d88.size()));
    // Only the first track gets an offset, and it leads to zeros, hence "1 track" and "0 sectors"
    // in the expected message.
    e2e::put32(d88, 0x20, 0x2B0);
    e2e::writefile(dir / "game.d88", d88);
    std::string nfd(0x10000 + floppy.size(), '\0');
    // The explicit length keeps the two NULs that end the 16-byte signature; all that follows is
    // zero, the header size included.
    nfd.replace(0, 16, std::string("T98FDDIMAGE.R0\0\0", 16));
    e2e::writefile(dir / "game.nfd", nfd);
  }

  // The partitions text lands inside a single-quoted printf format, so its line ends are written
  // \\n in C++ for printf to expand, and it must hold no quote or percent sign.
  void table(const std::string& name, const std::string& partitions) {
    e2e::sh("truncate -s 10M " + quote(dir / name) + " && printf 'label: dos\\n" + partitions +
            "' | sfdisk -q --no-reread --no-tell-kernel " + quote(dir / name));
  }

  e2e::tempdir dir;
};

TEST_F(ImagesRefused, AtStartUp) {
  struct bad {
    const char* mapping;
    const char* says;
  };
  // These fail on the text of the mapping or on the file's size alone. An offset equal to the
  // size, 10 MB here, already counts as past the end. The ranges for @@p and @@d are checked
  // before the kind of image matters: @@d0 is refused here, while @@d1 on the same file gets as
  // far as the parameter request.
  const bad cases[] = {
      {"disk.img@@", "nothing after '@@'"},
      {"disk.img@@abc", "offset 'abc' is not a number"},
      {"disk.img@@12q", "offset '12q' has an unknown suffix 'q'"},
      {"disk.img@@1.5M", "offset '1.5M' has an unknown suffix '.5M'"},
      {"disk.img@@p0", "partition 0 is none of the partitions 1 to 16"},
      {"disk.img@@p17", "partition 17 is none of the partitions 1 to 16"},
      {"disk.img@@d0", "disk 0 is none of the disks 1 to 255 of a D88 file"},
      {"disk.img@@pp", "'pp' is neither a byte offset"},
      {"disk.img@@10M", "offset 10485760 is past the end of the image (10485760 bytes)"},
      {"disk.img@@99999999999999999999", "is too large"},
  };
  for (const bad& c : cases) {
    SCOPED_TRACE(c.mapping);
    e2e::result r = e2e::volclone({"--drive", "A=" + dir / c.mapping, "--drive",
                                   "B=" + dir / "dest.hdm", "A:", "B:", "/P"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(e2e::oneline(r.err, "volclone: ")) << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
  }
}

TEST_F(ImagesRefused, AtTheParameterRequest) {
  struct bad {
    const char* mapping;
    // Differs from mapping where an offset has a suffix, as the program prints offsets in bytes:
    // @@1K is named @@1024.
    const char* named;  // the mapping as the diagnostic names it
    const char* says;
  };
  // In disk.img the third table entry is the extended partition and the fourth slot is never
  // filled, which is what @@p3 and @@p4 expect. @@p5 passes the start-up range of 1 to 16 and
  // fails only once the image turns out to have a master boot record.
  const bad cases[] = {
      {"disk.img@@p2", "disk.img@@p2", "partition 2 is of type 83h (Linux), not FAT12 or FAT16"},
      {"disk.img@@p3", "disk.img@@p3",
       "partition 3 is an extended partition (type 05h (extended)), which holds logical "
       "partitions; only the primary partitions 1 to 4 can be mapped"},
      {"disk.img@@p4", "disk.img@@p4", "partition 4 is empty (type 00h)"},
      {"fat32.img@@p1", "fat32.img@@p1", "partition 1 is of type 0Ch (FAT32, LBA), not FAT12 or FAT16"},
      {"cut.img@@p1", "cut.img@@p1",
       "partition 1 (sectors 2048 to 18431) runs past the end of the image (10240 sectors of 512 "
       "bytes)"},
      {"pattern.img@@p1", "pattern.img@@p1",
       "no master boot record: sector 0 does not end in the signature 55h AAh"},
      {"good.hdm@@p1", "good.hdm@@p1",
       "partition 1 is empty (type 00h); sector 0 holds a FAT volume itself: map the file without "
       "@@p1"},
      {"disk.img", "disk.img",
       "a master boot record (partition table), not a FAT volume; its partition 1 is of type 06h "
       "(FAT16): map it as PATH@@p1"},
      {"disk.img@@1K", "disk.img@@1024", "at offset 1024: no valid BPB: "},
      {"good.fdi@@0", "good.fdi@@0",
       "; the file is an Anex86 FDI image whose volume starts at byte 4096 (map it without @@0)"},
      {"far.fdi", "far.fdi",
       "an Anex86 FDI image whose header size (16777216 bytes) is not inside the file (1265664 "
       "bytes)"},
      {"blank.fdi", "blank.fdi", "an Anex86 FDI image; after its 4096-byte header: no valid BPB: "},
      {"disk.img@@p5", "disk.img@@p5",
       "partition 5 is not one of the primary partitions 1 to 4 of a master boot record"},
      {"disk.img@@d1", "disk.img@@d1", "@@d1 selects a disk of a D88 image, and the image is none"},
      {"game.d88", "game.d88", "D88 image, 2HD, 1 track: track 0 claims 0 sectors (at most 255)"},
      {"game.nfd", "game.nfd",
       "NFD image (revision 0): its header size (0 bytes) is not inside the file"},
  };
  for (const bad& c : cases) {
    SCOPED_TRACE(c.mapping);
    e2e::result r = e2e::volclone({"--drive", "A=" + dir / c.mapping, "--drive", "B=" + dir / "dest.hdm",
                                   "A:", "B:", "/P"});
    EXPECT_EQ(r.status, 2) << r.err;
    const std::string line = "volclone: drive A: ('" + dir / c.named + "'): ";
    const size_t at = r.err.find(line);
    // Must be an ASSERT: with at equal to npos, the substr below would throw.
    ASSERT_NE(at, std::string::npos) << r.err;
    // Cuts out drive A's line alone, so text on another line of the output cannot satisfy the
    // check.
    const std::string said = r.err.substr(at, r.err.find('\n', at) - at);
    EXPECT_NE(said.find(c.says), std::string::npos) << said;
  }
  // Two places in one file whose volumes overlap: refused at start-up.
  e2e::result r = e2e::volclone({"--drive", "A=" + dir / "disk.img@@p1", "--drive",
                                 "B=" + dir / "disk.img@@1M", "A:", "B:", "/P"});
  // Partition 1 starts at 2048 * 512 = 1048576, the same place as @@1M, and its 8192 sectors end
  // at byte 5242879. The overlap is found before any parameter request, hence status 1 and not 2.
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "volclone: drives A: and B: overlap: bytes 1048576 to 5242879 of one backing "
                   "object are in both (" + quote(dir / "disk.img@@p1") + "; " +
                   quote(dir / "disk.img@@1048576") + ")\n");
}

}  // namespace
