// The drives DOS knows.
#pragma once

#include <cstdint>

// Number of block devices that DOS reports.
uint8_t getdrivecount();
// 1 when drive is below count and DOS has a DPB for it, else 0.
int checkdrive(uint8_t drive, uint8_t count);
