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
