/*
 * Validates drive numbers against DOS's device count and DPBs.
 */
#include "main/drives.h"

#include "dossys/dossys.h"
#include "farmem/farmem.h"
#include "platform/dos/dos.h"
#include "platform/dos/dosrecords.h"

uint8_t getdrivecount() {
  const farptr lol = getlol();
  // The offset varies by version: 10h under DOS 2, 20h later.
  return peekb({lol.seg, uint16_t(lol.off + lolblockdevs(osmajor))});
}

int checkdrive(uint8_t drive, uint8_t count) {
  if (drive >= count) return 0;
  return farisnull(finddpb(drive)) ? 0 : 1;
}
