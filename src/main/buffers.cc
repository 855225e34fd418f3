// Buffer planning: the index buffer is allocated once, the FAT and verify
// buffers only grow, the data buffer is planned afresh at every pass as the
// largest batch of the table that fits into far memory.
#include "main/buffers.h"

#include "farmem/farmem.h"
#include "main/globals.h"

farptr indexbuf, fatbuf, verifybuf, databuf;
uint32_t fatbufsize, verifybufsize;
const uint16_t batchtable[15] = {250, 200, 150, 100, 50, 25, 20, 15, 10, 5, 4, 3, 2, 1, 0};

namespace {

uint32_t larger(uint32_t a, uint32_t b) { return a > b ? a : b; }

// Replaces *buf by a block of need bytes when need exceeds *size; the old
// block goes back first. False when the new block could not be had: *buf is
// then null and *size 0.
bool growbuffer(farptr* buf, uint32_t* size, uint32_t need) {
  if (need <= *size) return true;
  if (!farisnull(*buf)) farfree(*buf);
  *size = need;
  *buf = allocfar(need);
  if (!farisnull(*buf)) return true;
  *size = 0;
  return false;
}

// What the FAT buffer must hold this pass. The destination's FAT and root
// area are built in it, but the source's root directory, the source's FAT
// and, with option B, one sector of either volume are read into it or
// written from it whole as well; a source area larger than the destination's
// must not run past the buffer.
uint32_t fatneed(const diskparam* src, const diskparam* dst) {
  uint32_t need = uint32_t(dst->Secsize) * (dst->FATSec > dst->DirSec ? dst->FATSec : dst->DirSec);
  need = larger(need, uint32_t(src->Secsize) * src->DirSec);
  need = larger(need, uint32_t(src->Secsize) * src->FATSec);
  if (bflag) {
    need = larger(need, src->Secsize);
    need = larger(need, dst->Secsize);
  }
  return need;
}

}  // namespace

void resetbuffers() {
  indexbuf = fatbuf = verifybuf = databuf = nullfar;
  fatbufsize = verifybufsize = 0;
}

int planbuffers(const diskparam* src, const diskparam* dst, bufplan* plan) {
  if (farisnull(indexbuf)) {
    indexbuf = allocfar(2u * batchtable[0]);
    if (farisnull(indexbuf)) return 1;
  }

  plan->fatneed = fatneed(src, dst);
  if (!growbuffer(&fatbuf, &fatbufsize, plan->fatneed)) return 1;

  plan->clusize = uint32_t(src->Clusec) * src->Secsize;
  if (!growbuffer(&verifybuf, &verifybufsize, plan->clusize)) return 1;

  if (!farisnull(databuf)) farfree(databuf);
  databuf = nullfar;
  plan->batch = 0;
  for (const uint16_t* entry = batchtable; *entry != 0; ++entry) {
    databuf = allocfar(*entry * plan->clusize);
    if (!farisnull(databuf)) {
      plan->batch = *entry;
      return 0;
    }
  }
  return 1;
}
