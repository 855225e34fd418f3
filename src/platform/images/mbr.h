// The master boot record: the disk's signature at 1B8h, four primary
// partition entries of 16 bytes from 1BEh, then the signature 55h AAh. An
// entry: boot flag (00h or 80h) at 0, the first sector's head, sector and
// cylinder at 1 (CHS, three bytes), type at 4, the last sector's CHS at 5,
// first sector (LBA) at 8, sector count at 12.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace platform::mbr {

constexpr size_t kDiskId = 0x1B8;
constexpr size_t kEntries = 0x1BE;
constexpr size_t kEntrySize = 16;
constexpr size_t kFlag = 0;
constexpr size_t kFirstChs = 1;
constexpr size_t kType = 4;
constexpr size_t kLastChs = 5;
constexpr size_t kStart = 8;
constexpr size_t kCount = 12;
constexpr size_t kSignature = 0x1FE;
constexpr size_t kSector = 512;
constexpr unsigned kPrimaries = 4;

struct entry {
  uint8_t flag = 0;
  uint8_t type = 0;
  uint32_t start = 0;
  uint32_t count = 0;
};

struct table {
  bool signature = false;  // sector 0 ends in 55h AAh
  entry e[kPrimaries];
  // Every boot flag is 00h or 80h, so the entries are a table, not boot code.
  bool flagsvalid() const;
  // A table with valid flags and at least one entry in use.
  bool inuse() const;
};

// The table of a sector 0 of n bytes (a shorter one has no signature).
table decode(const uint8_t* s, size_t n);

// Partition types that hold a FAT12 or FAT16 volume (with the hidden types of
// boot managers), and the extended ones.
bool fattype(uint8_t t);
bool extendedtype(uint8_t t);
// "type 06h (FAT16)".
std::string typetext(uint8_t t);

}  // namespace platform::mbr
