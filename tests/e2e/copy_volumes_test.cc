// Whole copies of real volumes, judged by fsck.fat and mtools: the copy is
// clean and holds the same files, the source is untouched, a verify pass
// agrees, and a changed byte in a used cluster makes it disagree.
#include <gtest/gtest.h>

#include <cstdio>
#include <ostream>

#include "e2e/harness.h"
#include "e2e/volumes.h"

namespace {

using e2e::quote;

struct paircase {
  const char* name;
  unsigned srckb;
  const char* srcopts;
  unsigned dstkb;
  const char* dstopts;
  uint64_t files;  // bytes of files on the source
};

const paircase kPairs[] = {
    {"Floppy144", 1440, "", 1440, "", 900000},
    {"Fat16Of32MB", 32768, "-F 16", 32768, "-F 16", 12u << 20},
    // 512-byte sectors, 2 a cluster, onto 1024-byte sectors, 1 a cluster:
    // the same 1 KB clusters, more of them, a longer FAT and a larger root.
    {"Floppy720OntoKilobyteSectors", 720, "-s 2 -r 112", 1440, "-S 1024 -s 1 -r 224", 450000},
    // FAT16 with 2 KB clusters onto a volume twice as large with one FAT.
    {"Fat16Of16MBOnto32MB", 16384, "-F 16 -s 4", 32768, "-F 16 -s 4 -r 1024 -f 1", 6u << 20},
};

void PrintTo(const paircase& c, std::ostream* os) { *os << c.name; }

class CopyVolumes : public testing::TestWithParam<paircase> {};

e2e::result pass(const std::string& src, const std::string& dst, std::vector<std::string> opts) {
  std::vector<std::string> args = {"--drive", "A=" + src, "--drive", "B=" + dst, "A:", "B:"};
  args.insert(args.end(), opts.begin(), opts.end());
  return e2e::volclone(args);
}

TEST_P(CopyVolumes, CopyIsCleanSameFilesAndVerifies) {
  E2E_REQUIRE_TOOL("mkfs.fat");
  E2E_REQUIRE_TOOL("fsck.fat");
  E2E_REQUIRE_TOOL("mcopy");
  const paircase& c = GetParam();
  e2e::tempdir tmp;
  const std::string src = tmp / "source.img", dst = tmp / "dest.img";
  e2e::format(src, c.srckb, c.srcopts, "1234ABCD");
  e2e::fillfragmented(src, tmp / "stage", c.files, 7);
  e2e::format(dst, c.dstkb, c.dstopts, "5678EF01");
  const std::string original = e2e::readfile(src);
  ASSERT_EQ(e2e::run({"fsck.fat", "-n", src}).status, 0);

  // The files of the second round are spread over the holes of the first.
  const std::string probe = "::SUB/DEEP/B01.BIN";
  const std::vector<uint32_t> chain = e2e::clustersof(src, probe);
  ASSERT_GT(chain.size(), 4u);
  bool fragmented = false;
  for (size_t k = 1; k < chain.size(); ++k) fragmented |= chain[k] != chain[k - 1] + 1;
  ASSERT_TRUE(fragmented) << "the fixture left " << probe << " in one piece";

  e2e::result r = pass(src, dst, {"/P"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(r.out.ends_with("コピーは終了しました\n")) << r.out;
  EXPECT_TRUE(e2e::readfile(src) == original) << "the source changed";

  e2e::result fsck = e2e::run({"fsck.fat", "-n", dst});
  EXPECT_EQ(fsck.status, 0) << fsck.out << fsck.err;

  e2e::extract(src, tmp / "from-source");
  e2e::extract(dst, tmp / "from-copy");
  e2e::result diff = e2e::run({"diff", "-r", tmp / "from-source", tmp / "from-copy"});
  EXPECT_EQ(diff.status, 0) << diff.out << diff.err;
  EXPECT_EQ(e2e::sh("cd " + quote(tmp / "from-copy") + " && find . -type f | wc -l"), "15\n");

  // A verify pass finds the copy equal and writes nothing.
  const std::string copy = e2e::readfile(dst);
  r = pass(src, dst, {"/V", "/P"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(r.out.ends_with("照合は終了しました\n")) << r.out;
  EXPECT_TRUE(e2e::readfile(dst) == copy) << "verify mode changed the destination";

  // One byte changed in a used cluster of the copy, in the middle of a file.
  const uint32_t target = chain[chain.size() / 2];
  const e2e::layout l = e2e::readlayout(copy);
  std::string changed = copy;
  changed[size_t(uint64_t(l.cluster(target)) * l.secsize + l.clusize() / 2)] ^= 0x20;
  e2e::writefile(dst, changed);
  r = pass(src, dst, {"/V", "/P"});
  EXPECT_EQ(r.status, 5);  // option P: the pass result is the exit status
  char want[128];
  std::snprintf(want, sizeof want, "照合先のクラスタ %5u の照合に失敗しました\n", unsigned(target));
  EXPECT_EQ(r.err, want);
  EXPECT_EQ(r.out.find("終了しました"), std::string::npos) << r.out;
  EXPECT_TRUE(e2e::readfile(src) == original) << "the source changed";

  // With standard output on the null device the text is not even made, and
  // nothing else changes: the same copy, the same failure on standard error.
  const std::string quiet = tmp / "quiet.img", err = tmp / "quiet.err";
  e2e::format(quiet, c.dstkb, c.dstopts, "5678EF01");
  auto quietly = [&](const std::string& opts) {
    return e2e::sh(quote(VOLCLONE_BIN) + " --drive " + quote("A=" + src) + " --drive " +
                   quote("B=" + quiet) + " A: B: " + opts + " >/dev/null 2>" + quote(err) +
                   "; echo $?");
  };
  EXPECT_EQ(quietly("/P"), "0\n");
  EXPECT_EQ(e2e::readfile(err), "");
  EXPECT_TRUE(e2e::readfile(quiet) == copy) << "the copy differs with its output discarded";
  e2e::writefile(quiet, changed);
  EXPECT_EQ(quietly("/V /P"), "5\n");
  EXPECT_EQ(e2e::readfile(err), want);
}

INSTANTIATE_TEST_SUITE_P(Pairs, CopyVolumes, testing::ValuesIn(kPairs),
                         [](const testing::TestParamInfo<paircase>& p) {
                           return std::string(p.param.name);
                         });

}  // namespace
