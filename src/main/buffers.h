// Buffer planning: the four far buffers of a pass and the batch size.
#pragma once

#include <cstdint>

#include "main/diskparam.h"
#include "platform/dos.h"

extern farptr indexbuf;
extern farptr fatbuf;
extern uint32_t fatbufsize;
extern farptr verifybuf;
extern uint32_t verifybufsize;
extern farptr databuf;
extern const uint16_t batchtable[15];

// The figures of one planning.
struct bufplan {
  uint32_t fatneed;  // what the FAT buffer must hold this pass
  uint32_t clusize;  // bytes of one cluster
  uint16_t batch;    // clusters in one batch
};

// Makes the buffers ready for the pair. 0: ready, plan filled; 1: out of
// memory (nothing printed).
int planbuffers(const diskparam* src, const diskparam* dst, bufplan* plan);
// With option I: the seven lines of the buffer dump.
void dumpbuffers(const bufplan* plan);
