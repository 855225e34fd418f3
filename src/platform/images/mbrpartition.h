// The primary partitions of a master boot record (mbr.h) as the volumes of
// a disk.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/images/imagebytes.h"
#include "platform/images/mbr.h"
#include "platform/images/medium.h"

namespace platform {

// Partition n of the master boot record s0 (got bytes) of d: true
// with e filled, or false with why set to what the entry holds instead.
bool mbrpartition(const medium& m, const disk& d, const uint8_t* s0, size_t got, unsigned n,
                  extent* e, std::string* why);
// The first FAT12 or FAT16 partition of a master boot record, or 0.
unsigned mbrfatpartition(const uint8_t* s0, size_t got);


// A disk of t.secsize-byte sectors, disksectors of them, whose master boot
// record lists one partition, entry 1: e (its boot flag, type, first sector
// and count) with CHS fields by t's heads and sectors a track (cylinder
// 1023, the last head and sector beyond them), the disk signature id; and
// volume at the partition's first sector.
imagebytes mbrdisk(const imagebytes& volume, const mbr::entry& e, const trackshape& t,
                   uint64_t disksectors, uint32_t id);

}  // namespace platform
