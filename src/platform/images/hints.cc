/*
 * Words the failure of a search from what the probes recorded. nothingfound picks the text by the
 * kind of place; for a partition or sector 0 it may also look at the bytes again, to name
 * something that could be mapped instead. Each added hint starts with a semicolon so that it can
 * follow a reason, and an empty one means there is nothing to add.
 */
#include "platform/images/hints.h"

#include <memory>

#include "platform/base/text.h"
#include "platform/images/bpb.h"
#include "platform/images/d88.h"
#include "platform/images/harddisk.h"
#include "platform/images/mbr.h"
#include "platform/images/mbrpartition.h"
#include "platform/images/nfd.h"
#include "platform/images/pc98.h"

namespace platform {

namespace {

constexpr size_t kSector = 512;

// Why sector 0 of a raw medium or an image's disk holds no volume, with what
// it holds instead.
std::string partitionhint(const medium& m, const disk& d) {
  uint8_t s0[kSector] = {};
  uint8_t table[pc98::kTableSize];
  size_t got = 0;
  std::string err;
  if (!readtables(m, d, s0, &got, table, &err)) return "";
  if (pc98disk(s0, got, table)) {
    const unsigned n = pc98fatpartition(table);
    // An overlap is reported in place of the advice to map n, since the partition lookup refuses
    // overlapping entries. Partition numbers count from 1 here, with 0 for none, while decode
    // below takes n - 1.
    if (unsigned k = n ? pc98::overlapping(table, n) : 0)
      return "; the disk has a PC-98 partition table, whose " + pc98::entrytext(table, n) +
             " overlaps " + pc98::entrytext(table, k);
    if (n)
      return "; the disk has a PC-98 partition table, whose partition " + num(n) + " is of " +
             pc98::systemtext(pc98::decode(table, n - 1).sid) + ": map it as PATH@@p" + num(n);
    return "; the disk has a PC-98 partition table with no FAT12 or FAT16 partition";
  }
  if (unsigned n = mbrfatpartition(s0, got))
    return "; its partition " + num(n) + " is of " + mbr::typetext(mbr::decode(s0, got).e[n - 1].type) +
           ": map it as PATH@@p" + num(n);
  return "";
}

// A partition asked of a file whose sector 0 holds a FAT volume itself.
std::string ownvolume(const place& p, const uint8_t* head, size_t got) {
  geometry own;
  std::string ignored;
  if (got == kSector && parsebpb(head, got, &own, &ignored))
    return "; sector 0 holds a FAT volume itself: map the file without @@p" + num(p.partition);
  return "";
}

// The file mapped whole or at @@0: an FDI volume found at @@0 lies after its
// header, and a hard disk's partition table names the partition to map.
std::string fromsector0(const place& p, const medium& m, const uint8_t* head, size_t got,
                        const seen& s) {
  const std::string fdiwhy =
      s.fdi == found::yes ? s.reason + "; the file is an Anex86 FDI image whose volume starts at "
                                       "byte " + num(s.fdie.offset) + " (map it without @@0)"
                          : s.fdiwhy;
  if (p.how == place::kind::offset && floppyimage(m, head, got))
    return s.reason + "; the file is a floppy image (D88 or NFD): map it without @@0";
  const bool image = s.hd == found::yes && *s.d.name;
  const std::string hint = image ? partitionhint(m, s.d) : std::string();
  // An image's hint replaces s.reason, which speaks of the file's first bytes and not of the
  // disk's sector 0. It goes ahead of the FDI text because both Anex86 formats pass the same
  // plausibility check, so an HDI image can also have s.fdi refused.
  if (!hint.empty()) return std::string(s.d.name) + ", a hard disk" + hint;
  if (s.fdi != found::no) return fdiwhy;
  if (s.hd == found::refused) return s.hdwhy;
  // A named image has already given an empty hint above, so only a raw disk's tables are read
  // here.
  return s.reason + (image ? std::string() : partitionhint(m, s.d));
}

}  // namespace

bool floppyimage(const medium& m, const uint8_t* head, size_t got) {
  std::unique_ptr<volumemap> map;
  geometry g;
  std::string why;
  // Anything but no counts, so a refused image is still a floppy image; the map, geometry and
  // reason are discarded.
  return nfdvolume({}, m, head, got, &map, &g, &why) != found::no ||
         d88volume({}, m, head, got, &map, &g, &why) != found::no;
}

std::string nothingfound(const place& p, const medium& m, const uint8_t* head, size_t got,
                         const seen& s) {
  switch (p.how) {
    case place::kind::disk:
      return "@@d" + num(p.disk) + " selects a disk of a D88 image, and the " + m.kind +
             " is none";
    case place::kind::partition:
      if (s.floppy)
        return "a floppy image (D88 or NFD) has no partitions: map it without @@p" +
               num(p.partition);
      return s.partwhy + ownvolume(p, head, got);
    default:
      return fromsector0(p, m, head, got, s);
  }
}

}  // namespace platform
