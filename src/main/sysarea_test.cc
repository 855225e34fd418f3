// System areas: boot sector, root directory and FAT copies between volumes
// in memory, checked against the volumes' bytes and the drives' logs.
#include "main/sysarea.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "farmem/farmem.h"
#include "main/buffers.h"
#include "main/globals.h"
#include "support/testmachine.h"

using testing_support::geom;
using testing_support::paramof;
using testing_support::testmachine;

namespace {

using bytes = std::vector<uint8_t>;
using ops = std::vector<std::pair<uint32_t, uint32_t>>;  // (first sector, count)

// A volume in memory whose drive parameters are its geometry, whatever its
// bytes hold.
struct volume {
  platform::geometry g;
  testing_support::memdrive* d = nullptr;

  uint8_t* at(uint32_t sector) { return d->image().data() + size_t(sector) * g.secsize; }
  uint32_t rootsec() const { return g.ressec + uint32_t(g.fatnum) * g.fatsec; }
  uint32_t rootsecs() const { return paramof(g).DirSec; }
  uint32_t fatbytes() const { return uint32_t(g.fatsec) * g.secsize; }
  bytes area(uint32_t sector, uint32_t length) { return bytes(at(sector), at(sector) + length); }
  bytes fatcopy(unsigned k) { return area(g.ressec + k * g.fatsec, fatbytes()); }
  bytes root() { return area(rootsec(), rootsecs() * g.secsize); }
  void fill(uint32_t sector, uint32_t length, const std::function<uint8_t(uint32_t)>& f) {
    for (uint32_t i = 0; i < length; ++i) at(sector)[i] = f(i);
  }
  ops log(char kind) const {
    ops o;
    for (const auto& op : d->log())
      if (op.kind == kind) o.push_back({op.sector, op.count});
    return o;
  }
};

ops singles(uint32_t first, uint32_t count) {
  ops o;
  for (uint32_t i = 0; i < count; ++i) o.push_back({first + i, 1});
  return o;
}

ops concat(std::initializer_list<ops> parts) {
  ops o;
  for (const auto& p : parts) o.insert(o.end(), p.begin(), p.end());
  return o;
}

// FAT entries read and set one at a time, apart from the byte rules of the
// program under test.
uint16_t entry12(const bytes& f, uint32_t n) {
  uint32_t at = n * 3 / 2;
  return n % 2 == 0 ? uint16_t(f[at] | ((f[at + 1] & 0x0F) << 8))
                    : uint16_t((f[at] >> 4) | (f[at + 1] << 4));
}
void setentry12(bytes& f, uint32_t n, uint16_t v) {
  uint32_t at = n * 3 / 2;
  if (n % 2 == 0) {
    f[at] = uint8_t(v);
    f[at + 1] = uint8_t((f[at + 1] & 0xF0) | ((v >> 8) & 0x0F));
  } else {
    f[at] = uint8_t((f[at] & 0x0F) | ((v & 0x0F) << 4));
    f[at + 1] = uint8_t(v >> 4);
  }
}
uint16_t entry16(const bytes& f, uint32_t n) { return uint16_t(f[2 * n] | (f[2 * n + 1] << 8)); }

// The FAT image for the destination: the source's first FAT, zero bytes past
// its end, the destination's media byte, entries m + 1 to M free. With a
// 12-bit FAT and M even, the byte that ends entry M also holds the low four
// bits of entry M + 1; that byte is cleared whole.
bytes fatimage(const bytes& srcfat, size_t length, uint8_t media, int width, uint32_t m,
               uint32_t M) {
  bytes f(length, 0);
  std::copy(srcfat.begin(), srcfat.begin() + std::min(srcfat.size(), length), f.begin());
  f[0] = media;
  for (uint32_t n = m + 1; n <= M; ++n) {
    if (width == 12)
      setentry12(f, n, 0);
    else
      f[2 * n] = f[2 * n + 1] = 0;
  }
  if (width == 12 && M > m && M % 2 == 0) f[M * 3 / 2 + 1] = 0;
  return f;
}

bytes farbytes(farptr p, uint32_t n) {
  bytes b(n);
  for (uint32_t i = 0; i < n; ++i) b[i] = peekb(hugeadd(p, int32_t(i)));
  return b;
}

uint8_t pattern(uint32_t i) { return uint8_t(i * 13 + 1); }

// Two volumes on a machine of their own, with the program's globals as a
// copy pass has them.
struct rig {
  rig() { opword = "コピー"; }

  // Maps the source as drive A: and the destination as drive B:, and fills
  // the source's boot sector, root directory and first FAT copy with
  // patterns, its other FAT copies with 77h.
  void pair(const platform::geometry& gs, const platform::geometry& gd) {
    src.g = gs;
    src.d = t.map(0, gs);
    dst.g = gd;
    dst.d = t.map(1, gd);
    sp = paramof(gs);
    dp = paramof(gd);
    src.fill(0, gs.secsize, [](uint32_t i) { return uint8_t(i * 7 + 3); });
    src.fill(src.rootsec(), src.rootsecs() * gs.secsize, pattern);
    src.fill(gs.ressec, src.fatbytes(), [](uint32_t i) { return uint8_t(i * 11 + 5); });
    src.at(gs.ressec)[0] = gs.media;
    for (unsigned k = 1; k < gs.fatnum; ++k)
      src.fill(gs.ressec + k * gs.fatsec, src.fatbytes(), [](uint32_t) { return uint8_t(0x77); });
    // The destination's areas hold something else to begin with.
    dst.fill(0, uint32_t(dst.rootsec() + dst.rootsecs()) * gd.secsize,
             [](uint32_t) { return uint8_t(0xE5); });
  }

  // Plans the buffers as the pass does before its phases, and leaves in
  // them what an earlier pass might have.
  void plan() {
    bufplan p{};
    ASSERT_EQ(planbuffers(&sp, &dp, &p), 0);
    hugefill(fatbuf, 0xCC, fatbufsize);
    hugefill(verifybuf, 0xCC, verifybufsize);
  }

  void clearlogs() {
    src.d->clearlog();
    dst.d->clearlog();
  }

  int boot() { return copyboot(0, 1, &sp, &dp); }
  int root() { return copyroot(0, 1, &sp, &dp); }
  int fat() { return copyfat(0, 1, &sp, &dp); }

  testmachine t;
  volume src, dst;
  diskparam sp{}, dp{};
};

const platform::geometry kFloppy = geom(512, 1, 1, 2, 224, 9, 2880, 0xF0);

}  // namespace

TEST(Sysarea, EqualGeometryGivesEqualRootAndFatCopies) {
  rig r;
  r.pair(kFloppy, geom(512, 1, 1, 2, 224, 9, 2880, 0xF9));
  r.plan();
  r.clearlogs();
  ASSERT_EQ(r.root(), 0);
  ASSERT_EQ(r.fat(), 0);

  EXPECT_EQ(r.dst.root(), r.src.root());
  bytes want = r.src.fatcopy(0);
  want[0] = 0xF9;  // the destination keeps its media byte
  EXPECT_EQ(r.dst.fatcopy(0), want);
  EXPECT_EQ(r.dst.fatcopy(1), want);
  EXPECT_EQ(farbytes(fatbuf, 9 * 512), want) << "the FAT image stays in the FAT buffer";

  const std::string& out = r.t.con.stdout_text();
  EXPECT_EQ(out,
            "ルートディレクトリ読込中\nルートディレクトリ書込中\nルートディレクトリ照合中\n"
            "ＦＡＴ読込中\nＦＡＴ書込中\nＦＡＴ照合中\n");
  EXPECT_EQ(out.substr(0, 6), "\x83\x8B\x81\x5B\x83\x67");  // "ルート" in CP932
  EXPECT_EQ(r.t.con.stderr_text(), "");
  // The whole areas move in one transfer each; the read-back goes sector by
  // sector; the source's second FAT copy is never read.
  EXPECT_EQ(r.src.log('r'), (ops{{19, 14}, {1, 9}}));
  EXPECT_EQ(r.dst.log('w'), (ops{{19, 14}, {1, 9}, {10, 9}}));
  EXPECT_EQ(r.dst.log('r'), concat({singles(19, 14), singles(1, 18)}));
}

TEST(Sysarea, LargerRootEndsInZeroBytes) {
  rig r;
  r.pair(kFloppy, geom(512, 1, 1, 2, 512, 9, 2900));
  r.plan();
  r.clearlogs();
  ASSERT_EQ(r.root(), 0);
  bytes want = r.src.root();
  want.resize(32 * 512, 0);
  EXPECT_EQ(r.dst.root(), want);
  EXPECT_EQ(r.dst.log('w'), (ops{{19, 32}}));
}

// The worked cases of the 12-bit rule, the bytes they change, and the
// entries read back one by one.
TEST(Sysarea, TwelveBitClearing) {
  struct {
    uint32_t m, M;
    uint32_t start, whole;  // bytes cleared whole
    bool masked;            // the byte before start keeps only its low four bits
  } cases[] = {
      {10, 11, 17, 1, true},   {9, 11, 15, 3, false},  {10, 12, 17, 3, true},
      {9, 10, 15, 2, false},   {11, 14, 18, 5, false}, {100, 105, 152, 7, true},
      {10, 10, 0, 0, false},  // equal: nothing is cleared
  };
  for (const auto& c : cases) {
    rig r;
    // One FAT sector, one root sector: MaxClu is total sectors - 2.
    r.pair(geom(512, 1, 1, 1, 16, 1, c.m + 2, 0xF0), geom(512, 1, 1, 1, 16, 1, c.M + 2, 0xF8));
    ASSERT_EQ(r.sp.MaxClu, c.m);
    ASSERT_EQ(r.dp.MaxClu, c.M);
    r.src.fill(1, 512, [](uint32_t) { return uint8_t(0xFF); });
    r.src.at(1)[0] = 0xF0;
    r.plan();
    ASSERT_EQ(r.fat(), 0) << c.m << "->" << c.M;

    bytes got = r.dst.fatcopy(0);
    bytes want = r.src.fatcopy(0);
    want[0] = 0xF8;
    for (uint32_t i = 0; i < c.whole; ++i) want[c.start + i] = 0;
    if (c.masked) want[c.start - 1] &= 0x0F;
    EXPECT_EQ(got, want) << c.m << "->" << c.M;
    EXPECT_EQ(got, fatimage(r.src.fatcopy(0), 512, 0xF8, 12, c.m, c.M)) << c.m << "->" << c.M;

    EXPECT_EQ(entry12(got, 0), 0xFF8);
    for (uint32_t n = 1; n <= c.m; ++n) EXPECT_EQ(entry12(got, n), 0xFFF) << n;
    for (uint32_t n = c.m + 1; n <= c.M; ++n) EXPECT_EQ(entry12(got, n), 0) << n;
    // The entry after M loses its low four bits when M is even, nothing else.
    EXPECT_EQ(entry12(got, c.M + 1), c.M > c.m && c.M % 2 == 0 ? 0xFF0 : 0xFFF) << c.M;
    for (uint32_t n = c.M + 2; n < 340; ++n) ASSERT_EQ(entry12(got, n), 0xFFF) << n;
  }
}

TEST(Sysarea, SixteenBitClearing) {
  struct {
    platform::geometry s, d;
  } cases[] = {
      {geom(512, 1, 1, 1, 16, 17, 4118), geom(512, 1, 1, 1, 16, 17, 4121)},  // 4100 -> 4103
      // A FAT of 160 sectors: the cleared entries lie past 64 KB in the buffer.
      {geom(512, 1, 1, 2, 512, 160, 40000), geom(512, 1, 1, 2, 512, 160, 40003)},
  };
  for (const auto& c : cases) {
    rig r;
    r.pair(c.s, c.d);
    ASSERT_EQ(r.sp.FATBit, 16);
    r.src.fill(c.s.ressec, r.src.fatbytes(), [](uint32_t) { return uint8_t(0xFF); });
    r.src.at(c.s.ressec)[0] = 0xF0;
    r.plan();
    ASSERT_EQ(r.fat(), 0);
    const uint32_t m = r.sp.MaxClu, M = r.dp.MaxClu;
    ASSERT_EQ(M - m, 3u);
    for (unsigned k = 0; k < c.d.fatnum; ++k) {
      bytes got = r.dst.fatcopy(k);
      EXPECT_EQ(got, fatimage(r.src.fatcopy(0), got.size(), 0xF0, 16, m, M)) << m << " copy " << k;
      EXPECT_EQ(entry16(got, 0), 0xFFF0);
      EXPECT_EQ(entry16(got, m), 0xFFFF);
      for (uint32_t n = m + 1; n <= M; ++n) EXPECT_EQ(entry16(got, n), 0) << n;
      EXPECT_EQ(entry16(got, M + 1), 0xFFFF);
      size_t changed = 0;
      for (size_t i = 1; i < got.size(); ++i) changed += got[i] != 0xFF;
      EXPECT_EQ(changed, 6u) << "exactly 2k bytes from 2 x (m + 1)";
    }
  }
}

TEST(Sysarea, TwoFatCopiesOntoOne) {
  rig r;
  r.pair(kFloppy, geom(512, 1, 1, 1, 224, 9, 2880));
  r.plan();
  r.clearlogs();
  ASSERT_EQ(r.fat(), 0);
  EXPECT_EQ(r.dst.fatcopy(0),
            fatimage(r.src.fatcopy(0), 4608, 0xF0, 12, r.sp.MaxClu, r.dp.MaxClu));
  EXPECT_EQ(r.dst.at(10)[0], 0xE5) << "the sector after the one copy is root, untouched";
  EXPECT_EQ(r.dst.log('w'), (ops{{1, 9}}));
  EXPECT_EQ(r.dst.log('r'), singles(1, 9));
}

TEST(Sysarea, OneFatCopyOntoTwo) {
  rig r;
  r.pair(geom(512, 1, 1, 1, 224, 9, 2880), geom(512, 1, 1, 2, 224, 9, 2890));
  ASSERT_LT(r.sp.MaxClu, r.dp.MaxClu);
  r.plan();
  r.clearlogs();
  ASSERT_EQ(r.fat(), 0);
  bytes want = fatimage(r.src.fatcopy(0), 4608, 0xF0, 12, r.sp.MaxClu, r.dp.MaxClu);
  EXPECT_EQ(r.dst.fatcopy(0), want);
  EXPECT_EQ(r.dst.fatcopy(1), want);
  EXPECT_EQ(r.dst.log('w'), (ops{{1, 9}, {10, 9}}));
}

TEST(Sysarea, HalfKilobyteOntoKilobyteSectorsWithBootSector) {
  rig r;
  // Both with 1024-byte clusters.
  r.pair(geom(512, 2, 1, 2, 224, 9, 2880), geom(1024, 1, 1, 2, 224, 3, 1440, 0xF9));
  ASSERT_EQ(r.sp.MaxClu, 1424);
  ASSERT_EQ(r.dp.MaxClu, 1427);
  bflag = 1;
  r.plan();
  r.clearlogs();
  const bytes own = r.dst.area(0, 1024);
  ASSERT_EQ(r.boot(), 0);
  ASSERT_EQ(r.root(), 0);
  ASSERT_EQ(r.fat(), 0);

  bytes want = r.src.area(0, 512);
  want.resize(1024, 0);
  std::copy(own.begin() + 0x0B, own.begin() + 0x24, want.begin() + 0x0B);
  EXPECT_EQ(r.dst.area(0, 1024), want)
      << "512 source bytes with the destination's layout fields, then 512 zero bytes";
  EXPECT_EQ(r.dst.root(), r.src.root());  // 14 x 512 = 7 x 1024 bytes
  bytes image = fatimage(r.src.fatcopy(0), 3072, 0xF9, 12, 1424, 1427);
  EXPECT_EQ(r.dst.fatcopy(0), image);
  EXPECT_EQ(r.dst.fatcopy(1), image);
  // Each volume is addressed in sectors of its own size.
  EXPECT_EQ(r.src.log('r'), (ops{{0, 1}, {19, 14}, {1, 9}}));
  EXPECT_EQ(r.dst.log('w'), (ops{{0, 1}, {7, 7}, {1, 3}, {4, 3}}));
  // Sector 0 is read once for its layout fields and once back.
  EXPECT_EQ(r.dst.log('r'), concat({singles(0, 1), singles(0, 1), singles(7, 7), singles(1, 6)}));
  EXPECT_EQ(r.t.con.stdout_text().substr(0, 3 * 19),
            "ブートセクタ読込中\nブートセクタ書込中\nブートセクタ照合中\n");
}

// Where the destination's FAT is longer than the source's, its tail is
// written as zero bytes, not from the root directory image that the buffer
// held there before.
TEST(Sysarea, FatTailPastTheSourceFatIsZero) {
  rig r;
  r.pair(geom(512, 1, 1, 2, 32, 1, 300), geom(512, 1, 1, 2, 64, 2, 400));
  r.src.fill(r.src.rootsec(), 1024, [](uint32_t) { return uint8_t('R'); });
  r.plan();
  ASSERT_EQ(r.root(), 0);
  ASSERT_EQ(r.fat(), 0);
  bytes want = fatimage(r.src.fatcopy(0), 1024, 0xF0, 12, r.sp.MaxClu, r.dp.MaxClu);
  EXPECT_EQ(r.dst.fatcopy(0), want);
  EXPECT_EQ(r.dst.fatcopy(1), want);
  // Past the last cleared entry (byte 589) the copies hold zero bytes only.
  bytes tail = r.dst.fatcopy(0);
  EXPECT_EQ(bytes(tail.begin() + 590, tail.end()), bytes(1024 - 590, 0));
}

TEST(Sysarea, VerifyWritesNothingAndComparesTheAdjustedAreas) {
  rig r;
  // More clusters and more root entries on the destination: the comparison
  // expects the zero root tail, the destination's media byte and the cleared
  // entries.
  r.pair(geom(512, 1, 1, 2, 16, 1, 14), geom(512, 1, 1, 2, 32, 1, 17, 0xF8));
  bflag = 1;
  r.plan();
  ASSERT_EQ(r.boot(), 0);
  ASSERT_EQ(r.root(), 0);
  ASSERT_EQ(r.fat(), 0);

  vflag = 1;
  opword = "照合";
  r.dst.d->forbidwrites();
  const size_t before = r.t.con.stdout_text().size();
  EXPECT_EQ(r.boot(), 0);
  EXPECT_EQ(r.root(), 0);
  EXPECT_EQ(r.fat(), 0);
  EXPECT_EQ(r.dst.d->forbiddenwrites(), 0);
  EXPECT_EQ(r.t.con.stdout_text().substr(before),
            "ブートセクタ読込中\nブートセクタ照合中\n"
            "ルートディレクトリ読込中\nルートディレクトリ照合中\n"
            "ＦＡＴ読込中\nＦＡＴ照合中\n");
  EXPECT_EQ(r.t.con.stderr_text(), "");

  // A byte left in the root's tail, or an extra entry still in use in the
  // second FAT copy, is a difference.
  r.dst.at(r.dst.rootsec() + 1)[100] = 0x41;
  EXPECT_EQ(r.root(), 5);
  EXPECT_EQ(r.t.con.stderr_text(), "照合先のルートディレクトリの照合に失敗しました\n");
  bytes f = r.dst.fatcopy(1);
  setentry12(f, r.dp.MaxClu, 0xFFF);
  std::copy(f.begin(), f.end(), r.dst.at(r.dp.Ressec + r.dp.FATSec));
  EXPECT_EQ(r.fat(), 5);
  EXPECT_EQ(r.t.con.stderr_text(),
            "照合先のルートディレクトリの照合に失敗しました\n照合先のＦＡＴの照合に失敗しました\n");
  EXPECT_EQ(r.dst.d->forbiddenwrites(), 0);
}

// With option N nothing is read back; the destination's boot sector is read
// once, for the layout fields that it keeps.
TEST(Sysarea, NoReadBackReadsNothingBackFromTheDestination) {
  rig r;
  r.pair(kFloppy, kFloppy);
  bflag = 1;
  nflag = 1;
  r.plan();
  r.clearlogs();
  ASSERT_EQ(r.boot(), 0);
  ASSERT_EQ(r.root(), 0);
  ASSERT_EQ(r.fat(), 0);
  EXPECT_EQ(r.dst.log('r'), singles(0, 1));
  EXPECT_EQ(r.dst.log('w').size(), 4u);
  EXPECT_EQ(r.t.con.stdout_text(),
            "ブートセクタ読込中\nブートセクタ書込中\n"
            "ルートディレクトリ読込中\nルートディレクトリ書込中\n"
            "ＦＡＴ読込中\nＦＡＴ書込中\n");
}

// Every failure of the three phases, on a 1.44 MB pair with option B: root
// at sectors 19 to 32, FAT copies at 1 to 9 and 10 to 18.
TEST(Sysarea, FailuresWriteTheirMessageAndResult) {
  enum phase { kBoot, kRoot, kFat };
  using setup = std::function<void(rig&)>;
  struct row {
    const char* what;
    phase ph;
    setup prepare;
    int result;
    const char* message;  // standard error
    const char* last;     // the phase line written last, "" for none
    int reads, writes;    // transfers read from the source, written to the destination
  };
  // A read-back of the destination's sector that differs from the source's.
  auto differ = [](uint32_t sector, uint32_t offset, uint32_t srcsector) {
    return [=](rig& r) {
      r.dst.d->alterread(sector, offset, uint8_t(r.src.at(srcsector)[offset] ^ 0xFF));
    };
  };
  const row rows[] = {
      {"no source boot sector", kBoot, [](rig& r) { r.sp.Ressec = 0; }, 0,
       "コピー元のディスクにはブートセクタがありません\n", "", 0, 0},
      {"no destination boot sector", kBoot, [](rig& r) { r.dp.Ressec = 0; }, 0,
       "コピー先のディスクにはブートセクタがありません\n", "", 0, 0},
      {"boot read", kBoot, [](rig& r) { r.src.d->failread(0); }, 4,
       "コピー元のブートセクタの読込に失敗しました\n", "ブートセクタ読込中\n", 1, 0},
      {"boot write", kBoot, [](rig& r) { r.dst.d->failwrite(0); }, 5,
       "コピー先のブートセクタの書込に失敗しました\n", "ブートセクタ書込中\n", 1, 1},
      {"the destination's boot sector, read for its layout fields", kBoot,
       [](rig& r) { r.dst.d->failread(0); }, 5, "コピー先のブートセクタの読込に失敗しました\n",
       "ブートセクタ読込中\n", 1, 0},
      {"boot differs", kBoot, differ(0, 100, 0), 5,
       "コピー先のブートセクタの照合に失敗しました\n", "ブートセクタ照合中\n", 1, 1},
      {"root read", kRoot, [](rig& r) { r.src.d->failread(32); }, 4,
       "コピー元のルートディレクトリの読込に失敗しました\n", "ルートディレクトリ読込中\n", 1, 0},
      {"root write", kRoot, [](rig& r) { r.dst.d->failwrite(24); }, 5,
       "コピー先のルートディレクトリの書込に失敗しました\n", "ルートディレクトリ書込中\n", 1, 1},
      {"root read-back", kRoot, [](rig& r) { r.dst.d->failread(32); }, 5,
       "コピー先のルートディレクトリの読込に失敗しました\n", "ルートディレクトリ照合中\n", 1, 1},
      {"root differs", kRoot, differ(26, 31, 26), 5,
       "コピー先のルートディレクトリの照合に失敗しました\n", "ルートディレクトリ照合中\n", 1, 1},
      {"FAT read", kFat, [](rig& r) { r.src.d->failread(9); }, 4,
       "コピー元のＦＡＴの読込に失敗しました\n", "ＦＡＴ読込中\n", 1, 0},
      {"the source's second FAT copy is never read", kFat,
       [](rig& r) { r.src.d->failread(10); }, 0, "", "ＦＡＴ照合中\n", 1, 2},
      {"first FAT copy write: the second is not tried", kFat,
       [](rig& r) { r.dst.d->failwrite(1); }, 5, "コピー先のＦＡＴの書込に失敗しました\n",
       "ＦＡＴ書込中\n", 1, 1},
      {"second FAT copy write", kFat, [](rig& r) { r.dst.d->failwrite(18); }, 5,
       "コピー先のＦＡＴの書込に失敗しました\n", "ＦＡＴ書込中\n", 1, 2},
      {"FAT read-back", kFat, [](rig& r) { r.dst.d->failread(13); }, 5,
       "コピー先のＦＡＴの読込に失敗しました\n", "ＦＡＴ照合中\n", 1, 2},
      {"second FAT copy differs in its last byte", kFat, differ(18, 511, 9), 5,
       "コピー先のＦＡＴの照合に失敗しました\n", "ＦＡＴ照合中\n", 1, 2},
  };
  for (const auto& row : rows) {
    rig r;
    bflag = 1;
    r.pair(kFloppy, kFloppy);
    r.plan();
    row.prepare(r);
    r.clearlogs();
    int got = row.ph == kBoot ? r.boot() : row.ph == kRoot ? r.root() : r.fat();
    EXPECT_EQ(got, row.result) << row.what;
    EXPECT_EQ(r.t.con.stderr_text(), row.message) << row.what;
    const std::string& out = r.t.con.stdout_text();
    const std::string last = row.last;
    EXPECT_TRUE(out.size() >= last.size() &&
                out.compare(out.size() - last.size(), last.size(), last) == 0)
        << row.what << ": " << out;
    if (last.empty()) {
      EXPECT_EQ(out, "") << row.what;
    }
    EXPECT_EQ(int(r.src.log('r').size()), row.reads) << row.what;
    EXPECT_EQ(int(r.dst.log('w').size()), row.writes) << row.what;
  }
}
