// The boot sector copied with /B onto a volume of another geometry: the
// destination keeps the layout fields of its own BPB (bytes 0Bh to 23h) and
// takes the rest from the source, so that fsck.fat finds it clean with the
// source's boot code and label, and a verify pass with /B agrees.
#include <gtest/gtest.h>

#include <ostream>

#include "e2e/volumes.h"
#include "e2e/harness.h"

namespace {

using e2e::quote;

constexpr size_t kLayoutStart = 0x0B, kLayoutEnd = 0x24;

struct bootcase {
  const char* name;
  unsigned dstkb;
  const char* dstopts;
};

// Both sides have 1 KB clusters; the source is a 1.44 MB floppy with 512-byte
// sectors, two to a cluster.
const bootcase kBoots[] = {
    {"Floppy144Onto288", 2880, "-s 2 -h 17"},
    {"HalfKilobyteOntoKilobyteSectors", 1600, "-S 1024 -s 1 -r 224"},
};

void PrintTo(const bootcase& c, std::ostream* os) { *os << c.name; }

e2e::result pass(const std::string& src, const std::string& dst, std::vector<std::string> opts) {
  std::vector<std::string> args = {"--drive", "A=" + src, "--drive", "B=" + dst, "A:", "B:", "/P"};
  args.insert(args.end(), opts.begin(), opts.end());
  return e2e::volclone(args);
}

class CopyBootSector : public testing::TestWithParam<bootcase> {};

TEST_P(CopyBootSector, DestinationKeepsItsLayoutFields) {
  E2E_REQUIRE_TOOL("mkfs.fat");
  E2E_REQUIRE_TOOL("fsck.fat");
  E2E_REQUIRE_TOOL("mcopy");
  E2E_REQUIRE_TOOL("fatlabel");
  const bootcase& c = GetParam();
  e2e::tempdir tmp;
  const std::string src = tmp / "source.img", dst = tmp / "dest.img";
  // A bootable floppy that can be told apart: its own OEM name and boot
  // message, label and drive number.
  e2e::writefile(tmp / "message", "VOLCLONE TEST BOOT CODE: not a system disk\r\n");
  e2e::format(src, 1440, "-s 2 -n SRCLABEL -D 0x00 -m " + quote(tmp / "message"),
                   "1234ABCD");
  std::string image = e2e::readfile(src);
  image.replace(3, 8, "VCTEST01");
  e2e::writefile(src, image);
  e2e::fillfragmented(src, tmp / "stage", 500000, 3);
  e2e::format(dst, c.dstkb, c.dstopts, "5678EF01");
  const std::string srcboot = e2e::readfile(src).substr(0, 512);
  const std::string original = e2e::readfile(src);
  const std::string blank = e2e::readfile(dst);
  const e2e::layout db = e2e::readlayout(blank);
  ASSERT_NE(blank.substr(kLayoutStart, kLayoutEnd - kLayoutStart),
            srcboot.substr(kLayoutStart, kLayoutEnd - kLayoutStart));

  e2e::result r = pass(src, dst, {"/B"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(e2e::readfile(src) == original) << "the source changed";

  // The source's sector with the destination's layout fields; a longer
  // destination sector ends in zero bytes.
  std::string want = srcboot;
  want.replace(kLayoutStart, kLayoutEnd - kLayoutStart,
               blank.substr(kLayoutStart, kLayoutEnd - kLayoutStart));
  want.resize(db.secsize, '\0');
  const std::string copy = e2e::readfile(dst);
  EXPECT_TRUE(copy.substr(0, db.secsize) == want);
  EXPECT_NE(copy.substr(0, 512).find("VOLCLONE TEST BOOT CODE"), std::string::npos);

  e2e::result fsck = e2e::run({"fsck.fat", "-n", dst});
  EXPECT_EQ(fsck.status, 0) << fsck.out << fsck.err;
  e2e::result label = e2e::run({"fatlabel", dst});
  EXPECT_EQ(label.out, "SRCLABEL\n") << label.err;
  e2e::extract(src, tmp / "from-source");
  e2e::extract(dst, tmp / "from-copy");
  e2e::result diff = e2e::run({"diff", "-r", tmp / "from-source", tmp / "from-copy"});
  EXPECT_EQ(diff.status, 0) << diff.out << diff.err;

  r = pass(src, dst, {"/V", "/B"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");

  // The boot code is the source's in verify mode too.
  std::string changed = copy;
  changed[0x100] ^= 0x01;
  e2e::writefile(dst, changed);
  r = pass(src, dst, {"/V", "/B"});
  EXPECT_EQ(r.status, 5);
  EXPECT_EQ(r.err, "照合先のブートセクタの照合に失敗しました\n");
}

INSTANTIATE_TEST_SUITE_P(Geometries, CopyBootSector, testing::ValuesIn(kBoots),
                         [](const testing::TestParamInfo<bootcase>& p) {
                           return std::string(p.param.name);
                         });

// With equal geometry the destination's boot sector becomes the source's
// byte for byte.
TEST(CopyBootSectorSameGeometry, ByteForByte) {
  E2E_REQUIRE_TOOL("mkfs.fat");
  e2e::tempdir tmp;
  const std::string src = tmp / "source.img", dst = tmp / "dest.img";
  e2e::format(src, 1440, "-n SRCLABEL", "1234ABCD");
  e2e::format(dst, 1440, "-n OTHER", "5678EF01");
  e2e::result r = pass(src, dst, {"/B"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(e2e::readfile(dst).substr(0, 512) == e2e::readfile(src).substr(0, 512));
}

}  // namespace
