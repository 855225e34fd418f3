// The fault server itself: what the matrix relies on, seen with plain direct
// I/O on the mounted file. Faulty byte ranges fail or drop exactly the
// requests that touch them, the trigger file holds them back until it
// exists, the arming counts create it, and the error filter obeys it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "e2e/harness.h"
#include "e2e/nbd.h"

namespace {

std::string bytes(size_t n, char c) { return std::string(n, c); }

// Direct I/O of whole 4 KB blocks on the mounted file; errno on failure.
class directfile {
 public:
  explicit directfile(const std::string& path)
      : fd_(::open(path.c_str(), O_RDWR | O_DIRECT)),
        buf_(static_cast<char*>(std::aligned_alloc(4096, 4096))) {}
  ~directfile() {
    if (fd_ >= 0) ::close(fd_);
    std::free(buf_);
  }
  bool ok() const { return fd_ >= 0; }
  int read(off_t at, std::string* out) {
    if (::pread(fd_, buf_, 4096, at) != 4096) return errno;
    out->assign(buf_, 4096);
    return 0;
  }
  int write(off_t at, char c) {
    std::memset(buf_, c, 4096);
    return ::pwrite(fd_, buf_, 4096, at) == 4096 ? 0 : errno;
  }

 private:
  int fd_;
  char* buf_;
};

TEST(FaultServer, RangesFailOrDropExactlyTheirRequestsAndAreLogged) {
  E2E_REQUIRE_NBD();
  e2e::tempdir tmp;
  const std::string image = tmp / "disk.img";
  e2e::writefile(image, bytes(4096, 'a') + bytes(4096, 'b') + bytes(4096, 'c') + bytes(4096, 'd'));
  {
    e2e::nbdfile mnt(image, tmp / "mnt", tmp / "log",
                     {"fail-read=4096-4097", "fail-write=8191-8192", "drop-write=12800-13312"});
    ASSERT_TRUE(mnt.mounted()) << mnt.error();
    {
      directfile f(mnt.path());
      ASSERT_TRUE(f.ok()) << std::strerror(errno);
      std::string got;
      EXPECT_EQ(f.read(0, &got), 0);
      EXPECT_EQ(got, bytes(4096, 'a'));
      EXPECT_EQ(f.read(4096, &got), EIO);
      EXPECT_EQ(f.read(8192, &got), 0);
      EXPECT_EQ(f.write(4096, 'x'), EIO);  // touches the last byte of the range
      EXPECT_EQ(f.write(8192, 'y'), 0);    // starts where the range ends
      EXPECT_EQ(f.write(12288, 'z'), 0);   // reported done, partly dropped
      EXPECT_EQ(f.read(12288, &got), 0);
      EXPECT_EQ(got, bytes(512, 'z') + bytes(512, 'd') + bytes(3072, 'z'))
          << "the read did not come from the server";
    }
    ASSERT_TRUE(mnt.unmount()) << mnt.error();
  }
  EXPECT_EQ(e2e::readfile(image), bytes(4096, 'a') + bytes(4096, 'b') + bytes(4096, 'y') +
                                      bytes(512, 'z') + bytes(512, 'd') + bytes(3072, 'z'));
  EXPECT_EQ(e2e::readfile(tmp / "log"),
            "R 0 4096 ok\nR 4096 4096 EIO\nR 8192 4096 ok\nW 4096 4096 EIO\nW 8192 4096 ok\n"
            "W 12288 4096 dropped\nR 12288 4096 ok\n");
}

TEST(FaultServer, TriggerHoldsFaultsBackUntilArmedByACount) {
  E2E_REQUIRE_NBD();
  e2e::tempdir tmp;
  const std::string a = tmp / "a.img", b = tmp / "b.img", trigger = tmp / "trigger";
  e2e::writefile(a, bytes(8192, 'a'));
  e2e::writefile(b, bytes(8192, 'b'));
  // Drive a's second write arms the trigger; drive b's reads fail from then
  // on through the error filter, and a's range fault starts too.
  e2e::nbdfile ma(a, tmp / "ma", tmp / "la",
                  {"fail-read=0-1", "trigger=" + trigger, "arm=" + trigger, "arm-writes=2"});
  e2e::nbdfile mb(b, tmp / "mb", tmp / "lb", {},
                  {"error-pread-rate=1", "error-pread-file=" + trigger});
  ASSERT_TRUE(ma.mounted()) << ma.error();
  ASSERT_TRUE(mb.mounted()) << mb.error();
  {
    directfile fa(ma.path()), fb(mb.path());
    ASSERT_TRUE(fa.ok() && fb.ok());
    std::string got;
    EXPECT_EQ(fa.read(0, &got), 0);
    EXPECT_EQ(fb.read(0, &got), 0);
    EXPECT_EQ(fa.write(4096, 'x'), 0);
    EXPECT_EQ(fb.read(0, &got), 0);
    EXPECT_EQ(::access(trigger.c_str(), F_OK), -1);
    EXPECT_EQ(fa.write(4096, 'y'), 0);
    EXPECT_EQ(::access(trigger.c_str(), F_OK), 0);
    EXPECT_EQ(fa.read(0, &got), EIO);
    EXPECT_EQ(fa.read(4096, &got), 0);
    EXPECT_EQ(got, bytes(4096, 'y'));
    EXPECT_EQ(fb.read(0, &got), EIO);
    EXPECT_EQ(fb.read(4096, &got), EIO);
  }
  EXPECT_TRUE(ma.unmount()) << ma.error();
  EXPECT_TRUE(mb.unmount()) << mb.error();
}

}  // namespace
