// Buffer planning: the four far buffers of a pass and the batch size.
#pragma once

#include <cstdint>

#include "main/diskparam.h"
#include "platform/dos/dos.h"

extern farptr indexbuf;        // the batch's cluster numbers: 2 bytes a cluster
extern farptr fatbuf;          // the FAT image and the system areas' working room
extern uint32_t fatbufsize;    // bytes of fatbuf; it only grows
extern farptr verifybuf;       // what is read back to compare: a cluster at most
extern uint32_t verifybufsize; // bytes of verifybuf; it only grows
extern farptr databuf;         // one batch of clusters
// The batch sizes tried, largest first; 0 ends the table.
extern const uint16_t batchtable[15];

// The figures of one planning.
struct bufplan {
  uint32_t fatneed;  // what the FAT buffer must hold this pass
  uint32_t clusize;  // bytes of one cluster
  uint16_t batch;    // clusters in one batch
};

// Forgets every buffer without freeing it (null, size 0), as a fresh
// process has them.
void resetbuffers();
// Makes the buffers ready for the pair. 0: ready, plan filled; 1: out of
// memory (nothing printed).
int planbuffers(const diskparam* src, const diskparam* dst, bufplan* plan);
