// PC-98 2HD floppies: raw HDM images (1024-byte sectors) and Anex86 FDI
// images, whose volume follows a header. The geometry that DOS's DPB
// carries, and copies between them, judged on the volumes taken out.
#include <gtest/gtest.h>

#include <ostream>

#include "e2e/harness.h"
#include "e2e/platform_probe.h"
#include "e2e/volumes.h"

namespace {

using e2e::quote;
using e2e::slice;

// 77 cylinders of 2 sides and 8 sectors make the 1232 sectors of 1024 bytes.
constexpr uint32_t kVolumeBytes = 1232 * 1024;

// A formatted 2HD volume: 1232 sectors of 1024 bytes, one a cluster, two
// FATs, 192 root entries, media byte FEh.
std::string format2hd(const e2e::tempdir& tmp, const std::string& volid) {
  const std::string vol = tmp / ("format-" + volid + ".hdm");
  e2e::format(vol, 1232, "-S 1024 -s 1 -r 192 -f 2 -M 0xFE", volid);
  std::string bytes = e2e::readfile(vol);
  // Only the bytes are handed on, so the caller can write them raw or behind a header under a name
  // of its own.
  e2e::sh("rm " + quote(vol));
  return bytes;
}

TEST(ImagesFloppy, Geometry2hd) {
  E2E_REQUIRE_TOOL("mkfs.fat");
  e2e::tempdir tmp;
  const std::string volume = format2hd(tmp, "12D00001");
  ASSERT_EQ(volume.size(), kVolumeBytes);
  e2e::writefile(tmp / "disk.hdm", volume);
  e2e::writefile(tmp / "disk.fdi", e2e::fdi(volume));
  // The numbers follow from the format: 1 reserved sector and 2 FATs of 2 put the root at 5; 192
  // entries of 32 bytes fill 6 sectors, so data starts at 11; the 1221 clusters left, numbered
  // from 2, end at 1222.
  const std::string expect =
      "drive=0 secsize=1024 clumask=0 shift=0 ressec=1 fats=2 rootents=192 firstdata=11 "
      "maxclu=1222 fatsec=2 rootsec=5 media=FE\n";
  // One volume reached four ways, raw, by its header and by an explicit offset in two spellings,
  // must give the same line.
  for (const char* name : {"disk.hdm", "disk.fdi", "disk.fdi@@4096", "disk.fdi@@4K"}) {
    SCOPED_TRACE(name);
    e2e::result r = e2e::probe({"--drive", std::string("A=") + tmp.path() + "/" + name, "dpb", "A"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, "dpb A: " + expect);
  }
}

enum class kind { hdm, fdi };

struct floppycase {
  const char* name;
  kind src, dst;
};

// Each pairing of the two kinds. The names become part of the test names, so they must be unique
// and free of spaces and punctuation.
const floppycase kFloppies[] = {
    {"HdmOntoHdm", kind::hdm, kind::hdm},
    {"FdiOntoFdi", kind::fdi, kind::fdi},
    {"FdiOntoHdm", kind::fdi, kind::hdm},
    {"HdmOntoFdi", kind::hdm, kind::fdi},
};

// GoogleTest finds this by its name and argument types and prints the case name instead of raw
// bytes.
void PrintTo(const floppycase& c, std::ostream* os) { *os << c.name; }

class ImagesFloppy : public testing::TestWithParam<floppycase> {};

TEST_P(ImagesFloppy, CopyIsCleanAndTheHeaderStays) {
  E2E_REQUIRE_TOOL("mkfs.fat");
  E2E_REQUIRE_TOOL("fsck.fat");
  E2E_REQUIRE_TOOL("mcopy");
  const floppycase& c = GetParam();
  e2e::tempdir tmp;
  auto wrap = [](kind k, const std::string& volume) {
    return k == kind::fdi ? e2e::fdi(volume) : volume;
  };
  // Where the volume begins inside its container, matching what wrap puts in front of it.
  auto start = [](kind k) -> uint64_t { return k == kind::fdi ? 4096 : 0; };
  const std::string src = tmp / (c.src == kind::fdi ? "source.fdi" : "source.hdm");
  const std::string dst = tmp / (c.dst == kind::fdi ? "dest.fdi" : "dest.hdm");
  e2e::writefile(tmp / "staged.hdm", format2hd(tmp, "1234ABCD"));
  // The files go into the bare volume before any wrapping, so mtools needs no offset here.
  e2e::fillstaged(tmp / "staged.hdm", tmp / "stage", 900000);
  e2e::writefile(src, wrap(c.src, e2e::readfile(tmp / "staged.hdm")));
  // The destination has a volume id of its own, so a boot sector copied over from the source would
  // show in the comparison below.
  e2e::writefile(dst, wrap(c.dst, format2hd(tmp, "5678EF01")));
  const std::string srcbefore = e2e::readfile(src), dstbefore = e2e::readfile(dst);

  e2e::copyandverify({"--drive", "A=" + src, "--drive", "B=" + dst});

  EXPECT_TRUE(e2e::readfile(src) == srcbefore);
  const std::string after = e2e::readfile(dst);
  // Stops here on a changed size, since the slices below count on the old length.
  ASSERT_EQ(after.size(), dstbefore.size());
  const uint64_t from = start(c.dst);
  // For an FDI destination this covers 5120 bytes, for a raw one the first 1024.
  EXPECT_TRUE(slice(after, 0, from + 1024) == slice(dstbefore, 0, from + 1024));  // header, boot sector
  const std::string volume = tmp / "dest-volume.hdm";
  // The volume is cut out so that the judges find its boot sector at byte 0.
  e2e::writefile(volume, slice(after, from, kVolumeBytes));
  e2e::judge(volume, tmp / "stage", tmp / "out");
}

INSTANTIATE_TEST_SUITE_P(Pairs, ImagesFloppy, testing::ValuesIn(kFloppies),
                         [](const testing::TestParamInfo<floppycase>& i) { return i.param.name; });

}  // namespace
