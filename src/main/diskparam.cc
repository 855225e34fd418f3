#include "main/diskparam.h"

#include "farmem/farmem.h"
#include "farmem/sectors.h"
#include "platform/dos/dos.h"
#include "platform/dos/dosrecords.h"

namespace {

constexpr uint16_t kMaxSecsize = 32768;
constexpr uint32_t kDirEntry = 32;

}  // namespace

int getdiskparam(uint8_t drive, diskparam* dp) {
  regblock r{};
  r.ax = 0x3200;
  setl(&r.dx, uint8_t(drive + 1));
  intdos(0x21, &r);
  if (regl(r.ax) != 0) return 2;
  const farptr dpb = {r.ds, r.bx};
  auto at = [&](uint16_t off) { return farptr{dpb.seg, uint16_t(dpb.off + off)}; };

  // Every transfer moves whole sectors in pieces of at most 32768 bytes, and
  // the root's size is divided by the sector size: a DPB outside that range
  // describes no volume we can work on.
  const uint16_t secsize = peekw(at(kDpbSecsize));
  if (secsize == 0 || secsize > kMaxSecsize) return 2;

  dp->Secsize = secsize;
  dp->Clusec = uint16_t(peekb(at(kDpbClumask)) + 1);
  dp->Ressec = peekw(at(kDpbRessec));
  dp->FATNum = peekb(at(kDpbFatnum));
  dp->FATSec = osmajor == 2 || osmajor == 3 ? peekb(at(kDpbFatsec)) : peekw(at(kDpbFatsec));
  // The root takes whole sectors: a last sector only partly filled with
  // entries is still the root's, and the data area begins after it.
  dp->DirNum = peekw(at(kDpbDirnum));
  dp->DirSec = uint16_t((uint32_t(dp->DirNum) * kDirEntry + secsize - 1) / secsize);
  dp->MaxClu = peekw(at(kDpbMaxclu));
  // DOS's own cut, one cluster above the paper rule (FAT12 below 4085
  // clusters): a volume of exactly 4085 clusters has a 12-bit FAT in DOS.
  dp->FATBit = dp->MaxClu > 0x0FF6 ? 16 : 12;
  dp->SecOff = int32_t(uint32_t(dp->FATNum) * dp->FATSec + dp->Ressec + dp->DirSec -
                       2u * dp->Clusec);

  const farptr buf = farmalloc(secsize);
  if (farisnull(buf)) return 1;
  if (absread(drive, 1, dp->Ressec, buf) != 0) {
    farfree(buf);
    return 2;
  }
  dp->FATID = peekb(buf);
  farfree(buf);
  return 0;
}
