// The geometry record of one volume, from DOS's drive parameter block.
#pragma once

#include <cstdint>

struct diskparam {
  uint8_t FATBit;   // width of a FAT entry: 12 or 16
  uint16_t Secsize; // bytes per sector
  uint16_t Clusec;  // sectors per cluster, 1 to 256
  uint16_t Ressec;  // reserved sectors: the first sector of the first FAT
  uint8_t FATNum;   // FAT copies
  uint16_t FATSec;  // sectors per FAT copy
  uint16_t DirSec;  // sectors of the root directory
  uint16_t DirNum;  // root directory entries
  uint16_t MaxClu;  // highest cluster number
  int32_t SecOff;   // logical sector of the (non-existent) cluster 0
  uint8_t FATID;    // first byte of the first FAT sector
};

// Fills dp for drive (0 = A:). 0: filled; 1: no memory for the scratch
// sector; 2: no DPB, or the first FAT sector could not be read.
int getdiskparam(uint8_t drive, diskparam* dp);
