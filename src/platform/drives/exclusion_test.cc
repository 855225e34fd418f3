// What decides that two drives share bytes: the byte ranges on one object,
// and the registry of the drives that hold a descriptor.
#include "platform/drives/exclusion.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

using platform::backing;
using platform::claim;
using platform::registry;

namespace {

TEST(Exclusion, SharedBytesOfTwoRanges) {
  const backing file{false, 8, 100, {}, ""};
  auto at = [](backing b, std::vector<platform::extent> ranges) {
    b.ranges = std::move(ranges);
    return b;
  };
  backing other = file;
  other.ino = 101;
  backing device{true, 8, 0, {}, ""};
  struct {
    const char* name;
    backing a, b;
    uint64_t offset, length;  // length 0: none shared
  } cases[] = {
      {"the same range", at(file, {{0, 512}}), at(file, {{0, 512}}), 0, 512},
      {"one inside the other", at(file, {{0, 4096}}), at(file, {{1024, 512}}), 1024, 512},
      {"overlapping ends", at(file, {{1000, 1000}}), at(file, {{1500, 1000}}), 1500, 500},
      {"touching, not sharing", at(file, {{0, 512}}), at(file, {{512, 512}}), 0, 0},
      {"no range", at(file, {}), at(file, {{0, 512}}), 0, 0},
      {"another file", at(file, {{0, 512}}), at(other, {{0, 512}}), 0, 0},
      {"a device of the file's number", at(file, {{0, 512}}), at(device, {{0, 512}}), 0, 0},
      // Two disks of one D88 file, each a header and its tracks with gaps
      // between them: interleaved ranges share nothing, and the first
      // shared byte is found past ranges that share none.
      {"interleaved, apart", at(file, {{0, 100}, {200, 100}, {400, 100}}),
       at(file, {{100, 100}, {300, 100}, {500, 100}}), 0, 0},
      {"the first shared of several", at(file, {{0, 100}, {200, 100}, {400, 100}}),
       at(file, {{100, 100}, {250, 300}}), 250, 50},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (bool swapped : {false, true}) {
      const platform::extent e = swapped ? shared(c.b, c.a) : shared(c.a, c.b);
      EXPECT_EQ(e.length, c.length);
      if (c.length != 0) {
        EXPECT_EQ(e.offset, c.offset);
      }
    }
  }
}

class Registry : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/volclone-exclusion-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
    path = dir + "/one.img";
    std::ofstream(path) << std::string(8192, 'x');
  }
  void TearDown() override {
    for (int fd : fds) ::close(fd);
    std::filesystem::remove_all(dir);
  }
  int open(int flags) {
    fds.push_back(::open(path.c_str(), flags | O_CLOEXEC));
    return fds.back();
  }
  // Whether another program could take lock op on the file now.
  bool othercould(int op) {
    const int fd = open(O_RDONLY);
    const bool ok = ::flock(fd, op | LOCK_NB) == 0;
    ::flock(fd, LOCK_UN);
    return ok;
  }

  std::string dir, path;
  std::vector<int> fds;
};

// Two descriptors of one file: a claim that writes refuses another's bytes
// only while it is enrolled, two that only read share them, and the times of
// a file that another claim writes are not the reader's to watch.
TEST_F(Registry, RefusesSharedBytesWhileAClaimIsHeld) {
  const int rd = open(O_RDONLY), wr = open(O_RDWR);
  registry r;
  claim reader{rd, false, {{0, 4096}}, "reader.img"}, writer{wr, true, {{4096, 4096}}, "writer.img"};
  std::string why;
  ASSERT_TRUE(r.enrol(&reader, &why)) << why;
  EXPECT_TRUE(r.unshared(&writer, wr, false, {{0, 4096}}, path, &why)) << why;  // neither writes
  EXPECT_FALSE(r.unshared(&writer, wr, true, {{0, 4096}}, path, &why));
  EXPECT_EQ(why,
            "its bytes are those of another mapped drive ('reader.img'), on 'reader.img' from "
            "byte 0; refused before anything was written");
  EXPECT_TRUE(r.unshared(&writer, wr, true, {{4096, 4096}}, path, &why)) << why;  // beside it
  EXPECT_FALSE(r.writtenbyanother(&reader, rd));
  ASSERT_TRUE(r.enrol(&writer, &why)) << why;
  EXPECT_TRUE(r.writtenbyanother(&reader, rd));
  EXPECT_FALSE(r.writtenbyanother(&writer, wr));
  r.withdraw(&reader);
  why.clear();
  EXPECT_FALSE(r.unshared(&reader, rd, false, {{2048, 4096}}, path, &why));
  EXPECT_NE(why.find("('writer.img'), on 'writer.img' from byte 4096"), std::string::npos) << why;
  r.withdraw(&writer);
  EXPECT_TRUE(r.unshared(&reader, rd, true, {{0, 8192}}, path, &why)) << why;
}

// The first pair of mappings, in the order of their indexes, whose bytes
// meet on one file: an unmapped index and another file between them change
// nothing, and a mapping with no volume reaches everything from its offset.
TEST_F(Registry, OverlapOfMappingsIsThePairAndTheSharedBytes) {
  const std::string other = dir + "/other.img";
  std::ofstream(other) << std::string(8192, 'y');
  auto at = [](uint64_t offset) {
    platform::place p;
    p.how = platform::place::kind::offset;
    p.offset = offset;
    return p;
  };
  platform::overlap found;
  EXPECT_FALSE(platform::findoverlap({path, "", other}, {at(0), {}, {}}, &found));
  ASSERT_TRUE(platform::findoverlap({path, "", other, path}, {at(0), {}, {}, at(6144)}, &found));
  EXPECT_EQ(found.first, 0u);
  EXPECT_EQ(found.second, 3u);
  EXPECT_EQ(found.both.offset, 6144u);
  EXPECT_EQ(found.both.length, 2048u);
  EXPECT_EQ(found.firstchain, "'" + path + "'");
  EXPECT_EQ(found.secondchain, "'" + path + "'");
}

// One lock a file, whatever number of our drives hold it, so that a drive
// that reads and one that writes one file never lock each other out: shared
// while they read, exclusive from the writer's enrolment until it goes, and
// gone with the last of them. Another program is kept out as from a file
// that one drive holds.
TEST_F(Registry, OneLockAFileOfTheWrittenDrivesKind) {
  registry r;
  claim a{open(O_RDONLY), false, {{0, 4096}}, "a"}, b{open(O_RDONLY), false, {{4096, 4096}}, "b"};
  claim w{open(O_RDWR), true, {{4096, 4096}}, "b"};
  std::string why;
  ASSERT_TRUE(r.enrol(&a, &why)) << why;
  ASSERT_TRUE(r.enrol(&b, &why)) << why;
  EXPECT_TRUE(othercould(LOCK_SH));
  EXPECT_FALSE(othercould(LOCK_EX));
  r.withdraw(&b);  // the reader of b: reopened for writing
  ASSERT_TRUE(r.enrol(&w, &why)) << why;
  EXPECT_FALSE(othercould(LOCK_SH));
  r.withdraw(&a);  // a measured again, while w still writes
  ASSERT_TRUE(r.enrol(&a, &why)) << why;
  EXPECT_FALSE(othercould(LOCK_SH));
  r.withdraw(&w);
  EXPECT_TRUE(othercould(LOCK_SH));
  EXPECT_FALSE(othercould(LOCK_EX));
  r.withdraw(&a);
  EXPECT_TRUE(othercould(LOCK_EX));

  // Another program reading the file: the writer is refused, the reader
  // keeps its shared lock.
  const int other = open(O_RDONLY);
  ASSERT_EQ(::flock(other, LOCK_SH), 0);
  ASSERT_TRUE(r.enrol(&a, &why)) << why;
  EXPECT_FALSE(r.enrol(&w, &why));
  EXPECT_EQ(why, "is locked by another program that uses it; not written");
  ::flock(other, LOCK_UN);
  EXPECT_FALSE(othercould(LOCK_EX));
  ASSERT_EQ(::flock(other, LOCK_EX | LOCK_NB), -1);
  r.withdraw(&a);
  // And one writing it: the reader is refused.
  ASSERT_EQ(::flock(other, LOCK_EX), 0);
  EXPECT_FALSE(r.enrol(&a, &why));
  EXPECT_EQ(why, "is locked for writing by another program; not read");
  ::flock(other, LOCK_UN);
  ASSERT_TRUE(r.enrol(&a, &why)) << why;
}

}  // namespace
