// The partition table of a PC-98 hard disk: sector 1, after the IPL in
// sector 0, holds 16 entries of 32 bytes. An entry: at 0 the boot type (mid;
// bit 7 bootable), at 1 the system (sid; bit 7 active, the rest the file
// system: 01h FAT12, 11h FAT16 under 32 MB, 21h FAT16), the IPL's sector,
// head and cylinder at 4, 5 and 6, the first sector, head and cylinder at 8,
// 9 and 10, the last ones at 12, 13 and 14 (cylinders are words), and a name
// of 16 bytes at 16. Sector and head numbers count from 0; a partition runs
// from its first sector to the end of its last cylinder.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/images/imagebytes.h"
#include "platform/images/medium.h"

namespace platform::pc98 {

constexpr size_t kMid = 0;
constexpr size_t kSid = 1;
constexpr size_t kIplSector = 4;
constexpr size_t kIplHead = 5;
constexpr size_t kIplCyl = 6;
constexpr size_t kStartSector = 8;
constexpr size_t kStartHead = 9;
constexpr size_t kStartCyl = 10;
constexpr size_t kEndSector = 12;
constexpr size_t kEndHead = 13;
constexpr size_t kEndCyl = 14;
constexpr size_t kName = 16;
constexpr size_t kEntrySize = 32;
constexpr unsigned kEntries = 16;
constexpr size_t kTableSize = kEntrySize * kEntries;  // 512 bytes
constexpr uint8_t kActive = 0x80;   // in sid
constexpr uint8_t kBootable = 0x80; // in mid
constexpr size_t kIplSignature = 4; // "IPL1" in a NEC IPL sector

struct entry {
  uint8_t mid = 0, sid = 0;
  uint8_t ssect = 0, shead = 0;
  uint16_t scyl = 0;
  uint8_t esect = 0, ehead = 0;
  uint16_t ecyl = 0;
  std::string name;  // trailing spaces and NULs dropped

  bool used() const { return mid != 0 || sid != 0; }
};

// Entry i (0 to 15) of a table of kTableSize bytes.
entry decode(const uint8_t* table, unsigned i);
// Whether kTableSize bytes look like a partition table: an entry in use,
// and every entry in use with a boot type and a system and its cylinders
// from 1 on (cylinder 0 holds the IPL and the table).
bool plausible(const uint8_t* table);
// The first entry in use whose cylinders overlap those of entry n (1 to 16)
// in use, as a partition number; 0 when none does.
unsigned overlapping(const uint8_t* table, unsigned n);
// Whether any two entries in use overlap.
bool overlaps(const uint8_t* table);
// Systems that hold a FAT12 or FAT16 volume (the active bit aside).
bool fatsystem(uint8_t sid);
// "system A1h (FAT16)".
std::string systemtext(uint8_t sid);
// "partition 2 ('MS-DOS', cylinders 27 to 40)": entry n (1 to 16).
std::string entrytext(const uint8_t* table, unsigned n);

}  // namespace platform::pc98

namespace platform {

// Partition n (1 to 16) of the PC-98 partition table (pc98::kTableSize
// bytes) of d: true with e filled, or false with why set to what the entry
// holds instead or what is missing to place it.
bool pc98partition(const medium& m, const disk& d, const uint8_t* table, unsigned n, extent* e,
                   std::string* why);
// The first FAT12 or FAT16 partition of a PC-98 table, or 0.
unsigned pc98fatpartition(const uint8_t* table);


// A PC-98 hard disk of t's geometry: sector 0 a NEC IPL's signature and
// 55h AAh (its code halts), the table in sector 1 with entry 1 the 32 bytes
// of entry, and volume from the partition's first sector (its first
// cylinder, head and sector in entry); t.cylinders of them.
imagebytes pc98tabledisk(const imagebytes& volume, const uint8_t* entry, const trackshape& t);

}  // namespace platform
