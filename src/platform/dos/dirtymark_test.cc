// The mark of a volume being written, over whole passes of the program on
// drives in memory: where it goes on and comes off in the order of
// transfers, what a pass that failed leaves, what a volume without an
// extended BPB never sees, and what a failure to set or take it back does.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <string>
#include <vector>

#include "farmem/farmem.h"
#include "farmem/sectors.h"
#include "platform/dos/dos.h"
#include "support/testmachine.h"

using testing_support::blankvolume;
using testing_support::geom;
using testing_support::memdrive;
using testing_support::testmachine;

namespace {

constexpr uint8_t kWas = 0x42;  // a state byte whose other bits must survive

// A diskette with an extended BPB (or without) and clusters 2 and 3 in use.
std::vector<uint8_t> diskette(bool extended) {
  std::vector<uint8_t> img = blankvolume(geom(512, 1, 1, 2, 224, 9, 2880, 0xF0));
  if (extended) {
    img[0x26] = 0x29;
    img[0x25] = kWas;
  }
  for (size_t copy : {1, 10}) {
    uint8_t* fat = img.data() + copy * 512;
    fat[3] = 0x03;  // cluster 2 -> 3
    fat[4] = 0xF0;  // cluster 3 -> end
    fat[5] = 0xFF;
  }
  for (size_t i = 0; i < 1024; ++i) img[size_t(33) * 512 + i] = uint8_t(i * 7);
  return img;
}

// The destination's transfers of sector 0 and its flushes, in order, as
// "r0", "w0", "f", with "d" once for the first write beyond the boot sector.
std::vector<std::string> bootops(const memdrive& d) {
  std::vector<std::string> ops;
  bool data = false;
  for (const auto& op : d.log()) {
    if (op.kind == 'f') ops.push_back("f");
    if ((op.kind == 'r' || op.kind == 'w') && op.sector == 0)
      ops.push_back(std::string(1, op.kind) + "0");
    if (op.kind == 'w' && op.sector != 0 && !data) {
      ops.push_back("d");
      data = true;
    }
  }
  return ops;
}

// Drive B: of the installed machine measured and one of its data sectors
// written, as a pass begins; the mark is on by then.
void writedata() {
  regblock r{};
  r.ax = 0x3200;
  r.dx = 2;
  intdos(0x21, &r);
  ASSERT_EQ(regl(r.ax), 0);
  ASSERT_EQ(abswrite(1, 1, 40, allocfar(512)), 0);
}

using ops = std::vector<std::string>;

// A pass that ends well: the mark reaches the medium (a flush) before the
// first write beyond the boot sector, after the program's own boot sector
// and its read-back; at the disk reset what was written is flushed before
// the byte is put back, and flushed again. The copy is byte for byte what
// it is on a volume that is never marked.
TEST(DirtyMark, OnBeforeTheDataOffAfterItOnAPassThatEndsWell) {
  for (const bool boot : {false, true}) {
    SCOPED_TRACE(boot ? "/B" : "without /B");
    std::vector<uint8_t> unmarked;
    for (const bool extended : {false, true}) {
      testmachine t;
      t.map(0, diskette(extended));
      memdrive* d = t.map(1, diskette(extended));
      d->image()[0x27] = 0x55;  // a serial number the copy keeps without /B
      std::vector<std::string> args = {"A:", "B:", "/P"};
      if (boot) args.push_back("/B");
      ASSERT_EQ(t.run(args), 0) << t.con.diag_text();
      EXPECT_EQ(t.con.diag_text(), "");
      std::vector<uint8_t> img = d->image();
      if (!extended) {
        // Never looked at: the program's own transfers of sector 0 alone.
        EXPECT_EQ(bootops(*d), boot ? ops({"r0", "w0", "r0", "d", "f"}) : ops({"d", "f"}));
        unmarked = img;
        continue;
      }
      const ops mark = {"r0", "w0", "f", "d", "f", "r0", "w0", "f", "f"};
      ops want = mark;
      if (boot) want.insert(want.begin(), {"r0", "w0", "r0"});  // read, written, read back
      EXPECT_EQ(bootops(*d), want);
      EXPECT_EQ(img[0x25], kWas);
      img[0x26] = unmarked[0x26];
      img[0x25] = unmarked[0x25];
      EXPECT_TRUE(img == unmarked);
    }
  }
}

// A destination that an earlier copy left unfinished carries the mark; a
// pass that rewrites it and ends well takes it off (the FAT, the root and the
// data it spoke for are the pass's now), its other bits kept. With /B the
// boot sector is the source's, and its byte is the source's.
TEST(DirtyMark, AFinishedCopyOverAnUnfinishedOneIsClean) {
  for (const bool boot : {false, true}) {
    SCOPED_TRACE(boot ? "/B" : "without /B");
    testmachine t;
    std::vector<uint8_t> src = diskette(true);
    src[0x25] = 0x24;
    t.map(0, src);
    std::vector<uint8_t> dst = diskette(true);
    dst[0x25] = kWas | 0x01;
    memdrive* d = t.map(1, dst);
    std::vector<std::string> args = {"A:", "B:", "/P"};
    if (boot) args.push_back("/B");
    ASSERT_EQ(t.run(args), 0) << t.con.diag_text();
    EXPECT_EQ(d->image()[0x25], boot ? 0x24 : kWas);
  }
}

// What a pass leaves on the destination: the mark after any transfer that
// failed, the source's or the destination's, and none after a pass that no
// transfer failed, a mismatch that only the comparison finds included; a
// verify pass writes nothing at all.
TEST(DirtyMark, FailedTransfersLeaveItAndVerifyNeverWrites) {
  struct cas {
    const char* name;
    const char* option;
    void (*fault)(memdrive* src, memdrive* dst);
    int status;
    bool marked;
  };
  const cas cases[] = {
      {"destination write", "/P", [](memdrive*, memdrive* d) { d->failwrite(34); }, 5, true},
      {"destination read-back", "/P", [](memdrive*, memdrive* d) { d->failread(19); }, 5, true},
      {"source read", "/P", [](memdrive* s, memdrive*) { s->failread(34); }, 4, true},
      {"mismatch", "/P", [](memdrive*, memdrive* d) { d->dropwrite(34); }, 5, false},
      {"verify", "/V", [](memdrive*, memdrive* d) { d->forbidwrites(); }, 0, false},
  };
  for (const cas& c : cases) {
    SCOPED_TRACE(c.name);
    testmachine t;
    memdrive* s = t.map(0, diskette(true));
    memdrive* d = t.map(1, diskette(true));
    if (std::string(c.option) == "/V") d->image() = s->image();
    else std::fill(d->image().begin() + 33 * 512, d->image().begin() + 35 * 512, 0);
    c.fault(s, d);
    const int status = t.run({"A:", "B:", "/P", c.option});
    EXPECT_EQ(status, c.status) << t.con.diag_text();
    EXPECT_EQ(d->image()[0x25], c.marked ? (kWas | 1) : kWas);
    EXPECT_EQ(d->forbiddenwrites(), 0);
  }
}

// Without /P the pass ends at the repeat question, where the disks may be
// changed before the next one: each pass takes its mark back before the
// question, on the disk it marked.
TEST(DirtyMark, EachPassOfADialogueEndsBeforeItsQuestion) {
  testmachine t("\ny\n\nn\n");
  t.map(0, diskette(true));
  memdrive* d = t.map(1, diskette(true));
  ASSERT_EQ(t.run({"A:", "B:"}), 0);
  // Each pass: its measure, the mark on, the data, the mark off.
  std::string seq;
  for (const auto& op : d->log()) {
    if (op.kind == 'm') seq += "m";
    if (op.kind == 'w' && op.sector == 0) seq += "0";
    if (op.kind == 'w' && op.sector != 0 && seq.back() != 'd') seq += "d";
  }
  EXPECT_EQ(seq, "m0d0m0d0");
  EXPECT_EQ(d->image()[0x25], kWas);
}

// Setting the mark fails: the write it was to guard fails with the
// platform's line and nothing beyond the boot sector is written. Taking it
// back fails (the flush of the data, or the write of the byte): the line,
// status 5 at the end, and the mark stays.
TEST(DirtyMark, FailureToSetOrTakeBackIsTold) {
  {
    testmachine t;
    t.map(0, diskette(true));
    memdrive* d = t.map(1, diskette(true));
    d->failwrite(0);
    EXPECT_EQ(t.run({"A:", "B:", "/P"}), 5);
    EXPECT_NE(t.con.diag_text().find("('memory'): marking the volume as being written failed: "),
              std::string::npos)
        << t.con.diag_text();
    for (const auto& op : d->log()) EXPECT_FALSE(op.kind == 'w' && op.sector != 0);
  }
  struct late {
    const char* name;
    void (*fault)(memdrive* d);
    const char* says;
  };
  const late lates[] = {
      {"flush", [](memdrive* d) { d->failflush(); },
       "('memory'): flush to the medium failed: injected flush failure\n"},
      {"write", [](memdrive* d) { d->failwrite(0); },
       "('memory'): taking back the mark of a volume being written failed: "},
  };
  for (const late& c : lates) {
    SCOPED_TRACE(c.name);
    testmachine t;
    t.map(0, diskette(true));
    memdrive* d = t.map(1, diskette(true));
    writedata();
    EXPECT_EQ(d->image()[0x25], kWas | 1);
    c.fault(d);
    regblock r{};
    r.ax = 0x0D00;
    intdos(0x21, &r);
    EXPECT_NE(t.con.diag_text().find(c.says), std::string::npos) << t.con.diag_text();
    EXPECT_TRUE(t.m.flushfailed());
    EXPECT_EQ(t.m.exitstatus(0), 5);
    EXPECT_EQ(d->image()[0x25], kWas | 1);
  }
}

// A break in the pass leaves the mark; one that comes once the pass has
// ended (here, at the question after it) finds it taken back.
TEST(DirtyMark, ABreakInThePassLeavesIt) {
  testmachine t;
  t.map(0, diskette(true));
  memdrive* d = t.map(1, diskette(true));
  writedata();
  int status = 0;
  EXPECT_TRUE(t.exits([&] { t.m.interrupted(SIGINT); }, &status));
  EXPECT_EQ(status, 128 + SIGINT);
  EXPECT_EQ(d->image()[0x25], kWas | 1);

  d->image()[0x25] = kWas;
  writedata();
  t.m.beforeinput();
  EXPECT_EQ(d->image()[0x25], kWas);
  EXPECT_TRUE(t.exits([&] { t.m.interrupted(SIGINT); }, &status));
  EXPECT_EQ(d->image()[0x25], kWas);
}

}  // namespace
