// FAT16 volumes of more than 65536 sectors, made by mkfs.fat with 512-byte
// sectors and filled half by mtools: refused as ever without /L and under
// DOS 3.30, copied with /L onto a larger blank of the same cluster size,
// judged by fsck.fat and mtools, verified, and a changed byte beyond sector
// 65535 found by the verify pass.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <ostream>
#include <vector>

#include "e2e/volumes.h"
#include "e2e/harness.h"

namespace {

using e2e::quote;

struct largecase {
  const char* name;
  unsigned srcmb, dstmb;
  const char* options;  // mkfs.fat's, both volumes
  unsigned filemb;      // megabytes of files on the source
};

const largecase kLarge[] = {
    // Just over half full, so that files reach beyond sector 65535.
    {"Fat16Of64MB", 64, 80, "-F 16 -S 512 -s 4", 36},
    {"Fat16Of512MB", 512, 600, "-F 16 -S 512 -s 32", 256},
    // 32 KB clusters: about as large as a FAT16 volume gets. Its 256 sectors
    // per FAT do not fit the DPB of DOS 2.x and 3.x.
    {"Fat16Of2GB", 2000, 2047, "-F 16 -S 512 -s 64", 1000},
};

void PrintTo(const largecase& c, std::ostream* os) { *os << c.name; }

// The first n bytes of a file, so that a volume of gigabytes is never read
// whole into memory.
std::string head(const std::string& path, size_t n) {
  std::ifstream f(path, std::ios::binary);
  std::string s(n, '\0');
  f.read(s.data(), std::streamsize(n));
  s.resize(size_t(f.gcount()));
  return s;
}

// The bytes up to the end of the first FAT, where every BPB figure and FAT
// entry the tests look at lies.
std::string systemarea(const std::string& path) {
  const e2e::layout b = e2e::readlayout(head(path, 512));
  return head(path, size_t(b.ressec + b.fatsec) * b.secsize);
}

void flipbyte(const std::string& path, uint64_t at) {
  std::fstream f(path, std::ios::binary | std::ios::in | std::ios::out);
  f.seekg(std::streamoff(at));
  char c = 0;
  f.get(c);
  f.seekp(std::streamoff(at));
  f.put(char(c ^ 0x20));
}

std::string checksum(const std::string& path) { return e2e::sh("cksum < " + quote(path)); }

// Files of mb megabytes in all, in pieces of up to 40 MB in the root and in
// a subdirectory, each of its own bytes, and an empty and a one-byte file;
// staged in stage and copied by one mcopy.
void quickfill(const std::string& image, const std::string& stage, unsigned mb) {
  e2e::sh("mkdir -p " + quote(stage + "/SUB"));
  std::vector<uint64_t> block(1 << 17);  // 1 MB
  for (unsigned k = 0, left = mb; left > 0; ++k) {
    const unsigned size = left < 40 ? left : 40;
    left -= size;
    std::ofstream f(stage + (k % 2 ? "/SUB/F" : "/F") + std::to_string(k) + ".BIN",
                    std::ios::binary);
    uint64_t x = 0x9E3779B97F4A7C15ull * (k + 1);
    for (unsigned m = 0; m < size; ++m) {
      for (uint64_t& w : block) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        w = x;
      }
      // Every file ends a little short of a whole cluster.
      const size_t n = m + 1 < size ? block.size() * 8 : block.size() * 8 - 777;
      f.write(reinterpret_cast<const char*>(block.data()), std::streamsize(n));
    }
  }
  e2e::writefile(stage + "/SUB/EMPTY.DAT", "");
  e2e::writefile(stage + "/ONE.TXT", "1");
  e2e::sh("export MTOOLS_SKIP_CHECK=1; mcopy -s -i " + quote(image) + " " + quote(stage) +
          "/* ::/");
}

// The sectors that the compatibility rules count: up to the last sector of
// the highest cluster.
unsigned long sectorcount(const e2e::layout& b) {
  return (unsigned long)(b.maxclu - 1) * b.clusec + b.firstdata;
}

e2e::result pass(const std::vector<std::string>& host, const std::string& src,
                 const std::string& dst, std::vector<std::string> opts) {
  std::vector<std::string> args = host;
  const std::vector<std::string> pair = {"--drive", "A=" + src, "--drive", "B=" + dst,
                                         "A:",      "B:",       "/P"};
  args.insert(args.end(), pair.begin(), pair.end());
  args.insert(args.end(), opts.begin(), opts.end());
  return e2e::volclone(args);
}

bool endswith(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

class CopyLarge : public testing::TestWithParam<largecase> {};

TEST_P(CopyLarge, RefusedWithoutLCopiedAndVerifiedWithIt) {
  E2E_REQUIRE_TOOL("mkfs.fat");
  E2E_REQUIRE_TOOL("fsck.fat");
  E2E_REQUIRE_TOOL("mcopy");
  const largecase& c = GetParam();
  e2e::tempdir tmp;
  const std::string src = tmp / "source.img", dst = tmp / "dest.img";
  e2e::format(src, c.srcmb * 1024, c.options, "1234ABCD");
  e2e::format(dst, c.dstmb * 1024, c.options, "5678EF01");
  quickfill(src, tmp / "stage", c.filemb);
  const e2e::layout sb = e2e::readlayout(head(src, 512));
  const e2e::layout db = e2e::readlayout(head(dst, 512));
  ASSERT_TRUE(sb.fat16());
  ASSERT_GT(sectorcount(sb), 65536u);
  const std::string original = checksum(src), blank = systemarea(dst);

  // Without /L, and under DOS 3.30 with it, the limit holds as it always has.
  char refusal[256];
  std::snprintf(refusal, sizeof refusal,
                "セクタ数が６５５３６より多いためコピーできません\n"
                "コピー元 %lu セクタ・コピー先 %lu セクタ\n",
                sectorcount(sb), sectorcount(db));
  e2e::result r = pass({}, src, dst, {});
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.err, refusal);
  r = pass({"--dos-version", "3.30"}, src, dst, {"/L"});
  if (sb.fatsec <= 255) {
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.err, refusal);
  } else {
    EXPECT_EQ(r.status, 2);
    EXPECT_TRUE(endswith(r.err, "sectors per FAT cannot be described under DOS 3.30\n"
                                "コピー元ディスクの諸元が得られません\n"))
        << r.err;
  }
  EXPECT_TRUE(systemarea(dst) == blank) << "a refused pass wrote to the destination";

  r = pass({}, src, dst, {"/L"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(endswith(r.out, "コピーは終了しました\n")) << r.out;
  e2e::result fsck = e2e::run({"fsck.fat", "-n", dst});
  EXPECT_EQ(fsck.status, 0) << fsck.out << fsck.err;
  // The source holds the staged files (mtools put them there); the copy must
  // give back the same.
  e2e::extract(dst, tmp / "from-copy");
  e2e::result diff = e2e::run({"diff", "-r", tmp / "stage", tmp / "from-copy"});
  EXPECT_EQ(diff.status, 0) << diff.out << diff.err;
  e2e::sh("rm -rf " + quote(tmp / "from-copy") + " " + quote(tmp / "stage"));

  r = pass({}, src, dst, {"/V", "/L"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(endswith(r.out, "照合は終了しました\n")) << r.out;

  // A byte changed in the highest used cluster, far beyond sector 65535.
  const uint32_t target = e2e::used(systemarea(dst), db).back();
  ASSERT_GE(db.firstdata + uint64_t(target - 2) * db.clusec, 65536u);
  flipbyte(dst, uint64_t(db.cluster(target)) * db.secsize + db.clusize() / 2);
  r = pass({}, src, dst, {"/V", "/L"});
  EXPECT_EQ(r.status, 5);
  char want[128];
  std::snprintf(want, sizeof want, "照合先のクラスタ %5u の照合に失敗しました\n", unsigned(target));
  EXPECT_EQ(r.err, want);
  EXPECT_EQ(checksum(src), original) << "the source changed";
}

INSTANTIATE_TEST_SUITE_P(Sizes, CopyLarge, testing::ValuesIn(kLarge),
                         [](const testing::TestParamInfo<largecase>& p) {
                           return std::string(p.param.name);
                         });

}  // namespace
