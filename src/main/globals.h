// State that outlives a pass: the option flags and the operation word.
#pragma once

#include <cstdint>

#include "platform/dos/dos.h"

extern uint8_t vflag;  // V: verify, no writes
extern uint8_t fflag;  // F: every cluster
extern uint8_t pflag;  // P: no prompts, one pass
extern uint8_t nflag;  // N: no read-back
extern uint8_t bflag;  // B: boot sector too
extern uint8_t iflag;  // I: information only
extern uint8_t lflag;  // L: large volumes, DOS 4 and later

// Whether this pass reaches sectors beyond the first 65536: option L under
// DOS 4 or later, whose extended absolute read and write take 32-bit sector
// numbers. Otherwise the sector limit of the compatibility rules holds.
inline bool largevolumes() { return lflag && osmajor >= 4; }

// "照合" in verify mode, else "コピー"; fills every %s of the messages.
extern const char* opword;

// Returns every global of the program to its start-up value (flags zero,
// buffers null), as a fresh process has them.
void resetglobals();
