// The machine's dispatcher over drives in memory: the version, the List of
// Lists, a DPB request and absolute transfers.
#include <gtest/gtest.h>

#include "farmem/farmem.h"
#include "farmem/sectors.h"
#include "platform/dos.h"
#include "platform/dosrecords.h"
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
