// Read-ahead and write gathering over a drive in memory: when gathered writes
// reach the medium and in what order, how a failure of theirs is reported,
// and that read-ahead never hands out bytes older than a write.
#include "platform/drives/iocache.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <set>

#include "support/memdrive.h"
#include "support/testmachine.h"

using platform::geometry;
using platform::iocache;
using testing_support::memdrive;
using testing_support::geom;
using testing_support::testmachine;

namespace {

const geometry k144 = geom(512, 1, 1, 2, 224, 9, 2880, 0xF0);

std::vector<uint8_t> filled(uint32_t sectors, uint8_t value) {
  return std::vector<uint8_t>(size_t(sectors) * 512, value);
}

std::string ops(const memdrive& m) {
  std::string s;
  for (const memdrive::op& o : m.log()) {
    if (!s.empty()) s += ' ';
    s += o.kind;
    if (o.kind == 'r' || o.kind == 'w') s += std::to_string(o.sector) + "+" + std::to_string(o.count);
  }
  return s;
}

// A drive in memory behind the layer, measured, with windows of 8 sectors
// and runs of at most 4.
struct cached {
  explicit cached(iocache::sizes s = {8 * 512, 4 * 512}) {
    auto m = std::make_unique<memdrive>(k144);
    mem = m.get();
    drive = std::make_unique<iocache>(std::move(m), s);
    geometry g;
    std::string why;
    EXPECT_TRUE(drive->measure(&g, &why)) << why;
    mem->clearlog();
  }
  bool write(uint32_t sector, uint32_t count, uint8_t value) {
    std::vector<uint8_t> b = filled(count, value);
    return drive->write(sector, count, 512, b.data(), &why);
  }
  bool read(uint32_t sector, uint32_t count, std::vector<uint8_t>* out) {
    out->assign(size_t(count) * 512, 0xEE);
    return drive->read(sector, count, 512, out->data(), &why);
  }
  uint8_t onmedium(uint32_t sector) const { return mem->image()[size_t(sector) * 512]; }

  memdrive* mem;
  std::unique_ptr<iocache> drive;
  std::string why;
};

TEST(IoCache, GatheredWritesReachTheMediumInOrderBeforeARead) {
  cached c;
  // The first write after a measure goes through; the adjacent ones after it
  // are held and go as one transfer before the drive is read.
  ASSERT_TRUE(c.write(40, 1, 0x11));
  ASSERT_TRUE(c.write(41, 1, 0x22));
  ASSERT_TRUE(c.write(42, 2, 0x33));
  EXPECT_EQ(ops(*c.mem), "w40+1");
  EXPECT_EQ(c.onmedium(41), 0);
  // A write that is not adjacent sends the run first.
  ASSERT_TRUE(c.write(100, 1, 0x44));
  EXPECT_EQ(ops(*c.mem), "w40+1 w41+3");
  std::vector<uint8_t> b;
  ASSERT_TRUE(c.read(100, 1, &b)) << c.why;
  EXPECT_EQ(b, filled(1, 0x44));
  // A read-back's window ends at the highest sector written; a read above
  // it gets a whole window.
  ASSERT_TRUE(c.read(101, 1, &b)) << c.why;
  EXPECT_EQ(ops(*c.mem), "w40+1 w41+3 w100+1 r100+1 r101+8");
  for (uint32_t s : {40u, 41u, 42u, 43u, 100u})
    EXPECT_EQ(c.onmedium(s), s == 40 ? 0x11 : s == 41 ? 0x22 : s == 100 ? 0x44 : 0x33) << s;
}

TEST(IoCache, RunsGoOutAtTheirBoundAtFlushSettleAndMeasure) {
  cached c;
  ASSERT_TRUE(c.write(10, 1, 1));
  for (uint32_t s = 11; s < 15; ++s) ASSERT_TRUE(c.write(s, 1, uint8_t(s)));
  // 11-14 reach the bound of four sectors and go at once; 15-16 wait.
  EXPECT_EQ(ops(*c.mem), "w10+1 w11+4");
  for (uint32_t s = 15; s < 17; ++s) ASSERT_TRUE(c.write(s, 1, uint8_t(s)));
  EXPECT_EQ(ops(*c.mem), "w10+1 w11+4");
  ASSERT_TRUE(c.drive->flush(&c.why));
  EXPECT_EQ(ops(*c.mem), "w10+1 w11+4 w15+2 f");
  EXPECT_EQ(c.onmedium(16), 16);

  // A write as large as the bound goes through as it stands.
  c.mem->clearlog();
  ASSERT_TRUE(c.write(200, 4, 7));
  ASSERT_TRUE(c.write(204, 1, 8));
  ASSERT_TRUE(c.drive->writeheld(&c.why));
  EXPECT_EQ(ops(*c.mem), "w200+4 w204+1");

  c.mem->clearlog();
  ASSERT_TRUE(c.write(205, 1, 9));
  geometry g;
  ASSERT_TRUE(c.drive->measure(&g, &c.why));
  EXPECT_EQ(ops(*c.mem), "w205+1 m");
  // After a measure the first write goes through again.
  ASSERT_TRUE(c.write(206, 1, 9));
  EXPECT_EQ(ops(*c.mem), "w205+1 m w206+1");
}

// A held write that the medium refuses is reported by whatever sends it out,
// with the sectors it covers, and only once.
// A held run that fails later is written again request by request: only the
// request that fails is reported, by the first read of its sectors (the
// read-back that meets it) or else by the next writeheld, flush or measure,
// and never blamed on a transfer of other sectors.
TEST(IoCache, FailedGatheredWriteIsReportedLaterNeverLost) {
  struct {
    const char* name;
    bool (*after)(cached&);  // what sends the run out and is not blamed
    bool (*tells)(cached&);  // what reports the failure
  } cases[] = {
      {"read back", [](cached& c) { return c.write(300, 1, 5); },
       [](cached& c) {
         std::vector<uint8_t> b;
         return c.read(43, 1, &b);
       }},
      {"read elsewhere", [](cached& c) {
         std::vector<uint8_t> b;
         return c.read(300, 1, &b) && c.read(41, 2, &b);
       },
       [](cached& c) { return c.drive->flush(&c.why); }},
      {"write elsewhere", [](cached& c) { return c.write(300, 1, 5); },
       [](cached& c) { return c.drive->writeheld(&c.why); }},
      {"measure", [](cached& c) { return c.drive->writeheld(&c.why) || true; },
       [](cached& c) {
         geometry g;
         return c.drive->measure(&g, &c.why);
       }},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    cached c;
    c.mem->failwrite(43);
    ASSERT_TRUE(c.write(40, 1, 1));
    ASSERT_TRUE(c.write(41, 2, 2));
    ASSERT_TRUE(c.write(43, 1, 3));  // held: the failure is still to come
    if (std::string(k.name) == "measure") {
      // writeheld tells it; the measure after it has nothing left to tell
      EXPECT_TRUE(k.after(c));
      EXPECT_NE(c.why.find("sector 43, reported written earlier, was not written"),
                std::string::npos) << c.why;
      c.why.clear();
      EXPECT_TRUE(k.tells(c)) << c.why;
      continue;
    }
    EXPECT_TRUE(k.after(c)) << c.why;
    EXPECT_FALSE(k.tells(c));
    EXPECT_NE(c.why.find("sector 43, reported written earlier, was not written"),
              std::string::npos)
        << c.why;
    EXPECT_EQ(c.why.find("41"), std::string::npos) << "sectors that were written are named: " << c.why;
    EXPECT_EQ(c.mem->image()[41 * 512], 2);
    c.why.clear();
    EXPECT_TRUE(c.drive->flush(&c.why)) << c.why;  // reported once, not again
  }
}

// What the drive can judge at once fails the write that makes it, even when
// the write would be held.
TEST(IoCache, WriteJudgedAtOnceFailsItself) {
  cached c;
  ASSERT_TRUE(c.write(40, 1, 1));
  ASSERT_TRUE(c.write(41, 1, 1));
  EXPECT_FALSE(c.write(2880, 1, 1));  // past the end of the volume
  EXPECT_NE(c.why.find("past the end"), std::string::npos) << c.why;
  c.why.clear();
  EXPECT_TRUE(c.drive->flush(&c.why)) << c.why;
  EXPECT_EQ(c.mem->image()[41 * 512], 1);
}

TEST(IoCache, FlushReportsBothARunAndTheMediumFailing) {
  cached c;
  c.mem->failwrite(41);
  c.mem->failflush();
  ASSERT_TRUE(c.write(40, 1, 1));
  ASSERT_TRUE(c.write(41, 1, 1));
  EXPECT_FALSE(c.drive->flush(&c.why));
  EXPECT_NE(c.why.find("sector 41,"), std::string::npos) << c.why;
  EXPECT_NE(c.why.find("injected flush failure"), std::string::npos) << c.why;
}

TEST(IoCache, FirstWriteAfterMeasureFailsAtOnce) {
  cached c;
  c.mem->forbidwrites();
  EXPECT_FALSE(c.write(40, 1, 1));
  EXPECT_EQ(c.mem->forbiddenwrites(), 1);
}

TEST(IoCache, ReadAheadNeverHandsOutBytesOlderThanAWrite) {
  cached c;
  std::vector<uint8_t> b;
  c.mem->image()[501 * 512] = 0x5A;
  ASSERT_TRUE(c.read(500, 1, &b));
  ASSERT_TRUE(c.read(501, 2, &b));  // from the window
  EXPECT_EQ(b[0], 0x5A);
  EXPECT_EQ(ops(*c.mem), "r500+8");
  // Written through, then held: each read after them sees them.
  ASSERT_TRUE(c.write(501, 1, 0x61));
  ASSERT_TRUE(c.read(501, 1, &b));
  EXPECT_EQ(b, filled(1, 0x61));
  ASSERT_TRUE(c.write(502, 1, 0x62));
  ASSERT_TRUE(c.read(500, 3, &b));
  EXPECT_EQ(b[512], 0x61);
  EXPECT_EQ(b[1024], 0x62);
  EXPECT_EQ(ops(*c.mem), "r500+8 w501+1 r501+1 w502+1 r500+3");

  // A disk changed behind the drive shows at the next measure.
  c.mem->image()[503 * 512] = 0x77;
  geometry g;
  ASSERT_TRUE(c.drive->measure(&g, &c.why));
  ASSERT_TRUE(c.read(503, 1, &b));
  EXPECT_EQ(b[0], 0x77);
}

TEST(IoCache, ReadAheadStaysInsideTheVolumeAndGivesWayToFaults) {
  cached c;
  std::vector<uint8_t> b;
  ASSERT_TRUE(c.read(2876, 2, &b));
  EXPECT_EQ(ops(*c.mem), "r2876+4");  // the window stops at the last sector
  // A window that meets a bad sector is not reported: the read is made with
  // its own sectors, and the bad sector fails the read that touches it.
  c.mem->clearlog();
  c.mem->failread(605);
  ASSERT_TRUE(c.read(600, 2, &b)) << c.why;
  EXPECT_FALSE(c.read(605, 1, &b));
  ASSERT_TRUE(c.read(606, 1, &b));
  EXPECT_EQ(ops(*c.mem), "r600+8 r600+2 r605+1 r606+1");
  // Reads as large as the window, or past the volume, go as they stand.
  geometry g;
  ASSERT_TRUE(c.drive->measure(&g, &c.why));
  c.mem->clearlog();
  ASSERT_TRUE(c.read(0, 8, &b));
  EXPECT_FALSE(c.read(2879, 2, &b));
  EXPECT_EQ(ops(*c.mem), "r0+8 r2879+2");
}

// With background reads the window after the current one is read by a
// thread of its own; it serves only the reads it covers, gives way to a
// fault, and is dropped by a write. flush waits for the thread, so the log
// can be read after it.
TEST(IoCache, BackgroundWindowsServeWhatTheMediumHoldsAndGiveWayToFaultsAndWrites) {
  const iocache::sizes background{8 * 512, 4 * 512, true};
  cached c(background);
  for (uint32_t s = 0; s < 2880; ++s) c.mem->image()[size_t(s) * 512] = uint8_t(s);
  c.mem->failread(150);
  std::vector<uint8_t> b;
  for (uint32_t s = 100; s < 150; ++s) {
    ASSERT_TRUE(c.read(s, 1, &b)) << s;
    EXPECT_EQ(b[0], uint8_t(s));
  }
  EXPECT_FALSE(c.read(150, 1, &b));
  ASSERT_TRUE(c.read(151, 1, &b));
  EXPECT_EQ(b[0], 151);
  ASSERT_TRUE(c.drive->flush(&c.why));
  // The first window, the one after it asked for by the reads themselves,
  // then each next one read ahead; the one that meets the bad sector fails
  // in the background and once more in front, then reads go as they stand.
  EXPECT_EQ(ops(*c.mem), "r100+8 r108+8 r116+8 r124+8 r132+8 r140+8 r148+8 r148+8 r148+1 "
                         "r149+1 r150+1 r151+1 f");

  cached w(background);
  for (uint32_t s = 0; s < 16; ++s) ASSERT_TRUE(w.read(s, 1, &b));
  ASSERT_TRUE(w.write(18, 1, 0xEE));  // after the window read ahead from sector 16
  ASSERT_TRUE(w.read(18, 1, &b));
  EXPECT_EQ(b[0], 0xEE);
  ASSERT_TRUE(w.read(17, 1, &b));
  ASSERT_TRUE(w.drive->flush(&w.why));
  EXPECT_EQ(ops(*w.mem), "r0+8 r8+8 r16+8 w18+1 r18+1 r17+2 f");
}

// The machine has every drive send out what it holds before it waits for the
// keyboard, before it measures the drive and when the program ends; a failure
// there is reported and makes the exit status 5.
TEST(IoCache, MachineSettlesDrivesBeforeKeysMeasuresAndExit) {
  testmachine t("x");
  auto m = std::make_unique<memdrive>(k144);
  memdrive* mem = m.get();
  t.m.map(0, std::make_unique<iocache>(std::move(m), iocache::sizes{}));
  t.m.buildtables();
  std::vector<uint8_t> b = filled(1, 0xAB);
  std::string why;
  auto write = [&](uint32_t sector) { return t.m.drv(0)->write(sector, 1, 512, b.data(), &why); };
  ASSERT_TRUE(write(40));
  ASSERT_TRUE(write(41));
  EXPECT_EQ(mem->image()[41 * 512], 0);
  regblock r{};
  r.ax = 0x0C08;
  intdos(0x21, &r);
  EXPECT_EQ(mem->image()[41 * 512], 0xAB);
  EXPECT_FALSE(t.m.flushfailed());

  mem->failwrite(42);
  ASSERT_TRUE(write(42));
  r = {};
  r.ax = 0x3200;
  r.dx = 1;
  intdos(0x21, &r);
  EXPECT_EQ(regl(r.ax), 0);  // the drive itself measures fine
  EXPECT_TRUE(t.m.flushfailed());
  EXPECT_NE(t.con.diag_text().find("volclone: drive A: ('memory'): writing out to the medium "
                                   "failed: sector 42, reported written earlier"),
            std::string::npos)
      << t.con.diag_text();

  mem->failwrite(45);
  ASSERT_TRUE(write(44));  // the first write after the measure goes through
  ASSERT_TRUE(write(45));
  int status = -1;
  EXPECT_TRUE(t.exits([] { dosexit(0); }, &status));
  EXPECT_EQ(status, 5);
  EXPECT_NE(t.con.diag_text().find("sector 45,"), std::string::npos) << t.con.diag_text();
}

// The window rule alone: what a read that misses the window reads, on each
// kind of medium, and what a thread reads ahead after it.
TEST(IoCacheWindow, RuleTable) {
  const iocache::sizes page = iocache::policy({});
  const iocache::sizes readsback = iocache::policy({false, false, 1, true});
  const iocache::sizes direct = iocache::policy({true, true, 512, false});
  // A measured volume of 65536 sectors of 512 bytes, never written.
  const iocache::windowstate fresh{true, 65536, 512, 0, 0, 0};
  auto with = [&](uint64_t writtenend, uint64_t lastend, uint32_t lastbytes) {
    iocache::windowstate w = fresh;
    w.writtenend = writtenend;
    w.lastend = lastend;
    w.lastbytes = lastbytes;
    return w;
  };
  iocache::windowstate off = fresh;
  off.on = false;
  constexpr uint32_t K = 1024;
  struct {
    const char* name;
    iocache::sizes s;
    iocache::windowstate w;
    uint32_t sector, count;
    uint16_t secsize;
    uint32_t sectors, bytes;  // the window, 0 sectors for a read as it stands
    bool onward, readback;
  } cases[] = {
      {"first window", page, fresh, 100, 1, 512, 128, 64 * K, false, false},
      {"just under half a window", page, fresh, 100, 63, 512, 128, 64 * K, false, false},
      {"half a window goes straight", page, fresh, 100, 64, 512, 0, 64 * K, false, false},
      {"a page-cache window does not grow", page, with(0, 228, 64 * K), 228, 1, 512, 128, 64 * K, true, false},
      {"direct: no read goes straight below a window", direct, fresh, 100, 64, 512, 128, 64 * K, false, false},
      {"direct: as large as the window goes straight", direct, fresh, 100, 128, 512, 0, 64 * K, false, false},
      {"direct: onward doubles", direct, with(0, 1000, 64 * K), 1000, 1, 512, 256, 128 * K, true, false},
      {"direct: up to the largest", direct, with(0, 1000, 512 * K), 1000, 1, 512, 1024, 512 * K, true, false},
      {"direct: elsewhere small again", direct, with(0, 1000, 512 * K), 5000, 1, 512, 128, 64 * K, false, false},
      {"clipped at the volume's end", page, fresh, 65500, 1, 512, 36, 64 * K, false, false},
      {"past the volume's end", page, fresh, 65535, 2, 512, 0, 64 * K, false, false},
      {"another sector size", page, fresh, 100, 1, 1024, 0, 64 * K, false, false},
      {"read-ahead off", page, off, 100, 1, 512, 0, 64 * K, false, false},
      {"read-back up to what was written", page, with(140, 0, 0), 100, 1, 512, 40, 64 * K, false, false},
      {"read-back of half a window goes straight", page, with(1000, 0, 0), 0, 64, 512, 0, 64 * K, false, false},
      {"read-back from the medium: a run's size", readsback, with(1000, 0, 0), 0, 64, 512, 1000, 512 * K, false, true},
      {"read-back from the medium, capped", readsback, with(5000, 0, 0), 0, 8, 512, 1024, 512 * K, false, true},
      {"beyond what was written is no read-back", readsback, with(1000, 0, 0), 999, 2, 512, 128, 64 * K, false, false},
      {"direct read-back: the largest window", direct, with(5000, 0, 0), 0, 8, 512, 1024, 512 * K, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const iocache::window got = iocache::rule(c.s, c.w, c.sector, c.count, c.secsize);
    EXPECT_EQ(got.sectors, c.sectors);
    EXPECT_EQ(got.bytes, c.bytes);
    EXPECT_EQ(got.onward, c.onward);
    EXPECT_EQ(got.readback, c.readback);
  }

  // What a thread reads ahead: twice the last window, as far as the largest
  // and the volume go; nothing past the volume, the last size kept.
  struct {
    const char* name;
    iocache::windowstate w;
    uint32_t sectors, bytes;
  } ahead[] = {
      {"twice the last", with(0, 1000, 64 * K), 256, 128 * K},
      {"up to the largest", with(0, 1000, 512 * K), 1024, 512 * K},
      {"up to the volume's end", with(0, 65436, 64 * K), 100, 128 * K},
      {"nothing past it", with(0, 65536, 64 * K), 0, 64 * K},
  };
  for (const auto& c : ahead) {
    SCOPED_TRACE(c.name);
    const iocache::window got = iocache::next(direct, c.w);
    EXPECT_EQ(got.sectors, c.sectors);
    EXPECT_EQ(got.bytes, c.bytes);
  }
}

// A drive in memory that reports the medium it is told to.
struct reporting : memdrive {
  using memdrive::memdrive;
  platform::drivereport report() const override { return r; }
  platform::drivereport r;
};

// A file in the page cache: 64 KB windows, and a read of half a window or
// more made as it stands. A medium that bypasses the page cache: the same
// read through a window, windows that double while the reads go on, and the
// next one read in the background. flush waits for that read, so the log can
// be read after it.
TEST(IoCachePolicy, SizesFollowWhatTheDriveReportsAtEachMeasure) {
  auto m = std::make_unique<reporting>(k144);
  reporting* mem = m.get();
  iocache c(std::move(m));
  std::vector<uint8_t> b(64 * 512);
  geometry g;
  std::string why;
  struct {
    bool direct;
    const char* log;
  } cases[] = {
      {false, "m r0+64 r200+128 f"},
      {true, "m r0+128 r128+256 r384+512 f"},
      {false, "m r0+64 r200+128 f"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.direct);
    mem->r.direct = k.direct;
    mem->clearlog();
    ASSERT_TRUE(c.measure(&g, &why)) << why;
    ASSERT_TRUE(c.read(0, 64, 512, b.data(), &why)) << why;
    ASSERT_TRUE(c.read(k.direct ? 128 : 200, 1, 512, b.data(), &why)) << why;
    ASSERT_TRUE(c.flush(&why)) << why;
    EXPECT_EQ(ops(*mem), k.log);
  }
}

// A drive in memory that reports the medium it is given (by default one
// that bypasses the page cache), noting the memory of every transfer made of
// it that is not in the caller's buffer.
struct noting : reporting {
  explicit noting(const std::vector<uint8_t>* caller, platform::drivereport medium = {false, true})
      : reporting(k144), caller(caller) {
    r = medium;
  }
  bool read(uint32_t sector, uint32_t count, uint16_t secsize, uint8_t* buf,
            std::string* why) override {
    note(buf);
    return reporting::read(sector, count, secsize, buf, why);
  }
  bool write(uint32_t sector, uint32_t count, uint16_t secsize, const uint8_t* buf,
             std::string* why) override {
    note(buf);
    return reporting::write(sector, count, secsize, buf, why);
  }
  void note(const uint8_t* p) {
    if (p >= caller->data() && p < caller->data() + caller->size()) return;
    at.insert(uintptr_t(p));
    seq.push_back(uintptr_t(p));
  }
  const std::vector<uint8_t>* caller;
  // Written by the background thread too: read after a flush.
  std::set<uintptr_t> at;
  std::vector<uintptr_t> seq;  // in the order of the transfers
};

constexpr uintptr_t kLargeRegion = 2 * 1024 * 1024, kLargeBlock = 512 * 1024;

// Whether the mapping that holds p is marked for large pages; true where the
// host has none to give (nothing to see then).
bool largeeligible(uintptr_t p) {
  std::ifstream thp("/sys/kernel/mm/transparent_hugepage/enabled");
  std::string mode;
  std::getline(thp, mode);
  if (mode.find("[never]") != std::string::npos || mode.empty()) return true;
  std::ifstream smaps("/proc/self/smaps");
  bool inside = false, eligible = false;
  for (std::string line; std::getline(smaps, line);) {
    unsigned long lo, hi;
    if (std::sscanf(line.c_str(), "%lx-%lx ", &lo, &hi) == 2 && line.find(':') > line.find(' '))
      inside = lo <= p && p < hi;
    else if (inside && line.rfind("THPeligible:", 0) == 0)
      eligible = line.find('1') != std::string::npos;
  }
  return eligible;
}

// An image file whose read-backs wait on the medium reads back in windows
// as large as its gathered runs, from the first read-back on into a block of
// large pages (not before: a drive only read takes none), and does not read
// a large cluster back straight: each read-back costs a trip to the medium.
// In the page cache a read-back of half a window or more goes straight.
TEST(IoCachePolicy, ReadBacksFromTheMediumComeInLargeWindows) {
  struct {
    bool readsback;
    const char* log;
  } cases[] = {
      {true, "m r200+128 w0+1 w1+1023 r0+1024 f"},
      {false, "m r200+128 w0+1 w1+1023 r0+64 r64+64 f"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.readsback);
    std::vector<uint8_t> b(1024 * 512, 0x3C);
    platform::drivereport medium;
    medium.readsback = k.readsback;
    auto m = std::make_unique<noting>(&b, medium);
    noting* mem = m.get();
    iocache c(std::move(m));
    geometry g;
    std::string why;
    ASSERT_TRUE(c.measure(&g, &why)) << why;
    ASSERT_TRUE(c.read(200, 1, 512, b.data(), &why)) << why;
    std::fill(b.begin(), b.end(), 0x3C);
    ASSERT_TRUE(c.write(0, 1, 512, b.data(), &why)) << why;
    ASSERT_TRUE(c.write(1, 1023, 512, b.data(), &why)) << why;
    std::vector<uint8_t> back(64 * 512);
    for (uint32_t at : {0u, 64u}) {
      ASSERT_TRUE(c.read(at, 64, 512, back.data(), &why)) << why;
      EXPECT_EQ(back, std::vector<uint8_t>(64 * 512, 0x3C));
    }
    ASSERT_TRUE(c.flush(&why)) << why;
    EXPECT_EQ(ops(*mem), k.log);
    if (!k.readsback) continue;
    // The window read ahead and the run are in the drive's own buffer, the
    // window read back from the medium in a block of the region.
    ASSERT_EQ(mem->seq.size(), 3u);
    EXPECT_EQ(mem->seq[0], mem->seq[1]);
    EXPECT_NE(mem->seq[2], mem->seq[1]);
    EXPECT_EQ(mem->seq[2] % kLargeBlock, 0u);
    EXPECT_TRUE(largeeligible(mem->seq[2]));
  }
}

// The buffers of direct drives are blocks of 512 KB of one region of 2 MB
// marked for the host's large pages, four of them, never two drives' the
// same; a drive that finds none left has memory of its own, and a drive
// that goes gives its blocks back. No other test keeps a direct drive alive.
TEST(IoCachePolicy, DirectDrivesShareARegionOfLargePagesWhileItLasts) {
  std::vector<uint8_t> b(64 * 512);
  // A direct drive, measured, read so that a window is read in front and
  // one in the background, and written so that a run is gathered.
  auto used = [&](std::unique_ptr<iocache>* keep) {
    auto m = std::make_unique<noting>(&b);
    noting* mem = m.get();
    *keep = std::make_unique<iocache>(std::move(m));
    iocache& c = **keep;
    geometry g;
    std::string why;
    EXPECT_TRUE(c.measure(&g, &why)) << why;
    EXPECT_TRUE(c.read(0, 64, 512, b.data(), &why)) << why;
    EXPECT_TRUE(c.read(128, 1, 512, b.data(), &why)) << why;
    for (uint32_t s = 1000; s < 1003; ++s) EXPECT_TRUE(c.write(s, 1, 512, b.data(), &why)) << why;
    EXPECT_TRUE(c.flush(&why)) << why;
    EXPECT_EQ(ops(*mem), "m r0+128 r128+256 r384+512 w1000+1 w1001+2 f");
    return mem->at;
  };
  std::unique_ptr<iocache> d[4];
  const std::set<uintptr_t> first = used(&d[0]);
  ASSERT_EQ(first.size(), 2u);
  const uintptr_t base = *first.begin() & ~(kLargeRegion - 1);
  auto inregion = [&](const std::set<uintptr_t>& s) {
    for (uintptr_t p : s)
      if (p < base || p >= base + kLargeRegion || (p - base) % kLargeBlock != 0) return false;
    return true;
  };
  EXPECT_TRUE(inregion(first));
  std::set<uintptr_t> second = used(&d[1]);
  EXPECT_TRUE(inregion(second));
  second.insert(first.begin(), first.end());
  EXPECT_EQ(second.size(), 4u);  // no block is two drives'
  const std::set<uintptr_t> third = used(&d[2]);
  EXPECT_EQ(third.size(), 2u);
  for (uintptr_t p : third) EXPECT_FALSE(p >= base && p < base + kLargeRegion) << p;
  d[0].reset();
  EXPECT_EQ(used(&d[3]), first);

  // The region is marked for large pages where the host has them on request.
  EXPECT_TRUE(largeeligible(base));
}

}  // namespace
