/*
 * Turns the BPB of a boot sector into a checked FAT12 or FAT16 geometry. parsebpb reads the raw
 * fields and rejects values that are impossible on their own, then makegeometry derives the layout
 * and rejects figures that do not fit together. The order of the checks decides which reason the
 * caller sees, and g is written only once they have all passed.
 */
#include "platform/images/bpb.h"

#include <cstdio>
#include <string>

#include "platform/base/byteorder.h"
#include "platform/base/text.h"
#include "platform/images/mbr.h"

namespace platform {

namespace {

using namespace bpb;

bool poweroftwo(uint32_t v) { return v != 0 && (v & (v - 1)) == 0; }

// A sector 0 that carries a partition table rather than a BPB.
bool looksmbr(const uint8_t* s, size_t size) { return mbr::decode(s, size).inuse(); }

}  // namespace

bpb::tracks bpb::decodetracks(const uint8_t* s) {
  return {ld16(s + kSecPerTrk), ld16(s + kNumHeads)};
}

// Divides by secsize and clusec, so neither may be 0; parsebpb makes sure of that before calling.
bool makegeometry(uint16_t secsize, uint16_t clusec, uint16_t ressec, uint8_t fatnum,
                  uint16_t rootents, uint16_t fatsec, uint32_t totsec, uint8_t media,
                  geometry* g, std::string* why) {
  uint32_t rootsec = uint32_t(ressec) + uint32_t(fatnum) * fatsec;
  // Rounds a partly filled last sector up: 224 entries of 32 bytes are 7168 bytes, 14 sectors of
  // 512.
  uint32_t rootsecs = (uint32_t(rootents) * 32 + secsize - 1) / secsize;
  uint32_t firstdata = rootsec + rootsecs;
  if (firstdata > 0xFFFF) {
    *why = fmt("the data area starts at sector %llu, beyond 16-bit sector numbers", firstdata);
    return false;
  }
  // Also keeps the unsigned subtraction below from wrapping.
  if (totsec <= firstdata) {
    *why = fmt("no valid BPB: %llu total sectors leave no data area after sector %llu", totsec,
               firstdata);
    return false;
  }
  uint32_t clusters = (totsec - firstdata) / clusec;
  if (clusters == 0) {
    *why = "no valid BPB: the data area holds no whole cluster";
    return false;
  }
  if (clusters > 65524) {
    *why = fmt("%llu clusters: beyond FAT16 (at most 65524)", clusters);
    return false;
  }
  // Clusters are numbered from 2, so 2847 of them end at 2848.
  uint32_t maxclu = clusters + 1;
  const uint8_t fatbits = maxclu > 0xFF6 ? 16 : 12;
  uint32_t fatbytes = uint32_t(fatsec) * secsize;
  // The FAT has entries 0 to maxclu, hence the plus 1. FAT12 takes one and a half bytes an entry,
  // rounded up: a maxclu of 2848 needs 4274 bytes.
  uint32_t needed = fatbits == 16 ? (maxclu + 1) * 2 : ((maxclu + 1) * 3 + 1) / 2;
  if (fatbytes < needed) {
    *why = fmt("no valid BPB: a FAT of %llu bytes cannot hold %llu clusters", fatbytes, clusters);
    return false;
  }
  g->secsize = secsize;
  g->clusec = clusec;
  g->ressec = ressec;
  g->fatnum = fatnum;
  g->rootents = rootents;
  g->fatsec = fatsec;
  g->totsec = totsec;
  g->media = media;
  // Both casts are lossless, as firstdata was held to 16 bits and rootsec is never above it.
  g->rootsec = uint16_t(rootsec);
  g->firstdata = uint16_t(firstdata);
  g->maxclu = uint16_t(maxclu);
  g->fatbits = fatbits;
  return true;
}

bool parsebpb(const uint8_t* s, size_t size, geometry* g, std::string* why) {
  if (size < kSector) {
    *why = fmt("short boot sector: got %llu bytes instead of 512", size);
    return false;
  }
  uint16_t secsize = ld16(s + kBytsPerSec);
  uint8_t spc = s[kSecPerClus];
  uint16_t ressec = ld16(s + kRsvdSecCnt);
  uint8_t fatnum = s[kNumFATs];
  uint16_t rootents = ld16(s + kRootEntCnt);
  uint32_t totsec = ld16(s + kTotSec16);
  if (totsec == 0) totsec = ld32(s + kTotSec32);
  uint16_t fatsec = ld16(s + kFATSz16);

  std::string bad;
  if (secsize < 128 || secsize > 32768 || !poweroftwo(secsize))
    bad = fmt("sector size %llu is not a power of two from 128 to 32768", secsize);
  else if (!poweroftwo(spc) || spc > 128)
    bad = fmt("%llu sectors per cluster is not a power of two from 1 to 128", spc);
  else if (ressec == 0)
    bad = "0 reserved sectors";
  else if (fatnum == 0)
    bad = "0 FAT copies";
  else if (totsec == 0)
    bad = "0 total sectors";
  // The partition table is looked for only once the BPB has failed, so a sector with usable BPB
  // fields is not taken for a master boot record.
  if (!bad.empty()) {
    *why = looksmbr(s, size) ? "a master boot record (partition table), not a FAT volume"
                             : "no valid BPB: " + bad;
    return false;
  }
  // Comes before the root directory check because FAT32 volumes have 0 root entries too and would
  // get the less helpful reason.
  if (fatsec == 0) {
    *why = "a FAT32 volume (0 sectors per FAT in the BPB); only FAT12 and FAT16 are supported";
    return false;
  }
  if (rootents == 0) {
    *why = "no valid BPB: 0 root directory entries";
    return false;
  }
  static_assert(kEnd <= kSector && kBootSig < kSector);
  if (!makegeometry(secsize, spc, ressec, fatnum, rootents, fatsec, totsec, s[kMedia], g, why))
    return false;
  // makegeometry leaves this field alone, so it is set here after success.
  g->extended = extended(s);
  return true;
}

}  // namespace platform
