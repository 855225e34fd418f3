#include "platform/images/mbrpartition.h"

#include <algorithm>

#include "platform/base/byteorder.h"
#include "platform/base/text.h"
#include "platform/images/mbr.h"

namespace platform {

namespace {

// The head, sector and cylinder bytes of an entry for sector lba.
void putchs(uint8_t* p, uint64_t lba, const trackshape& t) {
  uint64_t c = lba / (uint64_t(t.heads) * t.sectors);
  uint64_t h = lba / t.sectors % t.heads, s = lba % t.sectors + 1;
  if (c > 1023) c = 1023, h = t.heads - 1u, s = t.sectors;
  p[0] = uint8_t(h);
  p[1] = uint8_t(s | ((c >> 2) & 0xC0));
  p[2] = uint8_t(c);
}

}  // namespace

bool mbrpartition(const medium& m, const disk& d, const uint8_t* s0, size_t got, unsigned n,
                  extent* e, std::string* why) {
  if (got < mbr::kSector) {
    *why = "the " + std::string(m.kind) + " is too short for a master boot record (" +
           num(m.size) + " bytes)";
    return false;
  }
  const mbr::table t = mbr::decode(s0, got);
  if (!t.signature) {
    *why = "no master boot record: sector 0 does not end in the signature 55h AAh (it ends in " +
           hexbyte(s0[mbr::kSignature]) + " " + hexbyte(s0[mbr::kSignature + 1]) + ")";
    return false;
  }
  if (n > mbr::kPrimaries) {
    *why = "partition " + num(n) + " is not one of the primary partitions 1 to 4 of a master "
           "boot record";
    return false;
  }
  const mbr::entry& p = t.e[n - 1];
  const std::string which = "partition " + num(n);
  if (p.flag != 0x00 && p.flag != 0x80) {
    *why = "sector 0 holds no partition table: the boot flag of entry " + num(n) + " is " +
           hexbyte(p.flag) + ", not 00h or 80h";
    return false;
  }
  if (p.type == 0) {
    *why = which + " is empty (type 00h)";
    return false;
  }
  if (mbr::extendedtype(p.type)) {
    *why = which + " is an extended partition (" + mbr::typetext(p.type) +
           "), which holds logical partitions; only the primary partitions 1 to 4 can be mapped";
    return false;
  }
  if (!mbr::fattype(p.type)) {
    *why = which + " is of " + mbr::typetext(p.type) + ", not FAT12 or FAT16";
    return false;
  }
  if (p.count == 0) {
    *why = which + " (" + mbr::typetext(p.type) + ") has no sectors";
    return false;
  }
  const uint64_t start = p.start, count = p.count;
  if ((start + count) * d.secsize > d.length) {
    *why = which + " (sectors " + num(start) + " to " + num(start + count - 1) +
           ") runs past the end of the " + (*d.name ? "disk in " + std::string(d.name) : m.kind) +
           " (" + num(d.length / d.secsize) + " sectors of " + num(d.secsize) + " bytes)";
    return false;
  }
  e->offset = d.offset + start * d.secsize;
  e->length = count * d.secsize;
  return true;
}

unsigned mbrfatpartition(const uint8_t* s0, size_t got) {
  const mbr::table t = mbr::decode(s0, got);
  if (!t.signature || !t.flagsvalid()) return 0;
  for (unsigned n = 1; n <= mbr::kPrimaries; ++n)
    if (mbr::fattype(t.e[n - 1].type) && t.e[n - 1].count != 0) return n;
  return 0;
}

imagebytes mbrdisk(const imagebytes& volume, const mbr::entry& e, const trackshape& t,
                   uint64_t disksectors, uint32_t id) {
  std::vector<uint8_t> s0(std::max<size_t>(t.secsize, mbr::kSector), 0);
  st32(&s0[mbr::kDiskId], id);
  uint8_t* p = &s0[mbr::kEntries];
  p[mbr::kFlag] = e.flag;
  p[mbr::kType] = e.type;
  putchs(p + mbr::kFirstChs, e.start, t);
  putchs(p + mbr::kLastChs, uint64_t(e.start) + e.count - 1, t);
  st32(p + mbr::kStart, e.start);
  st32(p + mbr::kCount, e.count);
  s0[mbr::kSignature] = 0x55;
  s0[mbr::kSignature + 1] = 0xAA;
  imagebytes out;
  out.put(0, std::move(s0));
  out.put(uint64_t(e.start) * t.secsize, volume);
  out.size = std::max(out.size, disksectors * t.secsize);
  return out;
}

}  // namespace platform
