// Where a drive's volume lies in its image file or device: the whole file,
// from a byte offset, in a partition of a master boot record or a PC-98
// partition table, or in a container. This is the top of the images, which
// are in three layers (scripts/layers.sh checks them): the shared types and
// records (place.h, medium.h, mbr.h, bpb.h, sectormap.h); the formats, one
// file each and none knowing another (anex86.h for FDI and HDI, nhd.h, d88.h,
// nfd.h, pc98.h, mbrpartition.h); and detection (harddisk.h, hints.h and
// this file, whose probes are tried in order).
#pragma once

#include <memory>
#include <string>

#include "platform/images/bpb.h"
#include "platform/images/harddisk.h"
#include "platform/images/medium.h"
#include "platform/images/place.h"

namespace platform {

// Finds the volume at p on medium m and measures it from its boot sector.
// Containers are recognised by their headers when the whole file, a
// partition or a disk is mapped; an explicit offset is taken as it is.
// Returns true with map and g filled, and for a partition *part (unless
// part is null) with the partition that holds the volume. Returns false
// with why set to an English reason; map then holds what was found before
// the failure (the whole file, the bytes from the offset, or the partition;
// nothing when there is none, or for a floppy container).
bool locate(const place& p, const medium& m, std::unique_ptr<volumemap>* map, geometry* g,
            std::string* why, diskpartition* part = nullptr);

}  // namespace platform
