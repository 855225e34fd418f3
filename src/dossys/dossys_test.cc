// The DOS wrappers: the key wait, and the walk of the DPB chain under each
// version's layout, over chains laid out by hand in the emulated memory.
#include "dossys/dossys.h"

#include <gtest/gtest.h>

#include "platform/dos/machine.h"
#include "support/testmachine.h"

using testing_support::geom;
using testing_support::testmachine;

namespace {

farptr at(farptr p, uint16_t off) { return {p.seg, uint16_t(p.off + off)}; }

void pokefar(farptr where, farptr value) {
  pokew(where, value.off);
  pokew(at(where, 2), value.seg);
}

const farptr kLol = {platform::kLolSeg, platform::kLolOff};
const farptr kEnd = {0xFFFF, 0xFFFF};

bool same(farptr a, farptr b) { return a.seg == b.seg && a.off == b.off; }

// A DPB of drive at p whose next DPB is next, at the link position of this
// DOS version; the other candidate position holds decoy, so that a walk that
// reads the wrong one goes astray.
void dpb(farptr p, uint8_t drive, uint16_t link, farptr next, farptr decoy) {
  for (uint16_t k = 0; k < 0x21; ++k) pokeb(at(p, k), 0xEE);
  pokeb(p, drive);
  pokefar(at(p, uint16_t(link == 0x18 ? 0x19 : 0x18)), decoy);
  pokefar(at(p, link), next);
}

}  // namespace

TEST(Dossys, WaitkeyReturnsTheKeyOrEndOfInput) {
  testmachine t("k");
  EXPECT_EQ(waitkey(), 'k');
  EXPECT_EQ(waitkey(), -1);
  EXPECT_EQ(t.con.keywaits(), 2);
  EXPECT_EQ(t.con.flushes(), 2);  // each wait discards pending keys first
  flushkey();
  EXPECT_EQ(t.con.flushes(), 3);
  EXPECT_EQ(t.con.keywaits(), 2);
}

TEST(Dossys, ListOfListsAndDiskReset) {
  testmachine t;
  EXPECT_TRUE(same(getlol(), kLol));
  diskreset();
  EXPECT_EQ(t.m.diskresets(), 1);
}

// The chain of each version's layout, in chain order drive 2, drive 1, drive
// 0, drive 1 again: the match is on the drive byte, the first in chain order
// wins, and the link is read at 18h below DOS 4 and at 19h from DOS 4 on.
TEST(Dossys, FinddpbWalksEachVersionLayout) {
  struct {
    uint8_t major;
    uint16_t link;
  } versions[] = {{2, 0x18}, {3, 0x18}, {4, 0x19}, {5, 0x19}, {7, 0x19}};
  for (const auto& v : versions) {
    SCOPED_TRACE(int(v.major));
    testmachine t("", v.major, 0);
    const farptr p0 = {0x0500, 0x0000}, p1 = {0x0500, 0x0040}, p2 = {0x0508, 0x0000},
                 p3 = {0x0600, 0x0010}, decoy = {0x0700, 0x0000};
    dpb(decoy, 3, v.link, kEnd, kEnd);
    dpb(p0, 2, v.link, p1, decoy);
    dpb(p1, 1, v.link, p2, decoy);
    dpb(p2, 0, v.link, p3, decoy);
    dpb(p3, 1, v.link, kEnd, decoy);
    pokefar(kLol, p0);
    EXPECT_TRUE(same(finddpb(2), p0));
    EXPECT_TRUE(same(finddpb(1), p1));
    EXPECT_TRUE(same(finddpb(0), p2));
    EXPECT_TRUE(same(finddpb(3), nullfar));  // only the decoy carries drive 3
    EXPECT_TRUE(same(finddpb(4), nullfar));
  }
}

// The machine's own chain with drive 1 linked in before drive 0.
TEST(Dossys, FinddpbMatchesTheDriveByteNotThePlace) {
  for (uint8_t major : {3, 5}) {
    testmachine t("", major, 0);
    t.map(0, geom(512, 1, 1, 2, 224, 9, 2880));
    t.map(1, geom(512, 1, 1, 2, 224, 9, 2880));
    const uint16_t link = major < 4 ? 0x18 : 0x19;
    const farptr a = platform::dpbslot(0), b = platform::dpbslot(1);
    pokefar(kLol, b);
    pokefar(at(b, link), a);
    pokefar(at(a, link), kEnd);
    EXPECT_TRUE(same(finddpb(0), a));
    EXPECT_TRUE(same(finddpb(1), b));
  }
}

TEST(Dossys, FinddpbWithAnEmptyChain) {
  testmachine t;
  t.map(0, geom(512, 1, 1, 2, 224, 9, 2880));
  pokefar(kLol, kEnd);
  pokeb({0xFFFF, 0xFFFF}, 0);  // what the end marker would point at, were it read
  EXPECT_TRUE(same(finddpb(0), nullfar));
  EXPECT_TRUE(same(finddpb(0xFF), nullfar));
}

// Chains that never reach FFFFh:FFFFh end the walk too.
TEST(Dossys, FinddpbStopsInDamagedChains) {
  testmachine t;
  const farptr p = {0x0500, 0x0000}, q = {0x0500, 0x0040};
  // A loop of two DPBs.
  dpb(p, 0, 0x19, q, kEnd);
  dpb(q, 1, 0x19, p, kEnd);
  pokefar(kLol, p);
  EXPECT_TRUE(same(finddpb(1), q));
  EXPECT_TRUE(same(finddpb(2), nullfar));
  // A link with offset FFFFh and another segment: it leads into memory that
  // holds zeros, down to 0000:0000, which links to itself.
  dpb(q, 1, 0x19, {0x1234, 0xFFFF}, kEnd);
  EXPECT_TRUE(same(finddpb(5), nullfar));
}
