// The mapped drives as start-up checks them on the host.
#include "platform/host/startup.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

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

TEST_F(DriveCheck, SameFileOrDirectoryRefused) {
  struct bad {
    std::vector<std::string> drives;
    const char* says;
  };
  const bad cases[] = {
      {{"A=a.img", "B=a.img"}, "drives A: and B: name the same file or device"},
      {{"A=a.img", "C=hard.img"}, "drives A: and C: name the same file"},
      {{"D=soft.img", "b=a.img"}, "drives B: and D: name the same file"},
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
  // Places do not make one file two: the same image twice is refused.
  EXPECT_FALSE(check({"--drive", "A=" + dir + "/disk.img@@p1", "--drive", "B=" + dir + "/disk.img@@p2"},
                     &error));
  EXPECT_NE(error.find("drives A: and B: name the same file"), std::string::npos) << error;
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
