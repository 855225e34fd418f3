#include "dossys/dossys.h"

#include "platform/dos/dosrecords.h"

regblock dosregs;

namespace {

// DOS holds at most one DPB for each of its 8-bit count of block devices; a
// walk that has gone further is in a damaged chain (a loop, or a link that
// ends in something other than FFFFh:FFFFh) and is treated as ended.
constexpr int kMaxDpbs = 256;

farptr at(farptr p, uint16_t off) { return {p.seg, uint16_t(p.off + off)}; }

farptr loadfar(farptr p) { return {peekw(at(p, 2)), peekw(p)}; }

}  // namespace

int waitkey() {
  dosregs.ax = 0x0C08;
  intdos(0x21, &dosregs);
  if (dosregs.cflag) return -1;
  return regl(dosregs.ax);
}

void flushkey() {
  dosregs.ax = 0x0C00;
  intdos(0x21, &dosregs);
}

void diskreset() {
  dosregs.ax = 0x0D00;
  intdos(0x21, &dosregs);
}

farptr getlol() {
  dosregs.ax = 0x5200;
  intdos(0x21, &dosregs);
  return {dosregs.es, dosregs.bx};
}

farptr finddpb(uint8_t drive) {
  const uint16_t link = dpbtailfor(osmajor).next;
  farptr dpb = loadfar(at(getlol(), kLolFirstDpb));
  for (int walked = 0; walked < kMaxDpbs; ++walked) {
    if (dpb.seg == 0xFFFF && dpb.off == 0xFFFF) break;
    if (peekb(at(dpb, kDpbDrive)) == drive) return dpb;
    dpb = loadfar(at(dpb, link));
  }
  return nullfar;
}
