// The compatibility rules: each rule refusing in its turn with its two lines,
// and the limits at their edges.
#include "main/compat.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "main/globals.h"
#include "support/testmachine.h"

using testing_support::testmachine;

namespace {

// A 1.44 MB diskette.
constexpr diskparam kFloppy = {12, 512, 1, 1, 2, 9, 14, 224, 2848, 31, 0xF0};

// A FAT16 volume of clusec sectors per cluster with its highest cluster at maxclu.
diskparam fat16(uint16_t clusec, uint16_t maxclu, int32_t secoff) {
  // Cluster size is clusec * 512 bytes, so clusec 64 gives 32768 and 128 gives 65536, the first
  // size refused. secoff is stored as given, not derived from the layout fields beside it, so a
  // case can pick the exact sector total it needs.
  diskparam p = {16, 512, clusec, 1, 2, 256, 32, 512, maxclu, secoff, 0xF8};
  return p;
}

// p is taken by value, so change edits a copy and kFloppy or any other argument stays as it was;
// the edited copy is returned.
template <typename F>
diskparam with(diskparam p, F change) {
  change(&p);
  return p;
}

}  // namespace

// Several pairs break two rules at once and expect only the text of the earlier one, so swapping
// two checks in checkparam makes a case fail.
TEST(Checkparam, RulesInOrder) {
  // The sector cases follow (MaxClu + 1) * Clusec + SecOff: (65504 + 1) * 1 + 31 = 65536 still
  // passes, since only a greater count is refused. MaxClu FFFFh gives 65536 + 31 = 65567; a 16-bit
  // sum would wrap to 0 and let the pair through. With SecOff -20, 4097 * 16 - 20 = 65532 passes
  // and 4098 * 16 - 20 = 65548 does not.
  struct {
    const char* what;
    diskparam src, dst;
    std::string lines;  // on standard error; empty when accepted
  } cases[] = {
      {"same geometry", kFloppy, kFloppy, ""},
      {"more clusters and entries on the destination", kFloppy,
       with(kFloppy, [](diskparam* p) { p->MaxClu = 2849; p->DirNum = 512; }), ""},
      {"FAT width, also differing in cluster size: only rule 1 speaks", kFloppy,
       with(fat16(4, 5000, 537), [](diskparam* p) { p->DirNum = 16; }),
       "ＦＡＴのビット数が異なるためコピーできません\n"
       "コピー元 12 ビット・コピー先 16 ビット\n"},
      {"fewer clusters, also fewer entries", kFloppy,
       with(kFloppy, [](diskparam* p) { p->MaxClu = 2000; p->DirNum = 112; }),
       "コピー元ディスクの方がクラスタ数が多いためコピーできません\n"
       "コピー元 2847 クラスタ・コピー先 1999 クラスタ\n"},
      {"fewer root entries, also another cluster size", kFloppy,
       with(kFloppy, [](diskparam* p) { p->DirNum = 112; p->Clusec = 2; }),
       "コピー元ディスクの方がルートディレクトリエントリ数が多いためコピーできません\n"
       "コピー元 224 エントリ・コピー先 112 エントリ\n"},
      {"cluster size", kFloppy, with(kFloppy, [](diskparam* p) { p->Secsize = 1024; }),
       "クラスタサイズが異なるためコピーできません\n"
       "コピー元 512 バイト・コピー先 1024 バイト\n"},
      {"equal cluster bytes from other sector sizes",
       with(kFloppy, [](diskparam* p) { p->Clusec = 4; }),
       with(kFloppy, [](diskparam* p) { p->Secsize = 1024; p->Clusec = 2; }), ""},
      {"64 KB clusters", fat16(128, 300, 537), fat16(128, 300, 537),
       "クラスタサイズが６４Ｋバイト以上のためコピーできません\n"
       "コピー元 65536 バイト・コピー先 65536 バイト\n"},
      {"32 KB clusters", fat16(64, 300, 537), fat16(64, 300, 537), ""},
      {"exactly 65536 sectors", fat16(1, 65504, 31), fat16(1, 65504, 31), ""},
      {"one cluster more", fat16(1, 65505, 31), fat16(1, 65505, 31),
       "セクタ数が６５５３６より多いためコピーできません\n"
       "コピー元 65537 セクタ・コピー先 65537 セクタ\n"},
      {"only the destination over the limit", fat16(1, 65504, 31), fat16(1, 65505, 31),
       "セクタ数が６５５３６より多いためコピーできません\n"
       "コピー元 65536 セクタ・コピー先 65537 セクタ\n"},
      {"MaxClu FFFFh counts 65536 clusters", fat16(1, 0xFFFF, 31), fat16(1, 0xFFFF, 31),
       "セクタ数が６５５３６より多いためコピーできません\n"
       "コピー元 65567 セクタ・コピー先 65567 セクタ\n"},
      {"a negative SecOff lowers the count", fat16(16, 4096, -20), fat16(16, 4096, -20), ""},
      {"and a cluster more is over", fat16(16, 4096, -20), fat16(16, 4097, -20),
       "セクタ数が６５５３６より多いためコピーできません\n"
       "コピー元 65532 セクタ・コピー先 65548 セクタ\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A new machine for each case keeps the console text compared below to the lines of this one
    // call.
    testmachine t;
    opword = "コピー";
    const diskparam src = c.src, dst = c.dst;
    // The result needs no column of its own: a refusal always writes lines and returns 3, an
    // accepted pair writes nothing and returns 0.
    EXPECT_EQ(checkparam(&src, &dst), c.lines.empty() ? 0 : 3);
    EXPECT_EQ(t.con.stderr_text(), c.lines);
    EXPECT_EQ(t.con.stdout_text(), "");
    // The call got copies, so the table's entries still hold the original bytes to compare with.
    EXPECT_EQ(std::memcmp(&src, &c.src, sizeof src), 0);
    EXPECT_EQ(std::memcmp(&dst, &c.dst, sizeof dst), 0);
  }
}

// Every %s takes the operation word, the two of a first line included.
TEST(Checkparam, OperationWordInBothLines) {
  testmachine t;
  opword = "照合";
  const diskparam src = kFloppy;
  // This rule is chosen because its first line uses the word twice. Cluster counts are printed as
  // MaxClu - 1, hence 2847 and 99.
  const diskparam dst = with(kFloppy, [](diskparam* p) { p->MaxClu = 100; });
  EXPECT_EQ(checkparam(&src, &dst), 3);
  // The transcript marks each line written to standard error with a leading "!".
  EXPECT_EQ(t.con.transcript(),
            "!照合元ディスクの方がクラスタ数が多いため照合できません\n"
            "!照合元 2847 クラスタ・照合先 99 クラスタ\n");
}

// Option L lifts the sector limit from DOS 4.0 on and only there; every other
// rule holds with it.
TEST(Checkparam, OptionLLiftsTheSectorLimitFromDos4) {
  // (65493 + 1) * 64 + 476 = 4192092 sectors, the figure in the refusal text.
  const diskparam big = fat16(64, 65493, 476);  // 2 GB in 32 KB clusters
  // Still 2048540 sectors, far above 65536, so only the cluster count rule can refuse the pair of
  // big and small once the limit is lifted.
  const diskparam small = fat16(64, 32000, 476);
  const std::string refusal =
      "セクタ数が６５５３６より多いためコピーできません\n"
      "コピー元 4192092 セクタ・コピー先 4192092 セクタ\n";
  struct {
    // The DOS version the machine reports, and the value given to lflag.
    uint8_t major, minor, l;
    diskparam src, dst;
    std::string lines;
  } cases[] = {
      {5, 0, 0, big, big, refusal},
      {5, 0, 1, big, big, ""},
      {4, 0, 1, big, big, ""},
      {3, 30, 1, big, big, refusal},
      {2, 11, 1, big, big, refusal},
      {5, 0, 1, big, small,
       "コピー元ディスクの方がクラスタ数が多いためコピーできません\n"
       "コピー元 65492 クラスタ・コピー先 31999 クラスタ\n"},
      {5, 0, 1, fat16(128, 300, 537), fat16(128, 300, 537),
       "クラスタサイズが６４Ｋバイト以上のためコピーできません\n"
       "コピー元 65536 バイト・コピー先 65536 バイト\n"},
  };
  for (const auto& c : cases) {
    // to_string takes the uint8_t values as integers, so the trace shows digits and not
    // characters.
    SCOPED_TRACE(std::to_string(c.major) + "." + std::to_string(c.minor) +
                 (c.l ? " with L" : " without L"));
    testmachine t("", c.major, c.minor);
    opword = "コピー";
    // Set before the call, because checkparam asks largevolumes() while it runs.
    lflag = c.l;
    EXPECT_EQ(checkparam(&c.src, &c.dst), c.lines.empty() ? 0 : 3);
    EXPECT_EQ(t.con.stderr_text(), c.lines);
  }
}
