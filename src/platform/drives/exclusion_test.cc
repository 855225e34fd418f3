// What decides that two drives share bytes: the byte ranges on one object,
// and the registry of the drives that hold a descriptor.
#include "platform/drives/exclusion.h"

#include <fcntl.h>
#include <gtest/gtest.h>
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
  const backing file{false, 8, 100, 0, 0, ""};
  auto at = [](backing b, uint64_t offset, uint64_t length) {
    b.offset = offset;
    b.length = length;
    return b;
  };
  backing other = file;
  other.ino = 101;
  backing device{true, 8, 0, 0, 0, ""};
  struct {
    const char* name;
    backing a, b;
    uint64_t offset, length;  // length 0: none shared
  } cases[] = {
      {"the same range", at(file, 0, 512), at(file, 0, 512), 0, 512},
      {"one inside the other", at(file, 0, 4096), at(file, 1024, 512), 1024, 512},
      {"overlapping ends", at(file, 1000, 1000), at(file, 1500, 1000), 1500, 500},
      {"touching, not sharing", at(file, 0, 512), at(file, 512, 512), 0, 0},
      {"an empty range", at(file, 100, 0), at(file, 0, 512), 0, 0},
      {"another file", at(file, 0, 512), at(other, 0, 512), 0, 0},
      {"a device of the file's number", at(file, 0, 512), at(device, 0, 512), 0, 0},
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

// Two descriptors of one file: a claim that writes refuses another's bytes
// only while it is enrolled, two that only read share them, and the times of
// a file that another claim writes are not the reader's to watch.
TEST(Exclusion, RegistryRefusesWhileAClaimIsHeld) {
  char tmpl[] = "/tmp/volclone-exclusion-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::string path = std::string(tmpl) + "/one.img";
  std::ofstream(path) << std::string(8192, 'x');
  const int rd = ::open(path.c_str(), O_RDONLY), wr = ::open(path.c_str(), O_RDWR);
  ASSERT_GE(rd, 0);
  ASSERT_GE(wr, 0);
  registry r;
  claim reader{rd, false, 0, 4096, "reader.img"}, writer{wr, true, 4096, 4096, "writer.img"};
  std::string why;
  r.enrol(&reader);
  EXPECT_TRUE(r.unshared(&writer, wr, false, 0, 4096, path, &why)) << why;  // neither writes
  EXPECT_FALSE(r.unshared(&writer, wr, true, 0, 4096, path, &why));
  EXPECT_EQ(why,
            "its bytes are those of another mapped drive ('reader.img'), on 'reader.img' from "
            "byte 0; refused before anything was written");
  EXPECT_TRUE(r.unshared(&writer, wr, true, 4096, 4096, path, &why)) << why;  // beside it
  EXPECT_FALSE(r.writtenbyanother(&reader, rd));
  r.enrol(&writer);
  EXPECT_TRUE(r.writtenbyanother(&reader, rd));
  EXPECT_FALSE(r.writtenbyanother(&writer, wr));
  r.withdraw(&reader);
  why.clear();
  EXPECT_FALSE(r.unshared(&reader, rd, false, 4096, 4096, path, &why));
  EXPECT_NE(why.find("('writer.img')"), std::string::npos) << why;
  r.withdraw(&writer);
  EXPECT_TRUE(r.unshared(&reader, rd, true, 0, 8192, path, &why)) << why;
  ::close(rd);
  ::close(wr);
  std::filesystem::remove_all(tmpl);
}

}  // namespace
