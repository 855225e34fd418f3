// System areas: boot sector, root directory and FAT copies.
#pragma once

#include <cstdint>

#include "main/diskparam.h"

// Each returns 0 to go on, 4 when a source read failed or 5 when a
// destination write, read-back or comparison failed, after its message.
// copyboot writes the source's boot sector with the layout fields of the
// destination's own BPB (0Bh to 23h) in place of the source's.
int copyboot(uint8_t s, uint8_t d, const diskparam* sp, const diskparam* dp);
int copyroot(uint8_t s, uint8_t d, const diskparam* sp, const diskparam* dp);
// On 0 the FAT buffer holds the FAT image for the cluster transfer.
int copyfat(uint8_t s, uint8_t d, const diskparam* sp, const diskparam* dp);
