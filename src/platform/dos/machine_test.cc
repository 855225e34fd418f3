// The machine's dispatcher over drives in memory: the version, the List of
// Lists, a DPB request and absolute transfers.
#include <gtest/gtest.h>
#include <signal.h>

#include "farmem/farmem.h"
#include "farmem/sectors.h"
#include "platform/dos/dos.h"
#include "platform/dos/dosrecords.h"
#include "support/testmachine.h"

using testing_support::blankvolume;
using testing_support::geom;
using testing_support::testmachine;

TEST(Dos, VersionAndListOfLists) {
  testmachine t("", 3, 30);
  regblock r{};
  r.ax = 0x3000;
  intdos(0x21, &r);
  EXPECT_EQ(regl(r.ax), 3);
  EXPECT_EQ(regh(r.ax), 30);
  r = {};
  r.ax = 0x5200;
  intdos(0x21, &r);
  EXPECT_EQ(r.es, platform::kLolSeg);
  EXPECT_EQ(r.bx, platform::kLolOff);
}

TEST(Dos, DpbOfFloppyAndTransfers) {
  testmachine t;
  auto* d = t.map(1, blankvolume(geom(512, 1, 1, 2, 224, 9, 2880, 0xF0)));
  regblock r{};
  r.ax = 0x3200;
  r.dx = 2;
  intdos(0x21, &r);
  ASSERT_EQ(regl(r.ax), 0);
  farptr dpb = {r.ds, r.bx};
  EXPECT_EQ(peekb({dpb.seg, uint16_t(dpb.off + kDpbDrive)}), 1);
  EXPECT_EQ(peekw({dpb.seg, uint16_t(dpb.off + kDpbSecsize)}), 512);
  EXPECT_EQ(peekw({dpb.seg, uint16_t(dpb.off + kDpbMaxclu)}), 2848);
  EXPECT_EQ(peekw({dpb.seg, uint16_t(dpb.off + kDpbFatsec)}), 9);

  farptr buf = allocfar(1024);
  ASSERT_EQ(absread(1, 2, 1, buf), 0);
  EXPECT_EQ(peekb(buf), 0xF0);
  d->failwrite(5);
  EXPECT_EQ(abswrite(1, 1, 5, buf), -1);
  EXPECT_EQ(abswrite(1, 1, 6, buf), 0);
  EXPECT_EQ(d->image()[6 * 512], 0xF0);
  EXPECT_EQ(absread(1, 1, 2880, buf), -1);  // past the end
}

// The extended absolute read and write: CX = FFFFh and DS:BX to a packet of
// a 32-bit first sector, a count and a far buffer. From DOS 4.0 only; under
// 3.30 FFFFh is a count like any other, far too large for one segment.
TEST(Dos, ExtendedTransfersThroughThePacket) {
  auto call = [](uint8_t intno, farptr packet, uint32_t first, uint16_t count, farptr buf) {
    pokew(packet, uint16_t(first));
    pokew(hugeadd(packet, 2), uint16_t(first >> 16));
    pokew(hugeadd(packet, 4), count);
    pokew(hugeadd(packet, 6), buf.off);
    pokew(hugeadd(packet, 8), buf.seg);
    regblock r{};
    r.ax = 0x0000;  // drive A:
    r.cx = 0xFFFF;
    r.dx = 0x1234;  // not looked at
    r.ds = packet.seg;
    r.bx = packet.off;
    intdos(intno, &r);
    return r;
  };
  for (uint8_t major : {5, 4, 3}) {
    SCOPED_TRACE(int(major));
    testmachine t("", major, major == 3 ? 30 : 0);
    auto* d = t.map(0, geom(128, 2, 1, 1, 16, 548, 70000, 0xF8));
    auto& img = d->image();
    for (size_t i = 0; i < img.size(); ++i) img[i] = uint8_t(i / 128 * 3 + i % 128);
    const farptr packet = allocfar(16), buf = hugeadd(allocfar(512 + 16), 5);
    regblock r = call(0x25, packet, 69997, 3, buf);
    if (major == 3) {
      EXPECT_EQ(r.cflag, 1);
      continue;
    }
    ASSERT_EQ(r.cflag, 0);
    EXPECT_EQ(r.ax, 0);
    EXPECT_EQ(peekb(buf), img[size_t(69997) * 128]);
    EXPECT_EQ(peekb(hugeadd(buf, 3 * 128 - 1)), img[size_t(70000) * 128 - 1]);
    // Past the end of the volume, if only by its last sector: nothing moves.
    hugefill(buf, 0xEE, 512);
    r = call(0x25, packet, 69998, 3, buf);
    EXPECT_EQ(r.cflag, 1);
    EXPECT_EQ(r.ax, 0x000B);  // read fault, as for the short form
    EXPECT_EQ(peekb(buf), 0xEE);
    r = call(0x26, packet, 69998, 3, buf);
    EXPECT_EQ(r.cflag, 1);
    EXPECT_EQ(r.ax, 0x000A);
    EXPECT_NE(img[size_t(69998) * 128], 0xEE);
    // A write beyond sector 65535 lands there, not 65536 sectors lower.
    r = call(0x26, packet, 65536 + 7, 1, buf);
    EXPECT_EQ(r.cflag, 0);
    EXPECT_EQ(img[size_t(65536 + 7) * 128], 0xEE);
    EXPECT_NE(img[size_t(7) * 128], 0xEE);
    EXPECT_EQ(d->log().back().sector, 65536u + 7);
    // The short form is served as ever next to it.
    EXPECT_EQ(absread(0, 1, 7, buf), 0);
    EXPECT_EQ(peekb(buf), img[size_t(7) * 128]);
  }
}

// What a break says: nothing while no pass runs; during a pass, the drive
// written in it, the area its last write lay in by the drive's geometry, and
// the last data cluster that the writes hold whole.
TEST(Breaks, LineNamesTheAreaOfTheLastWriteAndItsLastCluster) {
  testmachine t;
  t.map(0, blankvolume(geom(512, 1, 1, 2, 224, 9, 2880, 0xF0)));
  auto* dst = t.map(1, blankvolume(geom(512, 2, 1, 2, 224, 9, 2880, 0xF0)));  // data from 33
  const std::string start = "volclone: interrupted by SIGINT";
  EXPECT_EQ(t.m.interruption(SIGINT), start + "; no pass was running");
  regblock r{};
  r.ax = 0x3200;
  r.dx = 2;
  intdos(0x21, &r);
  EXPECT_EQ(t.m.interruption(SIGINT), start + "; the pass did not end, and it had written nothing");
  farptr buf = allocfar(16 * 512);
  ASSERT_EQ(absread(0, 1, 0, buf), 0);
  EXPECT_EQ(t.m.interruption(SIGINT), start + "; the pass did not end, and it had written nothing");
  const std::string b = start + "; the pass did not end, and drive B: ('" + t.m.drv(1)->name() +
                        "') is incomplete: it was last written in its ";
  const struct {
    uint16_t first, count;
    std::string says;
  } writes[] = {
      {0, 1, "boot sector (sector 0), and no data cluster has reached it"},
      {19, 14, "root directory (sector 32), and no data cluster has reached it"},
      {10, 9, "FAT (sector 18), and no data cluster has reached it"},
      {33, 1, "data clusters (sector 33), and no data cluster has reached it"},
      {33, 2, "data clusters (sector 34), and the last cluster that reached it is 2"},
      {39, 5, "data clusters (sector 43), and the last cluster that reached it is 6"},
  };
  for (const auto& w : writes) {
    ASSERT_EQ(abswrite(1, w.count, w.first, buf), 0);
    EXPECT_EQ(t.m.interruption(SIGINT), b + w.says);
  }
  // The pass has ended once the program asks or waits for input.
  t.m.beforeinput();
  EXPECT_EQ(t.m.interruption(SIGHUP), "volclone: interrupted by SIGHUP; no pass was running");

  // Acting on it: the disk reset runs, its failure is told before the line,
  // and the status is 128 + the signal.
  ASSERT_EQ(abswrite(1, 1, 40, buf), 0);
  dst->failflush();
  int status = 0;
  EXPECT_TRUE(t.exits([&] { t.m.interrupted(SIGTERM); }, &status));
  EXPECT_EQ(status, 128 + SIGTERM);
  EXPECT_EQ(t.m.diskresets(), 1);
  const std::string diag = t.con.diag_text();
  EXPECT_NE(diag.find("flush to the medium failed: injected flush failure\nvolclone: interrupted by SIGTERM; "
                      "the pass did not end, and drive B: "),
            std::string::npos)
      << diag;
}
