// The primary partitions of a master boot record (mbr.h) as the volumes of
// a disk.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/images/medium.h"

namespace platform {

// Partition n of the master boot record s0 (got bytes) of d: true
// with e filled, or false with why set to what the entry holds instead.
bool mbrpartition(const medium& m, const disk& d, const uint8_t* s0, size_t got, unsigned n,
                  extent* e, std::string* why);
// The first FAT12 or FAT16 partition of a master boot record, or 0.
unsigned mbrfatpartition(const uint8_t* s0, size_t got);

}  // namespace platform
