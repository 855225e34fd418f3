#include "main/drives.h"

#include "dossys/dossys.h"
#include "farmem/farmem.h"
#include "platform/dos.h"

namespace {
// The block-device count in the List of Lists: 10h under DOS 2, 20h later.
constexpr uint16_t kLolCountV2 = 0x10;
constexpr uint16_t kLolCount = 0x20;
}  // namespace

uint8_t getdrivecount() {
  const farptr lol = getlol();
  return peekb({lol.seg, uint16_t(lol.off + (osmajor == 2 ? kLolCountV2 : kLolCount))});
}

int checkdrive(uint8_t drive, uint8_t count) {
  if (drive >= count) return 0;
  return farisnull(finddpb(drive)) ? 0 : 1;
}
