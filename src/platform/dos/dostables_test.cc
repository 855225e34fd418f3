// DOS's tables in memory, byte by byte at the offsets each DOS version lays
// them out: the List of Lists and the DPB chain, before and after a DPB
// request fills a DPB.
#include <gtest/gtest.h>

#include "platform/dos/dos.h"
#include "platform/dos/dosrecords.h"
#include "support/testmachine.h"

using testing_support::blankvolume;
using testing_support::geom;
using testing_support::testmachine;

namespace {

farptr at(farptr p, uint16_t off) { return {p.seg, uint16_t(p.off + off)}; }
farptr farat(farptr p, uint16_t off) { return {peekw(at(p, off + 2)), peekw(at(p, off))}; }
bool same(farptr a, farptr b) { return a.seg == b.seg && a.off == b.off; }

TEST(DosTables, LayoutPerVersion) {
  struct layout {
    uint8_t major, minor;
    uint16_t count;    // block-device count in the List of Lists
    uint16_t link;     // next DPB
    bool fatword;      // sectors per FAT at 0Fh as a word
    uint16_t rootsec;  // first root directory sector
    uint16_t media;
  };
  const layout cases[] = {
      {2, 11, 0x10, 0x18, false, 0x10, 0x16},
      {3, 30, 0x20, 0x18, false, 0x10, 0x16},
      {4, 1, 0x20, 0x19, true, 0x11, 0x17},
      {5, 0, 0x20, 0x19, true, 0x11, 0x17},
      {6, 22, 0x20, 0x19, true, 0x11, 0x17},
  };
  for (const layout& c : cases) {
    SCOPED_TRACE(testing::Message() << "DOS " << int(c.major) << "." << int(c.minor));
    // The named layout says what the table above says.
    EXPECT_EQ(lolblockdevs(c.major), c.count);
    EXPECT_EQ(dpbtailfor(c.major).next, c.link);
    EXPECT_EQ(dpbfatword(c.major), c.fatword);
    EXPECT_EQ(dpbtailfor(c.major).rootsec, c.rootsec);
    EXPECT_EQ(dpbtailfor(c.major).media, c.media);
    testmachine t("", c.major, c.minor);
    t.map(0, blankvolume(geom(512, 1, 1, 2, 224, 9, 2880, 0xF0)));
    // A FAT of 256 sectors, which only the word at 0Fh can describe.
    t.map(2, geom(512, 1, 1, 2, 512, 256, 60000, 0xF8));

    regblock r{};
    r.ax = 0x5200;
    intdos(0x21, &r);
    const farptr lol = {r.es, r.bx};
    EXPECT_EQ(peekb(at(lol, c.count)), 3);  // highest mapped index plus 1
    const farptr a = farat(lol, kLolFirstDpb);
    const farptr cdpb = farat(a, c.link);
    EXPECT_EQ(peekb(at(a, kDpbDrive)), 0);
    EXPECT_EQ(peekb(at(cdpb, kDpbDrive)), 2);  // B: has no DPB
    EXPECT_EQ(peekw(at(cdpb, c.link)), 0xFFFF);
    EXPECT_EQ(peekw(at(cdpb, c.link + 2)), 0xFFFF);

    r = {};
    r.ax = 0x3200;
    r.dx = 1;
    intdos(0x21, &r);
    ASSERT_EQ(regl(r.ax), 0);
    EXPECT_TRUE(same({r.ds, r.bx}, a));
    EXPECT_EQ(peekb(at(a, kDpbDrive)), 0);
    EXPECT_EQ(peekw(at(a, kDpbSecsize)), 512);
    EXPECT_EQ(peekb(at(a, kDpbClumask)), 0);
    EXPECT_EQ(peekw(at(a, kDpbRessec)), 1);
    EXPECT_EQ(peekb(at(a, kDpbFatnum)), 2);
    EXPECT_EQ(peekw(at(a, kDpbDirnum)), 224);
    EXPECT_EQ(peekw(at(a, kDpbFirstdata)), 33);
    EXPECT_EQ(peekw(at(a, kDpbMaxclu)), 2848);
    EXPECT_EQ(c.fatword ? peekw(at(a, kDpbFatsec)) : peekb(at(a, kDpbFatsec)), 9);
    EXPECT_EQ(peekw(at(a, c.rootsec)), 19);
    EXPECT_EQ(peekb(at(a, c.media)), 0xF0);
    EXPECT_TRUE(same(farat(a, c.link), cdpb));  // filling the DPB kept the chain

    r = {};
    r.ax = 0x3200;
    r.dx = 2;  // B:, below the count but unmapped
    intdos(0x21, &r);
    EXPECT_EQ(regl(r.ax), 0xFF);

    r = {};
    r.ax = 0x3200;
    r.dx = 3;
    intdos(0x21, &r);
    if (c.fatword) {
      ASSERT_EQ(regl(r.ax), 0);
      EXPECT_TRUE(same({r.ds, r.bx}, cdpb));
      EXPECT_EQ(peekw(at(cdpb, kDpbFatsec)), 256);
      EXPECT_EQ(peekw(at(cdpb, kDpbMaxclu)), 60000 - (1 + 512 + 32) + 1);
    } else {
      EXPECT_EQ(regl(r.ax), 0xFF);
      EXPECT_NE(t.con.diag_text().find("256 sectors per FAT"), std::string::npos);
    }
  }
}

}  // namespace
