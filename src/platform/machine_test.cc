// The machine's dispatcher over drives in memory: the version, the List of
// Lists, a DPB request and absolute transfers.
#include <gtest/gtest.h>
#include <signal.h>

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
