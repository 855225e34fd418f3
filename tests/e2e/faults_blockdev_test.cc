// A block device that another program holds open exclusively is not written:
// the destination is a loop device held with O_EXCL by this test, so the
// program's first write, which opens the device exclusively, fails; the
// pass ends there with its message and result 5, and the device keeps every
// byte. Released, the same device takes the copy.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "e2e/harness.h"
#include "e2e/volumes.h"

namespace {

// The device held open exclusively, as a program that uses it would.
class holder {
 public:
  explicit holder(const std::string& dev) : fd_(::open(dev.c_str(), O_RDONLY | O_EXCL)) {}
  ~holder() { release(); }
  holder(const holder&) = delete;
  holder& operator=(const holder&) = delete;
  bool held() const { return fd_ >= 0; }
  void release() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

struct busycase {
  const char* name;
  const char* option;   // besides /P
  const char* message;  // the first write fails: the boot sector with /B, else the root
};

const busycase kBusy[] = {
    {"Root", nullptr, "コピー先のルートディレクトリの書込に失敗しました"},
    {"BootSector", "/B", "コピー先のブートセクタの書込に失敗しました"},
};

void PrintTo(const busycase& c, std::ostream* os) { *os << c.name; }

class BusyDevice : public testing::TestWithParam<busycase> {};

TEST_P(BusyDevice, HeldExclusivelyIsNotWritten) {
  if (geteuid() != 0) GTEST_SKIP() << "skipped: loop devices need root";
  E2E_REQUIRE_TOOL("losetup");
  E2E_REQUIRE_TOOL("mkfs.fat");
  E2E_REQUIRE_TOOL("mcopy");
  const busycase& c = GetParam();
  e2e::tempdir tmp;
  const std::string srcimg = tmp / "source.img", devimg = tmp / "device.img";
  e2e::format(srcimg, 1440, "-n SOURCE", "1234ABCD");
  e2e::fillfew(srcimg, tmp / "stage", 5);
  e2e::format(devimg, 1440, "-n DEVICE", "5678EF01");
  const std::string src = e2e::readfile(srcimg), before = e2e::readfile(devimg);

  e2e::loopdev dev(devimg);
  if (dev.path().empty()) GTEST_SKIP() << "skipped: " << dev.why();
  holder other(dev.path());
  ASSERT_TRUE(other.held()) << "O_EXCL open of " << dev.path() << ": " << std::strerror(errno);

  std::vector<std::string> args = {"--drive", "A=" + srcimg, "--drive", "B=" + dev.path(),
                                   "A:",      "B:",          "/P"};
  if (c.option) args.push_back(c.option);
  e2e::result r = e2e::volclone(args);
  EXPECT_EQ(r.status, 5) << r.err;
  EXPECT_EQ(r.out.find("コピーは終了しました"), std::string::npos) << r.out;
  // One line from the platform that names the device and the reason, then
  // the program's line.
  const std::string diag = "volclone: drive B: ('" + dev.path() + "'): ";
  const size_t nl = r.err.find('\n');
  ASSERT_NE(nl, std::string::npos) << r.err;
  const std::string first = r.err.substr(0, nl);
  EXPECT_EQ(first.rfind(diag, 0), 0u) << first;
  EXPECT_NE(first.find("Device or resource busy"), std::string::npos) << first;
  EXPECT_EQ(r.err.substr(nl + 1), std::string(c.message) + "\n") << r.err;
  EXPECT_TRUE(e2e::readfile(srcimg) == src) << "the source changed";

  // Released, the device is written; what it held before came through
  // untouched.
  other.release();
  EXPECT_TRUE(e2e::readfile(dev.path()) == before && e2e::readfile(devimg) == before)
      << "the held device was written";
  e2e::result again = e2e::volclone(args);
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(again.err, "");
  const e2e::layout l = e2e::readlayout(src);
  const std::string now = e2e::readfile(dev.path());
  EXPECT_TRUE(l.sectors(now, l.rootsec, l.dirsec) == l.sectors(src, l.rootsec, l.dirsec))
      << "the released device did not receive the copy";
}

INSTANTIATE_TEST_SUITE_P(Cases, BusyDevice, testing::ValuesIn(kBusy),
                         [](const testing::TestParamInfo<busycase>& i) { return i.param.name; });

}  // namespace
