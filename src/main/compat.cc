#include "main/compat.h"

#include "main/globals.h"
#include "main/results.h"
#include "platform/dos/dos.h"

namespace {

constexpr uint32_t kMaxCluster = 65536;  // bytes: a cluster must stay below
constexpr uint32_t kMaxSectors = 65536;  // 16-bit sector numbers reach no further

uint32_t clustersize(const diskparam* p) { return uint32_t(p->Secsize) * p->Clusec; }

// Sectors from sector 0 to the last sector of cluster MaxClu, in 32-bit
// two's-complement arithmetic (SecOff may be negative).
uint32_t sectorcount(const diskparam* p) {
  return (uint32_t(p->MaxClu) + 1) * p->Clusec + uint32_t(p->SecOff);
}

unsigned long ul(uint32_t v) { return v; }

}  // namespace

int checkparam(const diskparam* src, const diskparam* dst) {
  if (dst->FATBit != src->FATBit) {
    coneprintf("ＦＡＴのビット数が異なるため%sできません\n", opword);
    coneprintf("%s元 %u ビット・%s先 %u ビット\n", opword, unsigned(src->FATBit), opword,
               unsigned(dst->FATBit));
    return CANT_COPY;
  }
  if (dst->MaxClu < src->MaxClu) {
    coneprintf("%s元ディスクの方がクラスタ数が多いため%sできません\n", opword, opword);
    coneprintf("%s元 %u クラスタ・%s先 %u クラスタ\n", opword, unsigned(uint16_t(src->MaxClu - 1)),
               opword, unsigned(uint16_t(dst->MaxClu - 1)));
    return CANT_COPY;
  }
  if (dst->DirNum < src->DirNum) {
    coneprintf("%s元ディスクの方がルートディレクトリエントリ数が多いため%sできません\n", opword,
               opword);
    coneprintf("%s元 %u エントリ・%s先 %u エントリ\n", opword, unsigned(src->DirNum), opword,
               unsigned(dst->DirNum));
    return CANT_COPY;
  }
  const uint32_t srcclu = clustersize(src), dstclu = clustersize(dst);
  if (srcclu != dstclu) {
    coneprintf("クラスタサイズが異なるため%sできません\n", opword);
    coneprintf("%s元 %lu バイト・%s先 %lu バイト\n", opword, ul(srcclu), opword, ul(dstclu));
    return CANT_COPY;
  }
  if (srcclu >= kMaxCluster || dstclu >= kMaxCluster) {
    coneprintf("クラスタサイズが６４Ｋバイト以上のため%sできません\n", opword);
    coneprintf("%s元 %lu バイト・%s先 %lu バイト\n", opword, ul(srcclu), opword, ul(dstclu));
    return CANT_COPY;
  }
  // The extended absolute read and write take 32-bit sector numbers; a FAT16
  // volume's sectors all fit in them.
  const uint32_t srcsec = sectorcount(src), dstsec = sectorcount(dst);
  if (!largevolumes() && (srcsec > kMaxSectors || dstsec > kMaxSectors)) {
    coneprintf("セクタ数が６５５３６より多いため%sできません\n", opword);
    coneprintf("%s元 %lu セクタ・%s先 %lu セクタ\n", opword, ul(srcsec), opword, ul(dstsec));
    return CANT_COPY;
  }
  return 0;
}
