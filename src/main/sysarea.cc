// System areas: the boot sector, the root directory and the FAT copies of
// the destination brought into line with the source, in the FAT buffer.
#include "main/sysarea.h"

#include "farmem/farmem.h"
#include "farmem/sectors.h"
#include "main/buffers.h"
#include "main/globals.h"
#include "main/results.h"

namespace {

// Sector numbers of the system areas, in 32 bits as the extended transfer
// takes them; the short form passes their low 16 bits.
uint32_t rootstart(const diskparam* p) { return uint32_t(p->FATNum) * p->FATSec + p->Ressec; }
uint32_t fatstart(const diskparam* p, uint8_t i) { return p->Ressec + uint32_t(i) * p->FATSec; }

uint32_t fatbytes(const diskparam* p) { return uint32_t(p->FATSec) * p->Secsize; }

// The fields of a boot sector's BPB that describe its volume's layout, one
// run of bytes: bytes per sector (0Bh), sectors per cluster, reserved
// sectors, FAT copies, root entries, total sectors, media byte, sectors per
// FAT, sectors per track, heads, hidden sectors (1Ch, dword) and the 32-bit
// total sectors (20h, dword), up to 24h. The drive number, serial, label
// and file-system type that follow describe no layout.
constexpr uint16_t kLayoutStart = 0x0B;
constexpr uint16_t kLayoutEnd = 0x24;

// Reads back count destination sectors from first, one at a time, and
// compares each with its slice of the FAT buffer. 0 when all are equal;
// otherwise 5, after readfail (a read failed) or cmpfail (a sector differs).
int compareback(uint8_t d, const diskparam* dp, uint32_t first, uint16_t count,
                const char* readfail, const char* cmpfail) {
  for (uint16_t s = 0; s < count; ++s) {
    if (absread(d, 1, first + s, verifybuf) != 0) {
      coneprintf(readfail, opword);
      return DST_ERROR;
    }
    farptr slice = hugeadd(fatbuf, int32_t(uint32_t(s) * dp->Secsize));
    if (farcmp(verifybuf, slice, dp->Secsize) != 0) {
      coneprintf(cmpfail, opword);
      return DST_ERROR;
    }
  }
  return 0;
}

// Sets the FAT entries m + 1 to the destination's MaxClu of the image in the
// FAT buffer to 0. A 12-bit entry n starts at byte 3n/2: an even entry owns
// that byte and the low four bits of the next, an odd one the high four
// bits of that byte and the next.
void clearextra(uint16_t m, const diskparam* dp) {
  const uint16_t k = uint16_t(dp->MaxClu - m);
  if (dp->FATBit != 12) {
    hugefill(hugeadd(fatbuf, int32_t(2 * (uint32_t(m) + 1))), 0, 2 * uint32_t(k));
    return;
  }
  const uint16_t start = uint16_t((m + 2) * 3 / 2 - 1);  // the first byte cleared whole
  if (m % 2 == 0) {
    farsetmem(hugeadd(fatbuf, start), uint16_t(3 * k / 2), 0);
    // The low four bits of the byte before are the top of entry m.
    farptr shared = hugeadd(fatbuf, uint16_t(start - 1));
    pokeb(shared, uint8_t(peekb(shared) & 0x0F));
  } else {
    farsetmem(hugeadd(fatbuf, start), uint16_t((3 * k + 1) / 2), 0);
  }
}

}  // namespace

int copyboot(uint8_t s, uint8_t d, const diskparam* sp, const diskparam* dp) {
  if (sp->Ressec == 0) {
    coneprintf("%s元のディスクにはブートセクタがありません\n", opword);
    return 0;
  }
  if (dp->Ressec == 0) {
    coneprintf("%s先のディスクにはブートセクタがありません\n", opword);
    return 0;
  }
  // A source sector shorter than the destination's reaches it followed by
  // zero bytes.
  farsetmem(fatbuf, dp->Secsize, 0);

  conputs("ブートセクタ読込中");
  if (absread(s, 1, 0, fatbuf) != 0) {
    coneprintf("%s元のブートセクタの読込に失敗しました\n", opword);
    return SRC_ERROR;
  }
  // The destination keeps the layout fields of its own BPB, so that its boot
  // sector still describes its FATs, root area and size when its geometry is
  // not the source's; with equal geometry those bytes are the source's too.
  if (absread(d, 1, 0, verifybuf) != 0) {
    coneprintf("%s先のブートセクタの読込に失敗しました\n", opword);
    return DST_ERROR;
  }
  if (dp->Secsize >= kLayoutEnd) {
    for (uint16_t k = kLayoutStart; k < kLayoutEnd; ++k)
      pokeb(hugeadd(fatbuf, k), peekb(hugeadd(verifybuf, k)));
  }
  if (!vflag) {
    conputs("ブートセクタ書込中");
    if (abswrite(d, 1, 0, fatbuf) != 0) {
      coneprintf("%s先のブートセクタの書込に失敗しました\n", opword);
      return DST_ERROR;
    }
  }
  if (!nflag) {
    conputs("ブートセクタ照合中");
    if (compareback(d, dp, 0, 1,
                    "%s先のブートセクタの読込に失敗しました\n",
                    "%s先のブートセクタの照合に失敗しました\n") != 0)
      return DST_ERROR;
  }
  return 0;
}

int copyroot(uint8_t s, uint8_t d, const diskparam* sp, const diskparam* dp) {
  hugefill(fatbuf, 0, uint32_t(dp->Secsize) * dp->DirSec);

  conputs("ルートディレクトリ読込中");
  if (readsectors(s, sp->DirSec, rootstart(sp), fatbuf, sp->Secsize) != 0) {
    coneprintf("%s元のルートディレクトリの読込に失敗しました\n", opword);
    return SRC_ERROR;
  }
  if (!vflag) {
    conputs("ルートディレクトリ書込中");
    if (writesectors(d, dp->DirSec, rootstart(dp), fatbuf, dp->Secsize) != 0) {
      coneprintf("%s先のルートディレクトリの書込に失敗しました\n", opword);
      return DST_ERROR;
    }
  }
  if (!nflag) {
    conputs("ルートディレクトリ照合中");
    if (compareback(d, dp, rootstart(dp), dp->DirSec,
                    "%s先のルートディレクトリの読込に失敗しました\n",
                    "%s先のルートディレクトリの照合に失敗しました\n") != 0)
      return DST_ERROR;
  }
  return 0;
}

int copyfat(uint8_t s, uint8_t d, const diskparam* sp, const diskparam* dp) {
  conputs("ＦＡＴ読込中");
  // The destination's FAT may be longer than the source's. No entry lies in
  // its tail, which is written as zero bytes rather than as whatever the
  // buffer held there (the root directory image, for one).
  const uint32_t srcbytes = fatbytes(sp), dstbytes = fatbytes(dp);
  if (dstbytes > srcbytes) hugefill(hugeadd(fatbuf, int32_t(srcbytes)), 0, dstbytes - srcbytes);
  if (readsectors(s, sp->FATSec, sp->Ressec, fatbuf, sp->Secsize) != 0) {
    coneprintf("%s元のＦＡＴの読込に失敗しました\n", opword);
    return SRC_ERROR;
  }
  pokeb(fatbuf, dp->FATID);
  if (sp->MaxClu < dp->MaxClu) clearextra(sp->MaxClu, dp);

  if (!vflag) {
    conputs("ＦＡＴ書込中");
    for (uint8_t i = 0; i < dp->FATNum; ++i) {
      if (writesectors(d, dp->FATSec, fatstart(dp, i), fatbuf, dp->Secsize) != 0) {
        coneprintf("%s先のＦＡＴの書込に失敗しました\n", opword);
        return DST_ERROR;
      }
    }
  }
  if (!nflag) {
    conputs("ＦＡＴ照合中");
    for (uint8_t i = 0; i < dp->FATNum; ++i) {
      // Every copy is compared with the same image.
      if (compareback(d, dp, fatstart(dp, i), dp->FATSec,
                      "%s先のＦＡＴの読込に失敗しました\n",
                      "%s先のＦＡＴの照合に失敗しました\n") != 0)
        return DST_ERROR;
    }
  }
  return 0;
}
