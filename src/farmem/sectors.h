// Sector transfer: absolute reads and writes, and runs of sectors moved in
// pieces of at most 32768 bytes.
#pragma once

#include <cstdint>

#include "platform/dos.h"

// One absolute read (INT 25h) or write (INT 26h) of count sectors from first
// on drive (low 8 bits; 0 = A:). 0 when carry came back clear, else -1.
int16_t absread(int drive, uint16_t count, uint16_t first, farptr buf);
int16_t abswrite(int drive, uint16_t count, uint16_t first, farptr buf);

// count sectors of secsize bytes (1 to 32768) from first, in pieces of at
// most 32768 bytes. 0 when all moved; -1 at the first failed piece, the later
// pieces not tried.
int16_t readsectors(int drive, uint16_t count, uint16_t first, farptr buf, uint16_t secsize);
int16_t writesectors(int drive, uint16_t count, uint16_t first, farptr buf, uint16_t secsize);
