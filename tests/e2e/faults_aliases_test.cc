// Other names for the source: a loop device over it, the image beside its
// own loop device, two loop devices over one file, volumes that overlap in
// one file or on one disk, and a destination that turns into the source
// while the program waits for its key. Each is refused with its English
// line, and the source keeps every byte. Locks of other programs are
// respected the same way.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstring>

#include "e2e/dialogue.h"
#include "e2e/harness.h"
#include "e2e/volumes.h"

namespace {

using e2e::loopdev;

// A disk image of 12 MB whose partitions 1 and 2 overlap (sectors 2048-6143
// and 4096-8191) and whose partition 3 (12288-16383) stands apart; 1 and 3
// hold FAT volumes.
void makedisk(const std::string& path) {
  e2e::sh("truncate -s 12M " + path);
  e2e::sh("mkfs.fat --offset=2048 " + path + " 2048 >/dev/null");
  e2e::sh("mkfs.fat --offset=12288 " + path + " 2048 >/dev/null");
  e2e::sh("MTOOLS_SKIP_CHECK=1 mcopy -i " + path + "@@1M /etc/hostname ::HOST.TXT");
  std::string disk = e2e::readfile(path);
  const uint32_t parts[3][2] = {{2048, 4096}, {4096, 4096}, {12288, 4096}};
  for (int k = 0; k < 3; ++k) {
    char* e = disk.data() + 0x1BE + 16 * k;
    std::memset(e, 0, 16);
    e[4] = 0x06;
    for (int b = 0; b < 4; ++b) {
      e[8 + b] = char(parts[k][0] >> (8 * b));
      e[12 + b] = char(parts[k][1] >> (8 * b));
    }
  }
  disk[0x1FE] = char(0x55);
  disk[0x1FF] = char(0xAA);
  e2e::writefile(path, disk);
}

struct aliascase {
  const char* name;
  // The mappings of A: (the source) and B:, "src" the source image, "dst" a
  // separate destination image, "disk" the partitioned disk; "loop" or
  // "loop2" a loop device over the named file ("loop@256K" from 256 KB).
  const char* a;
  const char* b;
  int status;
  const char* says;  // on standard error
};

const aliascase kAliases[] = {
    {"LoopOverSourceAsDestination", "src", "loop:src", 1, "volclone: drives A: and B: overlap: bytes 0 to"},
    {"ImageBesideItsLoopDevice", "loop:src", "src", 1, "volclone: drives A: and B: overlap: bytes 0 to"},
    {"TwoLoopDevicesOverOneFile", "loop:src", "loop2:src", 1, "volclone: drives A: and B: overlap"},
    {"ImageAndLoopDeviceAt256K", "src", "loop@256K:src", 1,
     "volclone: drives A: and B: overlap: bytes 262144 to 1474559 of one backing object"},
    {"OverlappingPartitionsOfOneDisk", "disk@@p1", "loop:disk@@p2", 1,
     "volclone: drives A: and B: overlap: bytes 2097152 to 3145727 of one backing object"},
    // Apart on one disk, the two partitions are two drives.
    {"SeparatePartitionsOfOneDisk", "disk@@p1", "loop:disk@@p3", 0, nullptr},
};

void PrintTo(const aliascase& c, std::ostream* os) { *os << c.name; }

class Alias : public testing::TestWithParam<aliascase> {};

TEST_P(Alias, SourceIsNeverWrittenThroughAnotherName) {
  if (geteuid() != 0) GTEST_SKIP() << "skipped: loop devices need root";
  E2E_REQUIRE_TOOL("losetup");
  E2E_REQUIRE_VOLUME_TOOLS();
  const aliascase& c = GetParam();
  e2e::tempdir tmp;
  e2e::pair(tmp / "src", tmp / "dst", tmp / "stage", 3);
  makedisk(tmp / "disk");
  const std::string src = e2e::readfile(tmp / "src"), disk = e2e::readfile(tmp / "disk");

  std::vector<std::unique_ptr<loopdev>> loops;
  auto mapping = [&](std::string m) -> std::string {
    std::string where;
    if (size_t at = m.find("@@"); at != std::string::npos) {
      where = m.substr(at);
      m.resize(at);
    }
    if (size_t colon = m.find(':'); colon != std::string::npos) {
      const uint64_t offset = m.find("@256K") != std::string::npos ? 256 * 1024 : 0;
      loops.push_back(std::make_unique<loopdev>(tmp / m.substr(colon + 1), offset));
      return loops.back()->path() + where;
    }
    return tmp / m + where;
  };
  const std::string a = mapping(c.a), b = mapping(c.b);
  for (const auto& l : loops)
    if (l->path().empty()) GTEST_SKIP() << "skipped: " << l->why();

  e2e::result r = e2e::volclone({"--drive", "A=" + a, "--drive", "B=" + b, "A:", "B:", "/P"});
  EXPECT_EQ(r.status, c.status) << r.err;
  if (c.says) {
    EXPECT_EQ(r.err.rfind(c.says, 0), 0u) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  } else {
    EXPECT_EQ(r.err, "");
  }
  EXPECT_TRUE(e2e::readfile(tmp / "src") == src) << "the source image changed";
  const std::string now = e2e::readfile(tmp / "disk");
  EXPECT_TRUE(now.substr(0, 6144 * 512) == disk.substr(0, 6144 * 512))
      << "partition 1 of the disk changed";
  if (!c.says) {
    // The copy went onto partition 3 alone.
    EXPECT_TRUE(now.substr(12288 * 512, 4096 * 512) == disk.substr(2048 * 512, 4096 * 512) ||
                now.substr(12288 * 512 + 512, 512) == disk.substr(2048 * 512 + 512, 512))
        << "partition 3 did not receive the copy";
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, Alias, testing::ValuesIn(kAliases),
                         [](const testing::TestParamInfo<aliascase>& i) { return i.param.name; });

// The destination becomes the source while the program waits for its key:
// replaced by a hard link or a symbolic link to it, or created then as one.
// The write is refused on the descriptor it opens, before a byte moves.
struct racecase {
  const char* name;
  bool exists;       // the destination exists at start-up
  const char* swap;  // the shell command run during the key wait
};

const racecase kRaces[] = {
    {"ReplacedByHardLink", true, "ln -f src.img dst.img"},
    {"ReplacedBySymlink", true, "ln -sf src.img dst.img"},
    {"CreatedAsHardLink", false, "ln src.img dst.img"},
    {"CreatedAsSymlink", false, "ln -s src.img dst.img"},
};

void PrintTo(const racecase& c, std::ostream* os) { *os << c.name; }

class KeyWaitRace : public testing::TestWithParam<racecase> {};

TEST_P(KeyWaitRace, DestinationThatBecameTheSourceIsNotWritten) {
  E2E_REQUIRE_VOLUME_TOOLS();
  const racecase& c = GetParam();
  e2e::tempdir tmp;
  e2e::format(tmp / "src.img", 1440, "-n SOURCE", "1234ABCD");
  e2e::fillfew(tmp / "src.img", tmp / "stage", 4);
  if (c.exists) e2e::format(tmp / "dst.img", 1440, "-n DEST", "5678EF01");
  const std::string src = e2e::readfile(tmp / "src.img");
  // The key is typed once the prompt (which follows "B:") is out, after the swap.
  const e2e::result r = e2e::dialogue(tmp, "", "B:", c.swap, "\\nn\\n");
  const int status = r.status;
  const std::string& err = r.err;
  // The pass fails at its first write; "n" to the repeat question then ends
  // the dialogue as the program ends it.
  EXPECT_EQ(status, 0) << err;
  EXPECT_NE(err.find("volclone: drive B: ('dst.img'): write of "), std::string::npos) << err;
  EXPECT_NE(err.find("コピー先のルートディレクトリの書込に失敗しました\n"), std::string::npos) << err;
  EXPECT_NE(err.find("its bytes are those of another mapped drive ('src.img')"), std::string::npos)
      << err;
  EXPECT_TRUE(e2e::readfile(tmp / "src.img") == src) << "the source changed";
}

INSTANTIATE_TEST_SUITE_P(Cases, KeyWaitRace, testing::ValuesIn(kRaces),
                         [](const testing::TestParamInfo<racecase>& i) { return i.param.name; });

// Another program's lock: an exclusive one on the source (it is being
// written) refuses the source; any lock on the destination (it is in use,
// or another copy is writing it) refuses the first write. Neither image
// changes.
TEST(Locks, AnotherProgramsLockIsRespected) {
  E2E_REQUIRE_VOLUME_TOOLS();
  e2e::tempdir tmp;
  e2e::pair(tmp / "src.img", tmp / "dst.img", tmp / "stage", 5);
  const std::string src = e2e::readfile(tmp / "src.img"), dst = e2e::readfile(tmp / "dst.img");
  struct lockcase {
    const char* file;
    int op;
    int status;
    const char* says;
  } cases[] = {
      {"src.img", LOCK_EX, 2, "volclone: drive A: ('"},
      {"dst.img", LOCK_SH, 5, "volclone: drive B: ('"},
      {"dst.img", LOCK_EX, 2, "volclone: drive B: ('"},
  };
  for (const lockcase& c : cases) {
    SCOPED_TRACE(std::string(c.file) + (c.op == LOCK_EX ? " exclusive" : " shared"));
    const int fd = ::open((tmp / c.file).c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, c.op), 0);
    e2e::result r = e2e::volclone(
        {"--drive", "A=" + tmp / "src.img", "--drive", "B=" + tmp / "dst.img", "A:", "B:", "/P"});
    ::close(fd);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_EQ(r.err.rfind(c.says, 0), 0u) << r.err;
    EXPECT_NE(r.err.find("locked"), std::string::npos) << r.err;
    EXPECT_TRUE(e2e::readfile(tmp / "src.img") == src) << "the source changed";
    EXPECT_TRUE(e2e::readfile(tmp / "dst.img") == dst) << "the locked destination changed";
  }
}

}  // namespace

namespace {

// The exclusive hold of the program's own descriptor on a destination device
// that the first pass wrote is not another program's: the second pass
// measures and writes it again.
TEST(Busy, OwnHoldOnADeviceIsNoOtherProgramsHold) {
  if (geteuid() != 0) GTEST_SKIP() << "skipped: loop devices need root";
  E2E_REQUIRE_TOOL("losetup");
  E2E_REQUIRE_VOLUME_TOOLS();
  e2e::tempdir tmp;
  e2e::pair(tmp / "src.img", tmp / "dev.img", tmp / "stage", 8);
  loopdev dev(tmp / "dev.img");
  if (dev.path().empty()) GTEST_SKIP() << "skipped: " << dev.why();
  e2e::result r = e2e::volclone({"--drive", "A=" + tmp / "src.img", "--drive", "B=" + dev.path(),
                                 "A:", "B:"},
                                "\ny\n\nn\n");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  size_t passes = 0;
  for (size_t at = 0; (at = r.out.find("コピーは終了しました", at)) != std::string::npos; ++at) ++passes;
  EXPECT_EQ(passes, 2u) << r.out;
}

}  // namespace

namespace {

// A source device with a file system mounted on it: read-write, it is
// refused unless --allow-busy says to go on; read-only, nothing changes it
// and it is read. (The volume is ext2, since a mount needs a file system
// that the kernel here has; being no FAT volume, it then fails its measure.)
TEST(Busy, MountedSourceDevice) {
  if (geteuid() != 0) GTEST_SKIP() << "skipped: loop devices and mounts need root";
  E2E_REQUIRE_TOOL("losetup");
  E2E_REQUIRE_TOOL("mkfs.ext2");
  E2E_REQUIRE_TOOL("mount");
  E2E_REQUIRE_VOLUME_TOOLS();
  e2e::tempdir tmp;
  e2e::sh("truncate -s 8M " + tmp / "ext.img" + " && mkfs.ext2 -q " + tmp / "ext.img");
  e2e::format(tmp / "dst.img", 1440, "-n DEST", "5678EF01");
  const std::string dst = e2e::readfile(tmp / "dst.img");
  loopdev dev(tmp / "ext.img");
  if (dev.path().empty()) GTEST_SKIP() << "skipped: " << dev.why();
  e2e::sh("mkdir " + tmp / "mnt");
  struct mountcase {
    const char* options;
    bool allow;
    bool refused;
  } cases[] = {{"rw", false, true}, {"rw", true, false}, {"ro", false, false}};
  for (const mountcase& c : cases) {
    SCOPED_TRACE(std::string(c.options) + (c.allow ? " --allow-busy" : ""));
    if (e2e::run({"mount", "-o", c.options, dev.path(), tmp / "mnt"}).status != 0)
      GTEST_SKIP() << "skipped: cannot mount ext2 here";
    std::vector<std::string> args = {"--drive", "A=" + dev.path(), "--drive", "B=" + tmp / "dst.img",
                                     "A:", "B:", "/P"};
    if (c.allow) args.insert(args.begin(), "--allow-busy");
    e2e::result r = e2e::volclone(args);
    e2e::run({"umount", tmp / "mnt"});
    EXPECT_EQ(r.status, 2) << r.err;
    const std::string line = "volclone: drive A: ('" + dev.path() + "'): is mounted read-write on '" +
                             tmp / "mnt" + "', so it may change while it is read; --allow-busy "
                             "reads it all the same\n";
    EXPECT_EQ(r.err.find(line) != std::string::npos, c.refused) << r.err;
    EXPECT_TRUE(e2e::readfile(tmp / "dst.img") == dst) << "the destination changed";
  }
}

}  // namespace
