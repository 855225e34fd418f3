// Cluster transfer: the data area, batch by batch, under a progress block of
// two or three console lines that are rewritten in place.
#include "main/clusters.h"

#include "farmem/farmem.h"
#include "farmem/sectors.h"
#include "main/buffers.h"
#include "main/globals.h"
#include "main/results.h"

namespace {

constexpr uint16_t kBad12 = 0x0FF7;
constexpr uint16_t kBad16 = 0xFFF7;

// Cursor up one line: the next progress line of the same kind overwrites the
// one just written.
void cursorup() { conprintf("\033[A"); }

void newlines(int count) {
  for (int k = 0; k < count; ++k) conputc('\n');
}

// Newlines that take the cursor from the reading line to the line below the
// block: the writing line is absent in verify mode, the verifying line with
// option N.
int belowreading() { return 1 + (vflag ? 0 : 1) + (nflag ? 0 : 1); }

// The first logical sector of cluster n: n * Clusec + SecOff in 32-bit
// two's-complement arithmetic (SecOff may be negative). The short form of the
// transfer passes its low 16 bits.
uint32_t clustersector(const diskparam* p, uint16_t n) {
  return uint32_t(n) * p->Clusec + uint32_t(p->SecOff);
}

// Whether cluster n has to move. An entry that would lie past the end of the
// FAT buffer (a FAT too short for its volume's clusters) is not in the image
// at all; such a cluster is moved rather than judged from bytes that are not
// the FAT's.
bool used(const diskparam* sp, uint16_t n) {
  if (fflag) return true;
  const uint32_t at = sp->FATBit == 16 ? uint32_t(n) * 2 : uint32_t(n) * 3 / 2;
  if (at + 2 > fatbufsize) return true;
  const uint16_t e = fatentry(fatbuf, n, sp->FATBit);
  if (e == 0) return false;
  if (sp->FATBit == 12 && e == kBad12) return false;
  if (sp->FATBit == 16 && e == kBad16) return false;
  return true;
}

farptr slot(uint32_t j, uint32_t clusize) { return hugeadd(databuf, int32_t(j * clusize)); }
farptr indexentry(uint32_t j) { return hugeadd(indexbuf, int32_t(j * 2)); }

}  // namespace

uint16_t fatentry(farptr fat, uint16_t n, uint8_t width) {
  if (width == 16) return peekw(hugeadd(fat, int32_t(uint32_t(n) * 2)));
  const uint16_t w = peekw(hugeadd(fat, int32_t(uint32_t(n) * 3 / 2)));
  return (n & 1) ? uint16_t(w >> 4) : uint16_t(w & 0x0FFF);
}

int copyclusters(uint8_t s, uint8_t d, const diskparam* sp, const diskparam* dp, uint16_t batch) {
  const uint32_t srcsize = uint32_t(sp->Secsize) * sp->Clusec;
  const uint16_t dstsize = uint16_t(uint32_t(dp->Secsize) * dp->Clusec);
  const uint16_t maxclu = sp->MaxClu;
  // The next cluster to examine runs once from 2 to MaxClu + 1. It is held in
  // 32 bits so that a MaxClu of FFFFh ends the phase instead of wrapping to 0.
  uint32_t i = 2;

  while (i <= maxclu) {
    uint16_t j = 0;
    for (; j < batch && i <= maxclu; ++i) {
      const uint16_t n = uint16_t(i);
      if (!used(sp, n)) continue;
      conprintf("クラスタ %5u を読込中（残り %5u クラスタ）\n", unsigned(n),
                unsigned(uint16_t(maxclu - n)));
      cursorup();
      if (absread(s, sp->Clusec, clustersector(sp, n), slot(j, srcsize)) != 0) {
        newlines(belowreading());
        coneprintf("%s元のクラスタ %5u の読込に失敗しました\n", opword, unsigned(n));
        return SRC_ERROR;
      }
      pokew(indexentry(j), n);
      ++j;
    }

    if (!vflag) {
      newlines(1);
      for (uint16_t k = 0; k < j; ++k) {
        const uint16_t c = peekw(indexentry(k));
        conprintf("クラスタ %5u を書込中（残り %5u クラスタ）\n", unsigned(c),
                  unsigned(uint16_t(maxclu - c)));
        cursorup();
        if (abswrite(d, dp->Clusec, clustersector(dp, c), slot(k, srcsize)) != 0) {
          newlines(nflag ? 1 : 2);
          coneprintf("%s先のクラスタ %5u の書込に失敗しました\n", opword, unsigned(c));
          return DST_ERROR;
        }
      }
    }

    if (!nflag) {
      newlines(1);
      for (uint16_t k = 0; k < j; ++k) {
        const uint16_t c = peekw(indexentry(k));
        conprintf("クラスタ %5u を照合中（残り %5u クラスタ）\n", unsigned(c),
                  unsigned(uint16_t(maxclu - c)));
        cursorup();
        if (absread(d, dp->Clusec, clustersector(dp, c), verifybuf) != 0) {
          newlines(1);
          coneprintf("%s先のクラスタ %5u の読込に失敗しました\n", opword, unsigned(c));
          return DST_ERROR;
        }
        if (farcmp(verifybuf, slot(k, srcsize), dstsize) != 0) {
          newlines(1);
          coneprintf("%s先のクラスタ %5u の照合に失敗しました\n", opword, unsigned(c));
          return DST_ERROR;
        }
      }
    }

    if (!vflag) cursorup();
    if (!nflag) cursorup();
  }

  newlines(belowreading());
  return 0;
}
