// The mapped drives as start-up checks them on the host.
#include "platform/host/startup.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "support/testmachine.h"

using platform::hostoptions;
using platform::parsehost;

namespace {

class DriveCheck : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/volclone-startup-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
    std::ofstream(dir + "/a.img") << "a";
    std::ofstream(dir + "/b.img") << "b";
    ASSERT_EQ(link((dir + "/a.img").c_str(), (dir + "/hard.img").c_str()), 0);
    ASSERT_EQ(symlink("a.img", (dir + "/soft.img").c_str()), 0);
  }
  void TearDown() override { std::filesystem::remove_all(dir); }

  bool check(std::vector<std::string> argv, std::string* error) {
    argv.insert(argv.begin(), "volclone");
    hostoptions o;
    if (!parsehost(argv, &o, error)) return false;
    return platform::checkdrives(o, error);
  }

  std::string dir;
};

TEST_F(DriveCheck, OneFileTwiceOrADirectoryRefused) {
  struct bad {
    std::vector<std::string> drives;
    const char* says;
  };
  const bad cases[] = {
      {{"A=a.img", "B=a.img"}, "drives A: and B: overlap: bytes 0 to 0 of one backing object"},
      {{"A=a.img", "C=hard.img"}, "drives A: and C: overlap"},
      {{"D=soft.img", "b=a.img"}, "drives B: and D: overlap"},
      {{"A=b.img", "B=./a.img", "A=a.img"}, "drives A: and B:"},
      {{"A=.", "B=b.img"}, "is a directory"},
  };
  for (const bad& c : cases) {
    SCOPED_TRACE(c.says);
    std::vector<std::string> argv;
    for (const auto& d : c.drives) {
      argv.push_back("--drive");
      argv.push_back(d.substr(0, 2) + (d.substr(2) == "." ? dir : dir + "/" + d.substr(2)));
    }
    std::string error;
    EXPECT_FALSE(check(argv, &error));
    EXPECT_NE(error.find(c.says), std::string::npos) << error;
    EXPECT_EQ(error.rfind("volclone: ", 0), 0u);
  }
}

// An offset past the end of an existing image file is refused at start-up;
// one inside it, or on a path that is not there yet, passes.
TEST_F(DriveCheck, OffsetPastTheEndOfAnImage) {
  std::ofstream(dir + "/disk.img") << std::string(4096, 'x');
  std::string error;
  EXPECT_FALSE(check({"--drive", "C=" + dir + "/disk.img@@4K"}, &error));
  EXPECT_EQ(error, "volclone: drive C: ('" + dir +
                       "/disk.img@@4096'): offset 4096 is past the end of the image (4096 bytes)");
  EXPECT_TRUE(check({"--drive", "C=" + dir + "/disk.img@@7S"}, &error)) << error;
  EXPECT_TRUE(check({"--drive", "C=" + dir + "/later.img@@1M"}, &error)) << error;
  // A partition is looked for only when the drive is measured.
  EXPECT_TRUE(check({"--drive", "C=" + dir + "/disk.img@@p4"}, &error)) << error;
}

// Two volumes of one file are two drives as long as they share no byte: a
// volume found by its boot sector ends where its BPB says. Where no volume
// is found, a drive reaches everything from its place on.
TEST_F(DriveCheck, VolumesOfOneFileShareNoByte) {
  const platform::geometry g = testing_support::geom(512, 1, 1, 2, 64, 2, 400, 0xF8);
  const std::vector<uint8_t> vol = testing_support::blankvolume(g);
  std::string disk(vol.begin(), vol.end());
  disk += disk + std::string(4096, 'x');
  std::ofstream(dir + "/two.img", std::ios::binary) << disk;
  const std::string two = dir + "/two.img";
  struct pair {
    const char* a;
    const char* b;
    const char* says;  // nullptr: they pass
  } cases[] = {
      {"@@0", "@@200K", nullptr},
      {"", "@@200K", nullptr},
      {"@@0", "@@199K", "drives A: and B: overlap: bytes 203776 to 204799 of one backing object"},
      {"@@200K", "@@200K", "drives A: and B: overlap: bytes 204800 to 409599"},
      {"@@0", "@@400K", nullptr},
      {"@@200K", "@@401K", nullptr},
      {"@@1K", "@@200K", "drives A: and B: overlap: bytes 204800 to 409599"},  // no BPB at 1K
  };
  for (const pair& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " and " + c.b);
    std::string error;
    const bool ok = check({"--drive", "A=" + two + c.a, "--drive", "B=" + two + c.b}, &error);
    EXPECT_EQ(ok, c.says == nullptr) << error;
    if (c.says) {
      EXPECT_EQ(error.rfind(std::string("volclone: ") + c.says, 0), 0u) << error;
    }
  }
}

TEST_F(DriveCheck, DistinctAndMissingPathsPass) {
  std::string error;
  EXPECT_TRUE(check({"--drive", "A=" + dir + "/a.img", "--drive", "B=" + dir + "/b.img",
                     "--drive", "C=" + dir + "/not-there.img", "--drive",
                     "D=" + dir + "/also-missing.img"},
                    &error))
      << error;
  // the replaced mapping of A: no longer counts
  EXPECT_TRUE(check({"--drive", "A=" + dir + "/a.img", "--drive", "A=" + dir + "/b.img",
                     "--drive", "B=" + dir + "/hard.img"},
                    &error))
      << error;
}

}  // namespace
