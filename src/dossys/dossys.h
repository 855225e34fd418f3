// DOSSYS: the DOS wrappers, all through one register block.
#pragma once

#include <cstdint>

#include "platform/dos/dos.h"

// Discards pending keys, then waits for one key without echo. Returns its
// character code, or -1 when the input has ended.
int waitkey();
// Discards pending keys.
void flushkey();
// Writes out and drops DOS's disk buffers.
void diskreset();
// The far address of DOS's List of Lists.
farptr getlol();
// The first DPB in the chain whose drive number is drive, or nullfar. The
// walk is bounded, so a damaged chain that never ends counts as ended.
farptr finddpb(uint8_t drive);

// The register block that every wrapper passes to DOS.
extern regblock dosregs;
