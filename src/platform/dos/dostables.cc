/*
 * Lays out the List of Lists and a chain of DPBs in emulated memory. One call zeroes and links a
 * DPB per mapped drive; the other later fills in a drive's geometry, leaving its number and link
 * alone. Both must get the same DOS major version, since it moves the fields, and rebuilding the
 * chain wipes the geometry.
 */
#include "platform/dos/dostables.h"

#include "platform/dos/dosrecords.h"
#include "platform/dos/farheap.h"

namespace platform {

namespace {

farptr at(farptr p, uint16_t off) { return {p.seg, uint16_t(p.off + off)}; }

void pokefar(farptr p, farptr v) {
  pokew(p, v.off);
  pokew(at(p, 2), v.seg);
}

}  // namespace

void buildtables(uint8_t major, uint32_t mapped) {
  const farptr lol = lolptr();
  pokew({kLolSeg, uint16_t(kLolOff - kLolFirstMcbBack)}, uint16_t(kHeapSeg - 1));
  const uint16_t link = dpbtailfor(major).next;
  farptr head = {0xFFFF, 0xFFFF};
  farptr prev = nullfar;
  uint8_t count = 0;
  for (uint8_t i = 0; i < 26; ++i) {
    if (!(mapped >> i & 1)) continue;
    const farptr dpb = dpbslot(i);
    farsetmem(dpb, kDpbSlot, 0);
    pokeb(at(dpb, kDpbDrive), i);
    pokeb(at(dpb, kDpbUnit), i);
    // Each DPB ends the chain until a later one is linked behind it, so the last needs no extra
    // step.
    pokefar(at(dpb, link), {0xFFFF, 0xFFFF});
    if (prev.seg == 0 && prev.off == 0)
      head = dpb;
    else
      pokefar(at(prev, link), dpb);
    prev = dpb;
    // The highest mapped index plus one, gaps included: A: and C: alone give 3.
    count = uint8_t(i + 1);
  }
  pokefar(at(lol, kLolFirstDpb), head);
  pokeb(at(lol, lolblockdevs(major)), count);
}

void writedpb(uint8_t index, uint8_t major, const geometry& g) {
  const farptr dpb = dpbslot(index);
  const dpbtail t = dpbtailfor(major);
  // The smallest shift whose power of two reaches clusec: 8 sectors give 3.
  uint8_t shift = 0;
  while (shift < 8 && (1u << shift) < g.clusec) ++shift;
  pokew(at(dpb, kDpbSecsize), g.secsize);
  pokeb(at(dpb, kDpbClumask), uint8_t(g.clusec - 1));
  pokeb(at(dpb, kDpbClushift), shift);
  pokew(at(dpb, kDpbRessec), g.ressec);
  pokeb(at(dpb, kDpbFatnum), g.fatnum);
  pokew(at(dpb, kDpbDirnum), g.rootents);
  pokew(at(dpb, kDpbFirstdata), g.firstdata);
  pokew(at(dpb, kDpbMaxclu), g.maxclu);
  if (dpbfatword(major))
    pokew(at(dpb, kDpbFatsec), g.fatsec);
  else
    pokeb(at(dpb, kDpbFatsec), uint8_t(g.fatsec));
  pokew(at(dpb, t.rootsec), g.rootsec);
  pokeb(at(dpb, t.media), g.media);
  pokeb(at(dpb, t.access), 0);
  pokew(at(dpb, t.freesearch), 0);
  // FFFFh means that the free clusters have not been counted.
  pokew(at(dpb, t.freeclusters), 0xFFFF);
}

}  // namespace platform
