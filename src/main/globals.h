// State that outlives a pass: the option flags and the operation word.
#pragma once

#include <cstdint>

extern uint8_t vflag;  // V: verify, no writes
extern uint8_t fflag;  // F: every cluster
extern uint8_t pflag;  // P: no prompts, one pass
extern uint8_t nflag;  // N: no read-back
extern uint8_t bflag;  // B: boot sector too
extern uint8_t iflag;  // I: information only

// "照合" in verify mode, else "コピー"; fills every %s of the messages.
extern const char* opword;

// Returns every global of the program to its start-up value (flags zero,
// buffers null), as a fresh process has them.
void resetglobals();
