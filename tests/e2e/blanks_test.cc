// The blank destinations that the README gives for the common sources: each
// made by its mkfs.fat command takes a copy of a source that mkfs.fat made
// with its defaults, and a blank of another cluster size is refused.
#include <gtest/gtest.h>

#include "e2e/harness.h"
#include "e2e/volumes.h"

namespace {

struct blankcase {
  unsigned srckb;
  const char* srcopts;  // mkfs.fat options of the source
  unsigned dstkb;
  const char* dstopts;  // the README's options for the blank
};

TEST(Blanks, TheReadmesBlanksTakeACopy) {
  E2E_REQUIRE_TOOL("mkfs.fat");
  E2E_REQUIRE_TOOL("mcopy");
  E2E_REQUIRE_TOOL("fsck.fat");
  const blankcase cases[] = {
      {360, "", 360, ""},   {360, "", 720, ""},   {720, "", 720, ""},
      {1200, "", 1200, ""}, {1200, "", 1440, ""}, {1440, "", 1440, ""},
      {2880, "", 2880, ""}, {32768, "-F 16", 32768, "-F 16 -s 4"},
      {16384, "-F 16", 32768, "-F 16 -s 4"},
      // The PC-98 rows: sources as the PC-98's formatter lays them out.
      {640, "-S 512 -s 2 -r 112 -f 2 -M 0xFB -g 2/8", 640, "-S 512 -s 2 -r 112 -M 0xFB -g 2/8"},
      {1232, "-S 1024 -s 1 -r 192 -f 2 -M 0xFE -g 2/8", 1232, "-S 1024 -s 1 -r 192 -M 0xFE -g 2/8"},
  };
  for (const blankcase& c : cases) {
    SCOPED_TRACE(std::to_string(c.srckb) + " KB onto " + std::to_string(c.dstkb) + " KB " +
                 c.dstopts);
    e2e::tempdir tmp;
    const std::string src = tmp / "source.img", dst = tmp / "blank.img";
    e2e::format(src, c.srckb, c.srcopts, "1234ABCD");
    e2e::fillfew(src, tmp / "stage", 1);
    e2e::format(dst, c.dstkb, c.dstopts, "5678EF01");
    e2e::copyandverify({"--drive", "A=" + src, "--drive", "B=" + dst});
    const e2e::result fsck = e2e::run({"fsck.fat", "-n", dst});
    EXPECT_EQ(fsck.status, 0) << fsck.out << fsck.err;
  }
}

TEST(Blanks, AnotherClusterSizeIsRefused) {
  E2E_REQUIRE_TOOL("mkfs.fat");
  e2e::tempdir tmp;
  const std::string src = tmp / "source.img", dst = tmp / "blank.img";
  e2e::format(src, 1440, "", "1234ABCD");
  e2e::format(dst, 2880, "", "5678EF01");
  const e2e::result r =
      e2e::volclone({"--lang", "en", "--drive", "A=" + src, "--drive", "B=" + dst, "A:", "B:", "/P"});
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.err,
            "Cannot copy: the cluster sizes differ\n"
            "Copy source 512 bytes, copy destination 1024 bytes\n");
}

}  // namespace
