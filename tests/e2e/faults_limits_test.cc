// Limits of the host: a file-size limit below the destination's size, an
// address space too small for the program's buffers, and a destination cut
// short by another program while it is copied. Each ends with an English
// line and a status that is not 0, and the source keeps every byte.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "e2e/dialogue.h"
#include "e2e/harness.h"
#include "e2e/volumes.h"

namespace {

struct limitcase {
  const char* name;
  const char* prefix;  // the command that runs the program under the limit
  const char* says;    // on standard error; null: either a clean copy or a line
};

const limitcase kLimits[] = {
    // 1.44 MB of destination, 20 KB allowed: the first write beyond fails.
    {"FileSizeLimit", "prlimit --fsize=20480", "File too large (the file-size limit is 20480 bytes)"},
    // Address spaces that leave too little for the machine's memory, or for
    // the drives' buffers, or enough for the copy (the points move with the
    // build; each outcome is one of those).
    {"AddressSpace4_5M", "prlimit --as=4718592", nullptr},
    {"AddressSpace5_25M", "prlimit --as=5505024", nullptr},
    {"AddressSpace8M", "prlimit --as=8388608", nullptr},
};

void PrintTo(const limitcase& c, std::ostream* os) { *os << c.name; }

class Limit : public testing::TestWithParam<limitcase> {};

TEST_P(Limit, LimitIsReportedNeverSilent) {
  E2E_REQUIRE_VOLUME_TOOLS();
  const limitcase& c = GetParam();
#if defined(__SANITIZE_ADDRESS__)
  // The sanitizer's shadow memory alone is larger than any such limit.
  if (std::string(c.prefix).find("--as=") != std::string::npos)
    GTEST_SKIP() << "skipped: an address-space limit cannot be applied under AddressSanitizer";
#endif
  e2e::tempdir tmp;
  e2e::pair(tmp / "src.img", tmp / "dst.img", tmp / "stage", 6);
  const std::string src = e2e::readfile(tmp / "src.img"), dst = e2e::readfile(tmp / "dst.img");
  e2e::result r = e2e::run({"sh", "-c",
                            std::string("exec ") + c.prefix + " " + VOLCLONE_BIN + " --drive A=" +
                                tmp / "src.img" + " --drive B=" + tmp / "dst.img" + " A: B: /P"});
  EXPECT_LT(r.status, 128) << "killed by a signal: " << r.err;
  EXPECT_EQ(r.err.find("terminate called"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("bad_alloc"), std::string::npos) << r.err;
  if (c.says) {
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
  } else if (r.status == 0) {
    EXPECT_EQ(r.err, "");
    EXPECT_NE(r.out.find("コピーは終了しました"), std::string::npos) << r.out;
  } else {
    EXPECT_NE(r.err.find("volclone: "), std::string::npos) << "no English line: " << r.err;
    // Refused before the pass (1) or at the measure (2): nothing was written.
    if (r.status == 1 || r.status == 2) {
      EXPECT_TRUE(e2e::readfile(tmp / "dst.img") == dst) << "the destination changed";
    }
  }
  EXPECT_TRUE(e2e::readfile(tmp / "src.img") == src) << "the source changed";
}

INSTANTIATE_TEST_SUITE_P(Cases, Limit, testing::ValuesIn(kLimits),
                         [](const testing::TestParamInfo<limitcase>& i) { return i.param.name; });

// Another program cuts the destination short while it is written (between
// the key and the flush, with the repeat question as the moment): the
// flush says so, and the program does not end with 0.
TEST(Limit, DestinationCutShortUnderTheCopy) {
  E2E_REQUIRE_VOLUME_TOOLS();
  e2e::tempdir tmp;
  e2e::pair(tmp / "src.img", tmp / "dst.img", tmp / "stage", 7);
  const std::string src = e2e::readfile(tmp / "src.img");
  // The cut comes once the pass has ended and asks whether to go on.
  const e2e::result r = e2e::dialogue(tmp, "\\n", "(y/n)", "truncate -s 100K dst.img", "n\\n");
  const int status = r.status;
  const std::string& err = r.err;
  EXPECT_EQ(status, 5) << err;
  EXPECT_NE(err.find("volclone: drive B: ('dst.img'): flush to the medium failed: the image was cut "
                     "from 1474560 to 102400 bytes while it was written"),
            std::string::npos)
      << err;
  EXPECT_TRUE(e2e::readfile(tmp / "src.img") == src) << "the source changed";
}

}  // namespace

namespace {

// A sparse destination on a file system that fills up under the copy: the
// write that meets the full file system fails, in both modes, and names the
// reason; the status is 5.
TEST(Limit, FullFileSystemFailsTheWriteThatMeetsIt) {
  if (geteuid() != 0) GTEST_SKIP() << "skipped: mounting a small tmpfs needs root";
  E2E_REQUIRE_VOLUME_TOOLS();
  E2E_REQUIRE_TOOL("mount");
  e2e::tempdir tmp;
  e2e::format(tmp / "src.img", 1440, "-n SOURCE", "1234ABCD");
  e2e::writefile(tmp / "big.bin", std::string(1100 * 1024, 'b'));
  e2e::sh("MTOOLS_SKIP_CHECK=1 mcopy -i " + tmp / "src.img" + " " + tmp / "big.bin" + " ::BIG.BIN");
  const std::string src = e2e::readfile(tmp / "src.img");
  e2e::sh("mkdir " + tmp / "small");
  if (e2e::run({"mount", "-t", "tmpfs", "-o", "size=512k", "tmpfs", tmp / "small"}).status != 0)
    GTEST_SKIP() << "skipped: cannot mount a tmpfs here";
  struct unmount {
    std::string dir;
    ~unmount() { e2e::run({"umount", dir}); }
  } unmounter{tmp / "small"};
  for (const char* mode : {"", "--direct"}) {
    SCOPED_TRACE(*mode ? mode : "default");
    e2e::sh("rm -f " + tmp / "small/dst.img");
    e2e::sh("mkfs.fat -C " + tmp / "small/dst.img" + " 1440 >/dev/null");
    std::vector<std::string> args = {"--drive", "A=" + tmp / "src.img", "--drive",
                                     "B=" + tmp / "small/dst.img", "A:", "B:", "/P"};
    if (*mode) args.insert(args.begin(), mode);
    e2e::result r = e2e::volclone(args);
    if (r.err.find("direct I/O is not supported") != std::string::npos) continue;
    EXPECT_EQ(r.status, 5) << r.err;
    EXPECT_NE(r.err.find("No space left on device"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("の書込に失敗しました"), std::string::npos) << r.err;
    EXPECT_TRUE(e2e::readfile(tmp / "src.img") == src) << "the source changed";
  }
}

}  // namespace
