// The main module: drive checks, the pass, the usage text and the entry.
#pragma once

#include <cstdint>

// Number of block devices that DOS reports.
uint8_t getdrivecount();
// 1 when drive is below count and DOS has a DPB for it, else 0.
int checkdrive(uint8_t drive, uint8_t count);
// One copy or verify pass; returns the pass result 0, 2, 3, 4, 5, 6 or 7.
int copydisk(uint8_t s, uint8_t d);
// The program's entry: never returns; every path ends in dosexit.
[[noreturn]] void volclone_main(int argc, char** argv);
