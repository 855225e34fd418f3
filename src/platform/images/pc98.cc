#include "platform/images/pc98.h"

#include <algorithm>
#include <cstring>

#include "platform/base/byteorder.h"
#include "platform/base/text.h"
#include "platform/images/mbr.h"

namespace platform {

namespace pc98 {

entry decode(const uint8_t* table, unsigned i) {
  const uint8_t* p = table + kEntrySize * i;
  entry e;
  e.mid = p[kMid];
  e.sid = p[kSid];
  e.ssect = p[kStartSector];
  e.shead = p[kStartHead];
  e.scyl = ld16(p + kStartCyl);
  e.esect = p[kEndSector];
  e.ehead = p[kEndHead];
  e.ecyl = ld16(p + kEndCyl);
  size_t n = 16;
  while (n > 0 && (p[kName + n - 1] == ' ' || p[kName + n - 1] == 0)) --n;
  e.name.assign(reinterpret_cast<const char*>(p + kName), n);
  return e;
}

bool plausible(const uint8_t* table) {
  bool any = false;
  for (unsigned i = 0; i < kEntries; ++i) {
    const entry e = decode(table, i);
    if (!e.used()) continue;
    if (e.mid == 0 || e.sid == 0 || e.scyl == 0 || e.scyl > e.ecyl) return false;
    any = true;
  }
  return any;
}

unsigned overlapping(const uint8_t* table, unsigned n) {
  const entry e = decode(table, n - 1);
  if (!e.used()) return 0;
  for (unsigned j = 0; j < kEntries; ++j) {
    const entry o = decode(table, j);
    if (j != n - 1 && o.used() && e.scyl <= o.ecyl && o.scyl <= e.ecyl) return j + 1;
  }
  return 0;
}

bool overlaps(const uint8_t* table) {
  for (unsigned n = 1; n <= kEntries; ++n)
    if (overlapping(table, n) != 0) return true;
  return false;
}

bool fatsystem(uint8_t sid) {
  const uint8_t s = sid & uint8_t(~kActive);
  return s == 0x01 || s == 0x11 || s == 0x21;
}

std::string systemtext(uint8_t sid) {
  const char* name = nullptr;
  switch (sid & uint8_t(~kActive)) {
    case 0x01: name = "FAT12"; break;
    case 0x11: name = "FAT16, under 32 MB"; break;
    case 0x21: name = "FAT16"; break;
    case 0x44: name = "FreeBSD"; break;
    case 0x61: name = "FAT32"; break;
  }
  return "system " + hexbyte(sid) + (name ? std::string(" (") + name + ")" : std::string());
}

std::string entrytext(const uint8_t* table, unsigned n) {
  const entry e = decode(table, n - 1);
  return "partition " + num(n) + " (" + (e.name.empty() ? std::string() : quoted(e.name) + ", ") +
         "cylinders " + num(e.scyl) + " to " + num(e.ecyl) + ")";
}

}  // namespace pc98

bool pc98partition(const medium& m, const disk& d, const uint8_t* table, unsigned n, extent* e,
                   std::string* why) {
  const pc98::entry p = pc98::decode(table, n - 1);
  const std::string which =
      "partition " + num(n) + (p.name.empty() ? std::string() : " (" + quoted(p.name) + ")");
  if (!p.used()) {
    *why = "partition " + num(n) + " of the PC-98 partition table is empty";
    return false;
  }
  if (unsigned k = pc98::overlapping(table, n)) {
    *why = pc98::entrytext(table, n) + " overlaps " + pc98::entrytext(table, k) +
           " in the PC-98 partition table";
    return false;
  }
  if (!pc98::fatsystem(p.sid)) {
    *why = which + " is of " + pc98::systemtext(p.sid) + ", not FAT12 or FAT16";
    return false;
  }
  if (d.heads == 0 || d.sectors == 0) {
    *why = "the disk has a PC-98 partition table, which gives cylinders, but its heads and "
           "sectors a track are not known: give them with --geometry L=HEADS/SECTORS";
    return false;
  }
  const uint64_t cyl = uint64_t(d.heads) * d.sectors;
  const uint64_t start = (uint64_t(p.scyl) * d.heads + p.shead) * d.sectors + p.ssect;
  const uint64_t end = (uint64_t(p.ecyl) + 1) * cyl;
  if (end <= start) {
    *why = which + " ends (cylinder " + num(p.ecyl) + ") before it starts (sector " + num(start) +
           ")";
    return false;
  }
  if (end * d.secsize > d.length) {
    *why = which + " (cylinders " + num(p.scyl) + " to " + num(p.ecyl) + ", sectors " +
           num(start) + " to " + num(end - 1) + ") runs past the end of the " +
           (*d.name ? "disk in " + std::string(d.name) : std::string(m.kind)) + " (" +
           num(d.length / d.secsize) + " sectors of " + num(d.secsize) + " bytes)";
    return false;
  }
  e->offset = d.offset + start * d.secsize;
  e->length = (end - start) * d.secsize;
  return true;
}

unsigned pc98fatpartition(const uint8_t* table) {
  for (unsigned n = 1; n <= pc98::kEntries; ++n)
    if (pc98::fatsystem(pc98::decode(table, n - 1).sid)) return n;
  return 0;
}

imagebytes pc98tabledisk(const imagebytes& volume, const uint8_t* entry, const trackshape& t) {
  std::vector<uint8_t> ipl(std::max<size_t>(t.secsize, mbr::kSector), 0);
  // A jump over the signature to the halt: the disk has no system to start.
  const uint8_t jump[] = {0xEB, 0x0A, 0x90, 0x90};
  std::copy(jump, jump + sizeof jump, ipl.begin());
  std::memcpy(&ipl[pc98::kIplSignature], "IPL1", 4);
  std::copy(kHaltCode, kHaltCode + sizeof kHaltCode, ipl.begin() + 0x0C);
  ipl[mbr::kSignature] = 0x55;
  ipl[mbr::kSignature + 1] = 0xAA;
  std::vector<uint8_t> table(pc98::kTableSize, 0);
  std::copy(entry, entry + pc98::kEntrySize, table.begin());
  const pc98::entry e = pc98::decode(table.data(), 0);
  const uint64_t start = (uint64_t(e.scyl) * t.heads + e.shead) * t.sectors + e.ssect;
  imagebytes out;
  out.put(0, std::move(ipl));
  out.put(t.secsize, std::move(table));
  out.put(start * t.secsize, volume);
  out.size = std::max(out.size, uint64_t(t.cylinders) * t.heads * t.sectors * t.secsize);
  return out;
}

}  // namespace platform
