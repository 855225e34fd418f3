#include "platform/images/mbrpartition.h"

#include "platform/base/text.h"
#include "platform/images/mbr.h"

namespace platform {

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

}  // namespace platform
