// Start-up of the real binary: bad host options stop it with one line,
// --help and --version, the DOS version taken before the program runs, and
// the notice when no drive is mapped.
#include <gtest/gtest.h>

#include "e2e/harness.h"
#include "e2e/platform_probe.h"

namespace {

TEST(PlatformStartup, BadHostOptionsStopBeforeTheProgram) {
  e2e::tempdir dir;
  e2e::writefile(dir / "a.img", std::string(512, '\0'));
  const std::vector<std::vector<std::string>> bad = {
      {"--bogus", "A:", "B:"},
      {"--drive", "A"},
      {"--drive", "AB=x.img"},
      {"--dos-version", "1.10"},
      {"--memory", "1000"},
      {"--encoding", "no-such-codeset"},
      {"--drive", "A=" + dir.path()},
      {"--drive", "A=" + dir / "a.img", "--drive", "b=" + dir.path() + "/../" +
                                                       dir.path().substr(dir.path().rfind('/') + 1) +
                                                       "/a.img"},
  };
  for (const auto& args : bad) {
    SCOPED_TRACE(args[0] + " " + args[1]);
    e2e::result r = e2e::volclone(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(e2e::oneline(r.err, "volclone: ")) << r.err;
  }
}

TEST(PlatformStartup, HelpVersionAndTheDosVersion) {
  e2e::result r = e2e::volclone({"--help"});
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("--drive L=PATH"), std::string::npos) << r.out;
  EXPECT_EQ(r.err, "");
  r = e2e::volclone({"A:", "--version"});
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(e2e::oneline(r.out, "volclone 1.")) << r.out;
  // Help that does not reach its reader is said to be lost, not given.
  for (const char* option : {"--help", "--version"}) {
    SCOPED_TRACE(option);
    const e2e::result full =
        e2e::run({"sh", "-c", std::string(VOLCLONE_BIN) + " " + option + " >/dev/full"});
    EXPECT_EQ(full.status, 8);
    EXPECT_TRUE(e2e::oneline(
        full.err, "volclone: standard output could not be written (No space left on device)"))
        << full.err;
  }

  struct v {
    const char* option;
    const char* shows;
  };
  for (const v& c : {v{nullptr, "version 5.00 osmajor=5 osminor=0\n"},
                     v{"2.11", "version 2.11 osmajor=2 osminor=11\n"},
                     v{"3.30", "version 3.30 osmajor=3 osminor=30\n"},
                     v{"6.22", "version 6.22 osmajor=6 osminor=22\n"}}) {
    std::vector<std::string> args;
    if (c.option) args = {"--dos-version", c.option};
    args.push_back("version");
    r = e2e::probe(args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, c.shows);
  }
}

// Without drives the DOS still runs, after one notice that names --drive. A
// path that does not exist is mapped: like an empty floppy drive, its DPB
// request fails with its reason.
TEST(PlatformStartup, NoDriveAndMissingPath) {
  e2e::result r = e2e::probe({"version", "dpb", "A"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "version 5.00 osmajor=5 osminor=0\ndpb A: failed\n");
  EXPECT_TRUE(e2e::oneline(r.err, "volclone: no drive is mapped")) << r.err;
  EXPECT_NE(r.err.find("--drive"), std::string::npos);

  e2e::tempdir dir;
  r = e2e::probe({"--drive", "A=" + dir / "later.img", "dpb", "A"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "dpb A: failed\n");
  EXPECT_EQ(r.err, "volclone: drive A: ('" + dir / "later.img" +
                       "'): cannot open: No such file or directory\n");
}

}  // namespace
