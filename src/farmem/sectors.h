// Sector transfer: absolute reads and writes, and runs of sectors moved in
// pieces of at most 32768 bytes.
#pragma once

#include <cstdint>

#include "platform/dos/dos.h"
#include "platform/dos/dosrecords.h"

// The form in which every transfer below reaches DOS. While packetbuf is
// null (at start-up) it is the short form: CX the count and DX the first
// sector, of which only the low 16 bits are passed, so a caller keeps its
// sectors within the first 65536. Once the caller has set packetbuf to a
// block of kPacketSize bytes (DOS 4 and later), it is the extended form: CX
// = FFFFh and DS:BX the packet there, filled afresh for each call with the
// first sector, the count and the buffer (dosrecords.h).
extern farptr packetbuf;

// One absolute read (INT 25h) or write (INT 26h) of count sectors from first
// on drive (low 8 bits; 0 = A:). 0 when carry came back clear, else -1.
int16_t absread(int drive, uint16_t count, uint32_t first, farptr buf);
int16_t abswrite(int drive, uint16_t count, uint32_t first, farptr buf);

// count sectors of secsize bytes (1 to 32768) from first, in pieces of at
// most 32768 bytes. 0 when all moved; -1 at the first failed piece, the later
// pieces not tried.
int16_t readsectors(int drive, uint16_t count, uint32_t first, farptr buf, uint16_t secsize);
int16_t writesectors(int drive, uint16_t count, uint32_t first, farptr buf, uint16_t secsize);
