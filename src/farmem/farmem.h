// Far-memory helpers: addresses across segments, checked allocation, fills
// and comparisons of far regions.
#pragma once

#include <cstdint>

#include "platform/dos/dos.h"

// The normalised address displacement bytes from p, modulo 1 MB.
farptr hugeadd(farptr p, int32_t displacement);
// A new far block of size bytes when the free far memory is at least size;
// otherwise nullfar, without trying to allocate.
farptr allocfar(uint32_t size);
// Sets length bytes from p to the low 8 bits of value in pieces of 32768
// bytes; returns p unchanged.
farptr hugefill(farptr p, int value, uint32_t length);
// 0 when count bytes at a and b are equal; else the first differing byte of
// a minus that of b.
int16_t farcmp(farptr a, farptr b, uint16_t count);
// True when the normalised form of p is 0000:0000.
bool farisnull(farptr p);
