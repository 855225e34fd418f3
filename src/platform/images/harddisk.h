// The hard disk under a mapping and its partitions: the disk that an HDI or
// NHD image's header describes, or the raw medium; which of the two kinds
// of partition table partitions it; and the partition that a mapping names.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/images/medium.h"
#include "platform/images/place.h"

namespace platform {

// The disk that a hard-disk image's header describes (NHD, then HDI), or
// the raw medium with the geometry that p gives: found::yes with d filled,
// or found::refused with why set for an image header that holds no disk.
found finddisk(const place& p, const medium& m, const uint8_t* head, size_t got, disk* d,
               std::string* why);

// Sector 0 of d (up to 512 bytes; *got is how many) and the PC-98
// partition table after it (pc98::kTableSize bytes, zeros where the disk
// ends first). False with why set when a read fails.
bool readtables(const medium& m, const disk& d, uint8_t* s0, size_t* got, uint8_t* table,
                std::string* why);

// Whether a PC-98 table partitions the disk rather than a master boot
// record: sector 0 ends in the signature 55h AAh, a table stands in sector
// 1, and sector 0 is a NEC IPL or holds no master boot record in use; a
// table whose partitions overlap counts only after a NEC IPL.
bool pc98disk(const uint8_t* s0, size_t got, const uint8_t* table);

// A partition as its disk and its table give it.
struct diskpartition {
  disk d;                  // the disk that holds it
  bool pc98 = false;       // listed in a PC-98 table; else in a master boot record
  extent e;                // its bytes on the medium
  uint8_t entry[32] = {};  // its table entry (16 bytes of it in a master boot record)
};

// Partition p.partition of the medium, head its first headgot bytes: true
// with part filled, or false with why set.
bool findpartition(const place& p, const medium& m, const uint8_t* head, size_t headgot,
                   diskpartition* part, std::string* why);

}  // namespace platform
