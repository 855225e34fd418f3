// The copy pass up to its compatibility check: which drive is measured,
// which message is written and which pass result comes back.
#include "main/copydisk.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "main/buffers.h"
#include "main/globals.h"
#include "support/memdrive.h"
#include "support/testmachine.h"

using testing_support::memdrive;
using testing_support::blankvolume;
using testing_support::geom;
using testing_support::testmachine;

namespace {

std::vector<uint8_t> floppy() { return blankvolume(geom(512, 1, 1, 2, 224, 9, 2880)); }

bool writes(const memdrive* d) {
  for (const auto& op : d->log())
    if (op.kind == 'w') return true;
  return false;
}

// The machine as the main driver leaves it before the first pass.
struct pass : testmachine {
  explicit pass(uint32_t heap = platform::kMaxHeapBytes) : testmachine("", 5, 0, heap) {
    opword = "コピー";
  }
};

const std::string kListing =
    "DOSVer = 5.00\n"
    "FATBit =   12/   16\n"
    "Secsize=0200H/0200H\n"
    "Clusec =    1/    1\n"
    "Ressec =    1/    1\n"
    "FATNum =    2/    2\n"
    "FATSec =    9/   32\n"
    "DirSec =   14/   32\n"
    "DirNum =  224/  512\n"
    "MaxClu = 2848/ 8096\n"
    "SecOff =   31/   95\n"
    "FATID  =  F0H/  F8H\n";

}  // namespace

TEST(Copydisk, SourceWithoutParameters) {
  pass t;
  auto* s = t.map(0, std::make_unique<memdrive>(floppy()));
  auto* d = t.map(1, floppy());
  s->failmeasure("no disk in the drive");
  EXPECT_EQ(copydisk(0, 1), 2);
  EXPECT_EQ(t.con.transcript(), "!コピー元ディスクの諸元が得られません\n");
  EXPECT_TRUE(d->log().empty());  // the destination is not touched at all
}

TEST(Copydisk, DestinationWithoutParameters) {
  pass t;
  auto* s = t.map(0, floppy());
  auto* d = t.map(1, floppy());
  d->failread(1);  // its first FAT sector
  iflag = 1;       // no listing, not even the source's half
  EXPECT_EQ(copydisk(0, 1), 2);
  EXPECT_EQ(t.con.transcript(), "!コピー先ディスクの諸元が得られません\n");
  EXPECT_EQ(s->log().size(), 2u);  // measured, first FAT sector read
}

TEST(Copydisk, OperationWordInItsMessages) {
  pass t;
  opword = "照合";
  t.map(0, floppy());
  EXPECT_EQ(copydisk(0, 1), 2);  // B: is not there
  EXPECT_EQ(t.con.transcript(), "!照合先ディスクの諸元が得られません\n");
}

// No memory for the scratch sector of either drive: pass result 6.
TEST(Copydisk, NoMemoryWhileMeasuring) {
  {
    pass t(0);
    t.map(0, floppy());
    auto* d = t.map(1, floppy());
    EXPECT_EQ(copydisk(0, 1), 6);
    EXPECT_EQ(t.con.transcript(), "!メモリが足りません\n");
    EXPECT_TRUE(d->log().empty());
  }
  {  // enough for the source's 512-byte sector, not for the destination's 1024
    pass t(1008);
    t.map(0, floppy());
    t.map(1, blankvolume(geom(1024, 1, 1, 2, 224, 3, 1440)));
    EXPECT_EQ(copydisk(0, 1), 6);
    EXPECT_EQ(t.con.transcript(), "!メモリが足りません\n");
  }
}

// A refused pair: the rule's two lines, result 3, no buffer planned, nothing
// written.
TEST(Copydisk, RefusedPair) {
  pass t;
  auto* s = t.map(0, floppy());
  auto* d = t.map(1, blankvolume(geom(512, 1, 1, 2, 512, 32, 8192, 0xF8)));
  EXPECT_EQ(copydisk(0, 1), 3);
  EXPECT_EQ(t.con.transcript(),
            "!ＦＡＴのビット数が異なるためコピーできません\n"
            "!コピー元 12 ビット・コピー先 16 ビット\n");
  EXPECT_EQ(t.m.heap().blocks(), 0u);
  EXPECT_EQ(indexbuf.seg, 0);
  EXPECT_EQ(fatbuf.seg, 0);
  EXPECT_FALSE(writes(s));
  EXPECT_FALSE(writes(d));
}

// With option I: the listing, the rule's lines, then "CanCopy=NG".
TEST(Copydisk, RefusedPairWithInformation) {
  pass t;
  t.map(0, floppy());
  t.map(1, blankvolume(geom(512, 1, 1, 2, 512, 32, 8192, 0xF8)));
  iflag = 1;
  bflag = 1;
  EXPECT_EQ(copydisk(0, 1), 3);
  EXPECT_EQ(t.con.transcript(), kListing +
                                    "!ＦＡＴのビット数が異なるためコピーできません\n"
                                    "!コピー元 12 ビット・コピー先 16 ビット\n"
                                    "CanCopy=NG\n");
}

// Buffer planning that finds no memory: result 6 after the plain message,
// and no sector beyond the two first FAT sectors is moved.
TEST(Copydisk, NoMemoryForTheBuffers) {
  pass t(1024);
  auto* s = t.map(0, floppy());
  auto* d = t.map(1, floppy());
  EXPECT_EQ(copydisk(0, 1), 6);
  EXPECT_EQ(t.con.transcript(), "!メモリが足りません\n");
  EXPECT_EQ(s->log().size(), 2u);
  EXPECT_EQ(d->log().size(), 2u);
}

namespace {

// Whether some transfer of kind ('r' or 'w') covered sector.
bool covered(const memdrive* d, char kind, uint32_t sector) {
  for (const auto& op : d->log())
    if (op.kind == kind && op.sector <= sector && sector < op.sector + op.count) return true;
  return false;
}

}  // namespace

// With option I and a pair that fits: the listing and the buffer lines,
// result 0, and no phase runs, with option B neither.
TEST(Copydisk, InformationPassMovesNoSector) {
  pass t;
  auto* s = t.map(0, floppy());
  auto* d = t.map(1, floppy());
  iflag = 1;
  bflag = 1;
  EXPECT_EQ(copydisk(0, 1), 0);
  const std::string out = t.con.stdout_text();
  EXPECT_EQ(out.substr(0, 14), "DOSVer = 5.00\n");
  int lines = 0;
  for (char c : out) lines += c == '\n';
  EXPECT_EQ(lines, 12 + 7);
  EXPECT_EQ(out.find("は終了しました"), std::string::npos);
  EXPECT_EQ(t.con.stderr_text(), "");
  for (auto* m : {s, d}) {
    ASSERT_EQ(m->log().size(), 2u);  // measured, first FAT sector read
    EXPECT_EQ(m->log()[1].sector, 1u);
    EXPECT_EQ(m->log()[1].count, 1u);
  }
}

// The first phase that fails ends the pass with its result: the later phases
// do not run and no completion message is written. On 1.44 MB volumes the
// boot sector is sector 0, the FATs 1 to 18, the root 19 to 32.
TEST(Copydisk, FailingPhaseEndsThePass) {
  struct {
    const char* what;
    bool boot;
    int srcfail, dstfail;     // sector whose read (source) or write (destination) fails
    int result;
    int notread, notwritten;  // a source sector not read, a destination sector not written
  } cases[] = {
      {"boot sector unreadable", true, 0, -1, 4, 19, 0},
      {"root unreadable", false, 20, -1, 4, 2, 19},
      {"root unwritable", false, -1, 19, 5, 2, 1},
      {"FAT unreadable", false, 2, -1, 4, 33, 1},
      {"FAT unwritable", false, -1, 2, 5, 33, 10},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    pass t;
    auto* s = t.map(0, floppy());
    auto* d = t.map(1, floppy());
    if (c.srcfail >= 0) s->failread(uint32_t(c.srcfail));
    if (c.dstfail >= 0) d->failwrite(uint32_t(c.dstfail));
    bflag = c.boot;
    EXPECT_EQ(copydisk(0, 1), c.result);
    EXPECT_NE(t.con.stderr_text(), "");  // the phase's own message
    EXPECT_EQ(t.con.stdout_text().find("は終了しました"), std::string::npos);
    EXPECT_FALSE(covered(s, 'r', uint32_t(c.notread)));
    EXPECT_FALSE(covered(d, 'w', uint32_t(c.notwritten)));
  }
}

// Without option B the boot sector is left alone.
TEST(Copydisk, BootSectorOnlyWithB) {
  for (uint8_t b : {0, 1}) {
    pass t;
    auto* s = t.map(0, floppy());
    t.map(1, floppy());
    bflag = b;
    copydisk(0, 1);
    EXPECT_EQ(covered(s, 'r', 0), b == 1);
  }
}
