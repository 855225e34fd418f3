/*
 * Works in steps that findpartition runs in order: settle which bytes of the medium are the disk,
 * read its sector 0 and the table after it, decide which kind of table counts, and let that kind's
 * lookup fill the extent. The later steps take their offsets from the disk found first, so sector
 * 0 is the disk's and not the image file's.
 */
#include "platform/images/harddisk.h"

#include <cstring>

#include "platform/images/anex86.h"
#include "platform/images/mbr.h"
#include "platform/images/mbrpartition.h"
#include "platform/images/nhd.h"
#include "platform/images/pc98.h"

namespace platform {

namespace {

constexpr size_t kSector = 512;

}  // namespace

found finddisk(const place& p, const medium& m, const uint8_t* head, size_t got, disk* d,
               std::string* why) {
  found f = nhddisk(m, head, got, d, why);
  if (f == found::no) f = hdidisk(m, head, got, d, why);
  // A refusal ends the search too, so an image whose header holds no disk is not read as a raw
  // one.
  if (f != found::no) return f;
  *d = disk();
  d->length = m.size;
  d->secsize = p.secsize ? p.secsize : kSector;
  d->heads = p.heads;
  d->sectors = p.sectors;
  return found::yes;
}

bool readtables(const medium& m, const disk& d, uint8_t* s0, size_t* got, uint8_t* table,
                std::string* why) {
  // The table read may stop early at the disk's end and its count is dropped, so these zeros stand
  // for the rest.
  std::memset(table, 0, pc98::kTableSize);
  size_t tgot = 0;
  // The table starts one disk sector in, not 512 bytes: at byte 256 when secsize is 256.
  return readupto(m, d.offset, d.offset + d.length, s0, kSector, got, why) &&
         readupto(m, d.offset + d.secsize, d.offset + d.length, table, pc98::kTableSize, &tgot,
                  why);
}

bool pc98disk(const uint8_t* s0, size_t got, const uint8_t* table) {
  if (!mbr::decode(s0, got).signature || !pc98::plausible(table)) return false;
  const bool ipl = got >= pc98::kIplSignature + 4 &&
                   std::memcmp(s0 + pc98::kIplSignature, "IPL1", 4) == 0;
  // Entries that overlap are a table only after a NEC IPL: other bytes in
  // sector 1 (a filler, a FAT) read easily as entries over each other.
  if (pc98::overlaps(table)) return ipl;
  return ipl || !mbr::decode(s0, got).inuse();
}

bool findpartition(const place& p, const medium& m, const uint8_t* head, size_t headgot,
                   diskpartition* part, std::string* why) {
  *part = diskpartition();
  disk& d = part->d;
  if (finddisk(p, m, head, headgot, &d, why) == found::refused) return false;
  uint8_t s0[kSector] = {};
  uint8_t table[pc98::kTableSize];
  size_t got = 0;
  std::string err;
  if (!readtables(m, d, s0, &got, table, &err)) {
    *why = "cannot read the partition table: " + err;
    return false;
  }
  const std::string in = *d.name ? std::string(d.name) + ": " : std::string();
  part->pc98 = pc98disk(s0, got, table);
  const bool ok = part->pc98 ? pc98partition(m, d, table, p.partition, &part->e, why)
                             : mbrpartition(m, d, s0, got, p.partition, &part->e, why);
  if (!ok) {
    *why = in + *why;
    return false;
  }
  // Entries count from 1, so partition 3 is copied from two entries in. A 16-byte master boot
  // record entry leaves the rest of part->entry zero.
  if (part->pc98)
    std::memcpy(part->entry, table + pc98::kEntrySize * (p.partition - 1u), pc98::kEntrySize);
  else
    std::memcpy(part->entry, s0 + mbr::kEntries + mbr::kEntrySize * (p.partition - 1u),
                mbr::kEntrySize);
  return true;
}

}  // namespace platform
