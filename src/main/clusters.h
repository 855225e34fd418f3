// Cluster transfer.
#pragma once

#include <cstdint>

#include "main/diskparam.h"
#include "platform/dos/dos.h"

// Entry n of the FAT at fat; width 16 selects 16-bit entries, any other 12-bit.
uint16_t fatentry(farptr fat, uint16_t n, uint8_t width);
// Moves the used clusters (every cluster with option F) of 2 to the source's
// MaxClu in batches of up to batch clusters (1 to 250, as planned for the
// data and index buffers). Returns 0, 4 or 5, after the failure's newlines
// and message; on 0 the cursor stands below the progress block.
int copyclusters(uint8_t s, uint8_t d, const diskparam* sp, const diskparam* dp, uint16_t batch);
