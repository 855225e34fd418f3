// The cluster phase over drives in memory: which clusters move, in which
// order and batches, the progress block byte for byte, and every failure.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "farmem/farmem.h"
#include "main/buffers.h"
#include "main/clusters.h"
#include "main/globals.h"
#include "support/testmachine.h"

using testing_support::blankvolume;
using testing_support::geom;
using testing_support::paramof;
using testing_support::testmachine;

namespace {

// A drive that notes every transfer in a log shared by both drives, as
// "S r 5" (source, read, cluster 5) when the transfer is exactly one cluster,
// else as "S r @sector+count".
class tapdrive : public testing_support::memdrive {
 public:
  tapdrive(std::vector<uint8_t> image, char tag, uint16_t clusec, int32_t secoff,
           std::vector<std::string>* events)
      : memdrive(std::move(image)), tag_(tag), clusec_(clusec), secoff_(secoff),
        events_(events) {}
  tapdrive(const platform::geometry& g, char tag, std::vector<std::string>* events)
      : memdrive(g), tag_(tag), clusec_(g.clusec), secoff_(int32_t(g.firstdata) - 2 * g.clusec),
        events_(events) {}

  bool read(uint32_t sector, uint32_t count, uint16_t secsize, uint8_t* buf,
            std::string* why) override {
    note('r', sector, count);
    return memdrive::read(sector, count, secsize, buf, why);
  }
  bool write(uint32_t sector, uint32_t count, uint16_t secsize, const uint8_t* buf,
             std::string* why) override {
    note('w', sector, count);
    return memdrive::write(sector, count, secsize, buf, why);
  }

 private:
  void note(char kind, uint32_t sector, uint32_t count) {
    char text[64];
    const int64_t rel = int64_t(sector) - secoff_;
    if (count == clusec_ && rel >= 0 && rel % clusec_ == 0)
      std::snprintf(text, sizeof text, "%c %c %lld", tag_, kind, (long long)(rel / clusec_));
    else
      std::snprintf(text, sizeof text, "%c %c @%u+%u", tag_, kind, unsigned(sector),
                    unsigned(count));
    events_->push_back(text);
  }

  char tag_;
  uint16_t clusec_;
  int32_t secoff_;
  std::vector<std::string>* events_;
};

// A byte of source cluster n, so that every cluster's content is its own.
uint8_t pattern(uint32_t n, uint32_t k) { return uint8_t(n * 31 + k * 7 + (n >> 8) + 1); }

// 512-byte sectors, one a cluster, one FAT sector, 16 root entries:
// clusters 2 to 38, cluster n at sector n + 1.
const platform::geometry& small() {
  static const platform::geometry g = geom(512, 1, 1, 1, 16, 1, 40);
  return g;
}

// A source and a destination volume on drives A: and B:, the FAT image in the
// FAT buffer and the buffers of a pass planned by hand. The source's data
// clusters carry pattern(), the destination's data area is EEh throughout.
struct pairfixture {
  pairfixture(const platform::geometry& sg, const platform::geometry& dg, uint16_t batchsize,
              uint32_t fatbytes = 0)
      : sp(paramof(sg)), dp(paramof(dg)), batch(batchsize) {
    std::vector<uint8_t> simg = blankvolume(sg);
    const uint32_t clusize = uint32_t(sg.secsize) * sg.clusec;
    for (uint32_t n = 2; n <= sg.maxclu; ++n)
      for (uint32_t k = 0; k < clusize; ++k) simg[offset(sp, n) + k] = pattern(n, k);
    std::vector<uint8_t> dimg = blankvolume(dg);
    std::memset(dimg.data() + size_t(dg.firstdata) * dg.secsize, 0xEE,
                dimg.size() - size_t(dg.firstdata) * dg.secsize);
    src = static_cast<tapdrive*>(t.map(
        0, std::make_unique<tapdrive>(std::move(simg), 'S', sg.clusec, sp.SecOff, &events)));
    dst = static_cast<tapdrive*>(t.map(
        1, std::make_unique<tapdrive>(std::move(dimg), 'D', dg.clusec, dp.SecOff, &events)));
    src->forbidwrites();
    allocate(fatbytes ? fatbytes : uint32_t(dg.secsize) * dg.fatsec, clusize);
    options("");
  }

  // Drives with the geometry as it stands, zero bytes throughout.
  pairfixture(const platform::geometry& g, uint16_t batchsize, uint32_t fatbytes,
              const diskparam& p)
      : sp(p), dp(p), batch(batchsize) {
    src = static_cast<tapdrive*>(t.map(0, std::make_unique<tapdrive>(g, 'S', &events)));
    dst = static_cast<tapdrive*>(t.map(1, std::make_unique<tapdrive>(g, 'D', &events)));
    allocate(fatbytes, uint32_t(g.secsize) * g.clusec);
    options("");
  }

  void allocate(uint32_t fatbytes, uint32_t clusize) {
    indexbuf = allocfar(500);
    fatbuf = allocfar(fatbytes);
    fatbufsize = fatbytes;
    hugefill(fatbuf, 0, fatbytes);
    verifybuf = allocfar(clusize);
    verifybufsize = clusize;
    databuf = allocfar(uint32_t(batch) * clusize);
    if (farisnull(indexbuf) || farisnull(fatbuf) || farisnull(verifybuf) || farisnull(databuf))
      std::abort();
  }

  // The option letters of the run, with the operation word as the main
  // driver sets it (V clears N).
  void options(const char* letters) {
    vflag = std::strchr(letters, 'V') != nullptr;
    nflag = !vflag && std::strchr(letters, 'N') != nullptr;
    fflag = std::strchr(letters, 'F') != nullptr;
    opword = vflag ? "照合" : "コピー";
    if (vflag) dst->forbidwrites();
  }

  // Entry n of the FAT image, encoded here independently of fatentry.
  void entry(uint16_t n, uint16_t v) {
    if (sp.FATBit == 16) {
      pokew(hugeadd(fatbuf, int32_t(uint32_t(n) * 2)), v);
      return;
    }
    farptr at = hugeadd(fatbuf, int32_t(uint32_t(n) * 3 / 2));
    farptr next = hugeadd(at, 1);
    if (n & 1) {
      pokeb(at, uint8_t((peekb(at) & 0x0F) | ((v << 4) & 0xF0)));
      pokeb(next, uint8_t(v >> 4));
    } else {
      pokeb(at, uint8_t(v));
      pokeb(next, uint8_t((peekb(next) & 0xF0) | ((v >> 8) & 0x0F)));
    }
  }
  // Marks each cluster as one file of its own (an end-of-chain mark).
  void files(std::initializer_list<uint16_t> clusters) {
    for (uint16_t n : clusters) entry(n, sp.FATBit == 16 ? 0xFFFF : 0x0FFF);
  }

  int run() { return copyclusters(0, 1, &sp, &dp, batch); }

  static size_t offset(const diskparam& p, uint32_t n) {
    return size_t(int64_t(n) * p.Clusec + p.SecOff) * p.Secsize;
  }
  size_t clusize() const { return size_t(sp.Secsize) * sp.Clusec; }
  std::vector<uint8_t> cluster(tapdrive* d, const diskparam& p, uint32_t n) const {
    const uint8_t* at = d->image().data() + offset(p, n);
    return {at, at + clusize()};
  }
  // The transfers of the log whose first letters are prefix ("S r", "D w", ...).
  std::vector<std::string> only(const std::string& prefix) const {
    std::vector<std::string> v;
    for (const auto& e : events)
      if (e.compare(0, prefix.size(), prefix) == 0) v.push_back(e);
    return v;
  }
  static std::vector<std::string> named(const char* prefix, std::initializer_list<int> clusters) {
    std::vector<std::string> v;
    for (int n : clusters) v.push_back(std::string(prefix) + " " + std::to_string(n));
    return v;
  }

  testmachine t;
  std::vector<std::string> events;
  diskparam sp, dp;
  uint16_t batch;
  tapdrive* src = nullptr;
  tapdrive* dst = nullptr;
};

// ---- fatentry ----

TEST(FatEntry, TwelveBitEntriesFromRawBytes) {
  testmachine t;
  farptr fat = allocfar(16);
  // Entries 0 to 5: FF0h FFFh 003h 004h FFFh 000h, as a formatter and one
  // two-cluster file leave them; then 7 = FF7h and 8 = 123h.
  const uint8_t bytes[] = {0xF0, 0xFF, 0xFF, 0x03, 0x40, 0x00, 0xFF, 0x0F,
                           0x00, 0x00, 0x70, 0xFF, 0x23, 0x01, 0x00, 0x00};
  for (uint16_t k = 0; k < sizeof bytes; ++k) pokeb(hugeadd(fat, k), bytes[k]);
  const uint16_t want[] = {0xFF0, 0xFFF, 0x003, 0x004, 0xFFF, 0x000, 0x000, 0xFF7, 0x123};
  for (uint16_t n = 0; n < 9; ++n) EXPECT_EQ(fatentry(fat, n, 12), want[n]) << "entry " << n;
  // Any width other than 16 is the 12-bit layout.
  EXPECT_EQ(fatentry(fat, 3, 0), 0x004);
  EXPECT_EQ(fatentry(fat, 3, 16), 0x0FFF);  // bytes 6 and 7 taken as one word
}

TEST(FatEntry, EntriesPastTheFirstSegment) {
  testmachine t;
  // A 16-bit FAT of 65536 entries (128 KB), every entry holding its own number
  // plus 1; read through its normal address and through one with the same
  // linear address whose offset puts entry 8 past FFFFh.
  farptr fat = allocfar(0x20000);
  ASSERT_EQ(fat.off, 0);
  for (uint32_t n = 0; n < 0x10000; ++n) pokew(hugeadd(fat, int32_t(n * 2)), uint16_t(n + 1));
  farptr skewed = {uint16_t(fat.seg - 0x0FFF), uint16_t(fat.off + 0xFFF0)};
  for (uint32_t n : {0u, 7u, 8u, 0x7FFFu, 0x8000u, 0x8001u, 0xFFFFu}) {
    EXPECT_EQ(fatentry(fat, uint16_t(n), 16), uint16_t(n + 1)) << n;
    EXPECT_EQ(fatentry(skewed, uint16_t(n), 16), uint16_t(n + 1)) << n;
  }
  // A 12-bit entry whose bytes straddle the boundary: entry 10 lies at bytes
  // 15 and 16, at offset FFFFh of the skewed address and past it.
  pokeb(hugeadd(fat, 15), 0xBC);
  pokeb(hugeadd(fat, 16), 0x1A);
  EXPECT_EQ(fatentry(skewed, 10, 12), 0xABC);
  EXPECT_EQ(fatentry(fat, 10, 12), 0xABC);
}

// ---- the used-cluster test ----

struct usedcase {
  uint16_t value;
  bool used12;
  bool used16;
};

// Entries at clusters 2, 3, 4, ... in this order, so that every value sits at
// an even and, in the repeat, an odd 12-bit position.
const usedcase kUsed[] = {
    {0x0000, false, false},  // free
    {0x0FF7, false, true},   // the 12-bit bad mark; in a 16-bit FAT a link
    {0xFFF7, false, false},  // 12 bits keep FF7h (bad); the 16-bit bad mark
    {0x0FF0, true, true},    // reserved, counts as used
    {0xFFF0, true, true},
    {0x0FFF, true, true},    // end of chain
    {0xFFFF, true, true},
    {0x0FF8, true, true},
    {0x0003, true, true},    // a link
    {0x0001, true, true},
    {0x1000, false, true},   // 000h in 12 bits
};

TEST(UsedClusters, EntryValuesOfBothWidths) {
  for (int width : {12, 16}) {
    for (int shift : {0, 1}) {
      SCOPED_TRACE("width " + std::to_string(width) + " shift " + std::to_string(shift));
      pairfixture f(small(), small(), 250);
      f.sp.FATBit = f.dp.FATBit = uint8_t(width);
      std::vector<std::string> want;
      uint16_t n = uint16_t(2 + shift);
      for (const usedcase& c : kUsed) {
        f.entry(n, width == 12 ? uint16_t(c.value & 0x0FFF) : c.value);
        if (width == 12 ? c.used12 : c.used16) want.push_back("S r " + std::to_string(n));
        ++n;
      }
      ASSERT_EQ(f.run(), 0);
      EXPECT_EQ(f.only("S"), want);
    }
  }
}

TEST(UsedClusters, OptionFMovesFreeAndBadClusters) {
  pairfixture f(small(), small(), 250);
  f.options("F");
  f.entry(3, 0x0FF7);
  f.entry(5, 0x0FFF);
  ASSERT_EQ(f.run(), 0);
  EXPECT_EQ(f.only("S r").size(), 37u);  // clusters 2 to 38
  for (uint16_t n = 2; n <= 38; ++n) EXPECT_EQ(f.cluster(f.dst, f.dp, n), f.cluster(f.src, f.sp, n));
}

TEST(UsedClusters, LongChainsOfAFloppyInBatchesOverSegments) {
  // 1.44 MB: 2847 clusters of 512 bytes; a batch of 250 fills 128,000 bytes,
  // so slots from 128 on lie past the first 64 KB of the data buffer.
  const platform::geometry g = geom(512, 1, 1, 2, 224, 9, 2880);
  pairfixture f(g, g, 250);
  std::set<uint16_t> used;
  // One file through 2..1700, a bad stretch, a second file chained backwards
  // from 2848 down to 2000, and free clusters between.
  for (uint16_t n = 2; n <= 1700; ++n) {
    f.entry(n, n < 1700 ? uint16_t(n + 1) : uint16_t(0x0FFF));
    used.insert(n);
  }
  for (uint16_t n = 1800; n < 1810; ++n) f.entry(n, 0x0FF7);
  for (uint16_t n = 2848; n >= 2000; --n) {
    f.entry(n, n > 2000 ? uint16_t(n - 1) : uint16_t(0x0FFF));
    used.insert(n);
  }
  ASSERT_EQ(f.run(), 0);

  EXPECT_EQ(f.only("S r").size(), used.size());
  for (uint16_t n = 2; n <= g.maxclu; ++n) {
    std::vector<uint8_t> want =
        used.count(n) ? f.cluster(f.src, f.sp, n) : std::vector<uint8_t>(512, 0xEE);
    ASSERT_EQ(f.cluster(f.dst, f.dp, n), want) << "cluster " << n;
  }
  // The destination's writes come in runs of 250, each after its 250 reads.
  ASSERT_EQ(f.events.size(), 3 * used.size());
  EXPECT_EQ(f.events[249], "S r 251");
  EXPECT_EQ(f.events[250], "D w 2");
  EXPECT_EQ(f.events[750], "S r 252");
}

TEST(UsedClusters, EntriesPastTheFatBufferAreMoved) {
  // A FAT buffer of 32 bytes holds the 12-bit entries up to 20 whole; the
  // clusters whose entries would lie beyond it are moved, not judged from
  // memory that is not the FAT's.
  pairfixture f(small(), small(), 250, 32);
  f.files({4});
  ASSERT_EQ(f.run(), 0);
  std::vector<std::string> want = {"S r 4"};
  for (int n = 21; n <= 38; ++n) want.push_back("S r " + std::to_string(n));
  EXPECT_EQ(f.only("S"), want);
}

// ---- batches ----

struct batchcase {
  const char* name;
  uint16_t batch;
  std::initializer_list<uint16_t> used;
  std::vector<std::string> order;
  const char* tail;  // how standard output ends
};

TEST(Batches, OrderOfTransfersAndTheBatchesThatRun) {
  // Small volume: MaxClu 38. Each progress line ends "クラスタ）\n\033[A"; a
  // batch closes with two cursor-ups; an empty batch is "\n\n\033[A\033[A".
  const batchcase cases[] = {
      {"whole batches, MaxClu free: one more, empty, batch", 2, {3, 5, 6, 9},
       {"S r 3", "S r 5", "D w 3", "D w 5", "D r 3", "D r 5",
        "S r 6", "S r 9", "D w 6", "D w 9", "D r 6", "D r 9"},
       "照合中（残り    29 クラスタ）\n\033[A\033[A\033[A\n\n\033[A\033[A\n\n\n"},
      {"whole batches ending at a used MaxClu: no further batch", 2, {3, 5, 6, 38},
       {"S r 3", "S r 5", "D w 3", "D w 5", "D r 3", "D r 5",
        "S r 6", "S r 38", "D w 6", "D w 38", "D r 6", "D r 38"},
       "照合中（残り     0 クラスタ）\n\033[A\033[A\033[A\n\n\n"},
      {"batch cut short by the end of the disk", 2, {3, 5, 7},
       {"S r 3", "S r 5", "D w 3", "D w 5", "D r 3", "D r 5", "S r 7", "D w 7", "D r 7"},
       "照合中（残り    31 クラスタ）\n\033[A\033[A\033[A\n\n\n"},
      {"batch size 1", 1, {3, 38},
       {"S r 3", "D w 3", "D r 3", "S r 38", "D w 38", "D r 38"},
       "照合中（残り     0 クラスタ）\n\033[A\033[A\033[A\n\n\n"},
      {"no used cluster: one empty batch", 250, {}, {}, ""},
  };
  for (const batchcase& c : cases) {
    SCOPED_TRACE(c.name);
    pairfixture f(small(), small(), c.batch);
    f.files(c.used);
    ASSERT_EQ(f.run(), 0);
    EXPECT_EQ(f.events, c.order);
    if (c.used.size() == 0) {
      EXPECT_EQ(f.t.con.stdout_text(), "\n\n\033[A\033[A\n\n\n");
    } else {
      EXPECT_TRUE(f.t.con.stdout_text().ends_with(c.tail)) << f.t.con.stdout_text();
    }
    for (uint16_t n : c.used) EXPECT_EQ(f.cluster(f.dst, f.dp, n), f.cluster(f.src, f.sp, n));
    EXPECT_EQ(f.t.con.stderr_text(), "");
  }
}

TEST(Batches, OtherGeometrySameClusterSize) {
  // Source: 512-byte sectors, 2 a cluster, data from sector 3 (SecOff -1),
  // MaxClu 39. Destination: 1024-byte sectors, 1 a cluster, SecOff 1, MaxClu 58.
  const platform::geometry sg = geom(512, 2, 1, 1, 16, 1, 80);
  const platform::geometry dg = geom(1024, 1, 1, 1, 32, 1, 60);
  pairfixture f(sg, dg, 250);
  ASSERT_EQ(f.sp.SecOff, -1);
  ASSERT_EQ(f.sp.MaxClu, 39);
  ASSERT_EQ(f.dp.MaxClu, 58);
  f.files({2, 3, 39});
  ASSERT_EQ(f.run(), 0);
  EXPECT_EQ(f.events, (std::vector<std::string>{"S r 2", "S r 3", "S r 39", "D w 2", "D w 3",
                                                "D w 39", "D r 2", "D r 3", "D r 39"}));
  auto first = [](const testing_support::memdrive* d) {
    for (const auto& op : d->log())
      if (op.kind != 'm') return op;
    return testing_support::memdrive::op{};
  };
  EXPECT_EQ(first(f.src).sector, 3u);  // cluster 2: 2 × 2 − 1
  EXPECT_EQ(first(f.src).count, 2u);
  EXPECT_EQ(first(f.dst).sector, 3u);  // cluster 2: 2 × 1 + 1
  EXPECT_EQ(first(f.dst).count, 1u);
  for (uint16_t n : {2, 3, 39}) EXPECT_EQ(f.cluster(f.dst, f.dp, n), f.cluster(f.src, f.sp, n));
  // Clusters that only the destination has stay as they were.
  for (uint16_t n = 40; n <= 58; ++n)
    EXPECT_EQ(f.cluster(f.dst, f.dp, n), std::vector<uint8_t>(1024, 0xEE));
}

TEST(Batches, HighestClusterFFFFhEndsThePhase) {
  // 65536 sectors of 128 bytes, one a cluster, cluster n at sector n: the
  // cluster number must not wrap from FFFFh back to 0.
  platform::geometry g{};
  g.secsize = 128;
  g.clusec = 1;
  g.totsec = 65536;
  g.firstdata = 2;
  g.maxclu = 0xFFFF;
  diskparam p{};
  p.FATBit = 16;
  p.Secsize = 128;
  p.Clusec = 1;
  p.MaxClu = 0xFFFF;
  p.SecOff = 0;
  pairfixture f(g, 250, 0x20000, p);
  f.files({2, 0xFFFF});
  ASSERT_EQ(f.run(), 0);
  EXPECT_EQ(f.events, (std::vector<std::string>{"S r 2", "S r 65535", "D w 2", "D w 65535",
                                                "D r 2", "D r 65535"}));
}

// ---- the progress block, byte for byte ----

TEST(Progress, ThreeLineBlock) {
  pairfixture f(small(), small(), 2);
  f.files({3, 4, 38});
  ASSERT_EQ(f.run(), 0);
  EXPECT_EQ(f.t.con.stdout_text(),
            "クラスタ     3 を読込中（残り    35 クラスタ）\n\033[A"
            "クラスタ     4 を読込中（残り    34 クラスタ）\n\033[A"
            "\n"
            "クラスタ     3 を書込中（残り    35 クラスタ）\n\033[A"
            "クラスタ     4 を書込中（残り    34 クラスタ）\n\033[A"
            "\n"
            "クラスタ     3 を照合中（残り    35 クラスタ）\n\033[A"
            "クラスタ     4 を照合中（残り    34 クラスタ）\n\033[A"
            "\033[A\033[A"
            "クラスタ    38 を読込中（残り     0 クラスタ）\n\033[A"
            "\n"
            "クラスタ    38 を書込中（残り     0 クラスタ）\n\033[A"
            "\n"
            "クラスタ    38 を照合中（残り     0 クラスタ）\n\033[A"
            "\033[A\033[A"
            "\n\n\n");
  // The conversion itself: "クラスタ     3 を読込中（残り" in CP932.
  const std::string head = f.t.con.stdout_text().substr(0, 29);
  EXPECT_EQ(head, std::string("\x83\x4E\x83\x89\x83\x58\x83\x5E     3 \x82\xF0\x93\xC7\x8D\x9E"
                              "\x92\x86\x81\x69\x8E\x63\x82\xE8"));
}

// Without read-back and in verify mode the block has two lines: the reads,
// then the writes or the comparisons.
TEST(Progress, TwoLineBlockWithoutReadBackAndInVerifyMode) {
  const struct {
    const char* options;
    const char* verb;  // of the second line
    char kind;         // of the destination's transfers
  } cases[] = {
      {"N", "書込中", 'w'},
      {"V", "照合中", 'r'},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.options);
    pairfixture f(small(), small(), 250);
    if (c.kind == 'r') f.dst->image() = f.src->image();
    f.options(c.options);
    f.files({3, 38});
    ASSERT_EQ(f.run(), 0);
    EXPECT_EQ(f.t.con.stdout_text(),
              "クラスタ     3 を読込中（残り    35 クラスタ）\n\033[A"
              "クラスタ    38 を読込中（残り     0 クラスタ）\n\033[A"
              "\n"
              "クラスタ     3 を" + std::string(c.verb) + "（残り    35 クラスタ）\n\033[A"
              "クラスタ    38 を" + c.verb + "（残り     0 クラスタ）\n\033[A"
              "\033[A"
              "\n\n");
    EXPECT_EQ(f.events, (std::vector<std::string>{"S r 3", "S r 38", std::string("D ") + c.kind + " 3",
                                                  std::string("D ") + c.kind + " 38"}));
    EXPECT_EQ(f.dst->forbiddenwrites(), 0);
  }
}

TEST(Progress, NoUsedClusterInEachMode) {
  const struct {
    const char* options;
    const char* out;
  } cases[] = {
      {"", "\n\n\033[A\033[A\n\n\n"},
      {"N", "\n\033[A\n\n"},
      {"V", "\n\033[A\n\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.options);
    pairfixture f(small(), small(), 250);
    f.options(c.options);
    ASSERT_EQ(f.run(), 0);
    EXPECT_EQ(f.t.con.stdout_text(), c.out);
    EXPECT_TRUE(f.events.empty());
  }
}

// ---- failures ----

enum class fault { srcread, dstwrite, dstread, dstdrop, dstalter };

struct failcase {
  const char* options;
  fault kind;
  uint16_t at;                         // the failing cluster
  const char* tail;                    // the end of the transcript ("!" marks standard error)
  const char* message;                 // all of standard error
  int result;
  std::initializer_list<int> writes;   // destination clusters whose write was tried
};

TEST(Failures, MessagesNewlinesAndResults) {
  // Used clusters 3, 4, 5 and 6 in one batch; cluster 5 (or 7, bad) fails.
  const failcase cases[] = {
      {"", fault::srcread, 5,
       "クラスタ     5 を読込中（残り    33 クラスタ）\n\033[A\n\n\n"
       "!コピー元のクラスタ     5 の読込に失敗しました\n",
       "コピー元のクラスタ     5 の読込に失敗しました\n", 4, {}},
      {"N", fault::srcread, 5,
       "クラスタ     5 を読込中（残り    33 クラスタ）\n\033[A\n\n"
       "!コピー元のクラスタ     5 の読込に失敗しました\n",
       "コピー元のクラスタ     5 の読込に失敗しました\n", 4, {}},
      {"V", fault::srcread, 5,
       "クラスタ     5 を読込中（残り    33 クラスタ）\n\033[A\n\n"
       "!照合元のクラスタ     5 の読込に失敗しました\n",
       "照合元のクラスタ     5 の読込に失敗しました\n", 4, {}},
      {"F", fault::srcread, 7,  // a bad cluster that cannot be read
       "クラスタ     7 を読込中（残り    31 クラスタ）\n\033[A\n\n\n"
       "!コピー元のクラスタ     7 の読込に失敗しました\n",
       "コピー元のクラスタ     7 の読込に失敗しました\n", 4, {}},
      {"", fault::dstwrite, 5,
       "クラスタ     5 を書込中（残り    33 クラスタ）\n\033[A\n\n"
       "!コピー先のクラスタ     5 の書込に失敗しました\n",
       "コピー先のクラスタ     5 の書込に失敗しました\n", 5, {3, 4, 5}},
      {"N", fault::dstwrite, 5,
       "クラスタ     5 を書込中（残り    33 クラスタ）\n\033[A\n"
       "!コピー先のクラスタ     5 の書込に失敗しました\n",
       "コピー先のクラスタ     5 の書込に失敗しました\n", 5, {3, 4, 5}},
      {"", fault::dstread, 5,
       "クラスタ     5 を照合中（残り    33 クラスタ）\n\033[A\n"
       "!コピー先のクラスタ     5 の読込に失敗しました\n",
       "コピー先のクラスタ     5 の読込に失敗しました\n", 5, {3, 4, 5, 6}},
      {"", fault::dstdrop, 5,
       "クラスタ     5 を照合中（残り    33 クラスタ）\n\033[A\n"
       "!コピー先のクラスタ     5 の照合に失敗しました\n",
       "コピー先のクラスタ     5 の照合に失敗しました\n", 5, {3, 4, 5, 6}},
      {"V", fault::dstread, 5,
       "クラスタ     5 を照合中（残り    33 クラスタ）\n\033[A\n"
       "!照合先のクラスタ     5 の読込に失敗しました\n",
       "照合先のクラスタ     5 の読込に失敗しました\n", 5, {}},
      {"V", fault::dstalter, 5,
       "クラスタ     5 を照合中（残り    33 クラスタ）\n\033[A\n"
       "!照合先のクラスタ     5 の照合に失敗しました\n",
       "照合先のクラスタ     5 の照合に失敗しました\n", 5, {}},
  };
  for (const failcase& c : cases) {
    SCOPED_TRACE(std::string("options \"") + c.options + "\", message " + c.message);
    pairfixture f(small(), small(), 250);
    f.dst->image() = f.src->image();  // verify mode finds equal clusters but the faulty one
    f.options(c.options);
    f.files({3, 4, 5, 6});
    f.entry(7, 0x0FF7);
    const uint32_t sector = uint32_t(c.at) + 1;  // cluster n at sector n + 1
    switch (c.kind) {
      case fault::srcread: f.src->failread(sector); break;
      case fault::dstwrite: f.dst->failwrite(sector); break;
      case fault::dstread: f.dst->failread(sector); break;
      case fault::dstdrop:
        f.dst->image()[pairfixture::offset(f.dp, c.at) + 100] ^= 0xFF;
        f.dst->dropwrite(sector);
        break;
      case fault::dstalter: f.dst->alterread(sector, 511, 0x5A); break;
    }
    EXPECT_EQ(f.run(), c.result);
    EXPECT_TRUE(f.t.con.transcript().ends_with(c.tail)) << f.t.con.transcript();
    EXPECT_EQ(f.t.con.stderr_text(), c.message);
    EXPECT_EQ(f.only("D w"), pairfixture::named("D w", c.writes));
    // Nothing is transferred after the failure.
    const std::string last = (c.kind == fault::srcread ? "S r " : c.kind == fault::dstwrite
                                                                      ? "D w "
                                                                      : "D r ") +
                             std::to_string(c.at);
    EXPECT_EQ(f.events.back(), last);
  }
}

}  // namespace
