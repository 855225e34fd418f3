#include "main/copydisk.h"

#include "farmem/farmem.h"
#include "farmem/sectors.h"
#include "main/buffers.h"
#include "main/clusters.h"
#include "main/compat.h"
#include "main/diskparam.h"
#include "main/dump.h"
#include "main/globals.h"
#include "main/results.h"
#include "main/sysarea.h"
#include "platform/dos/dos.h"

namespace {

// Measures one drive; 0, or the pass result after its message.
int measure(uint8_t drive, diskparam* dp, const char* unknown) {
  switch (getdiskparam(drive, dp)) {
    case 0:
      return 0;
    case 1:
      coneputs("メモリが足りません\n");
      return NO_MEMORY;
    case 2:
      coneprintf(unknown, opword);
      return NO_PARAM;
    default:
      coneputs("内部エラーです\n");
      return INT_ERROR;
  }
}

}  // namespace

int copydisk(uint8_t s, uint8_t d) {
  // With large volumes every transfer of the pass, the measurements' too,
  // takes the extended form; its packet is allocated once and kept.
  if (largevolumes() && farisnull(packetbuf)) {
    packetbuf = allocfar(kPacketSize);
    if (farisnull(packetbuf)) {
      coneputs("メモリが足りません\n");
      return NO_MEMORY;
    }
  }

  diskparam sp{}, dp{};
  int r = measure(s, &sp, "%s元ディスクの諸元が得られません\n");
  if (r != 0) return r;
  r = measure(d, &dp, "%s先ディスクの諸元が得られません\n");
  if (r != 0) return r;

  dumpparams(&sp, &dp);
  r = checkparam(&sp, &dp);
  if (r != 0) {
    dumprefusal(r);
    return CANT_COPY;
  }

  bufplan plan{};
  if (planbuffers(&sp, &dp, &plan) != 0) {
    coneputs("メモリが足りません\n");
    return NO_MEMORY;
  }
  if (iflag) {
    dumpbuffers(&plan);
    return PASS_DONE;
  }

  // The order is fixed: the boot sector and the root use the FAT buffer as
  // their working area, and the cluster phase takes the clusters to move from
  // the FAT image that copyfat leaves there.
  if (bflag && (r = copyboot(s, d, &sp, &dp)) != 0) return r;
  if ((r = copyroot(s, d, &sp, &dp)) != 0) return r;
  if ((r = copyfat(s, d, &sp, &dp)) != 0) return r;
  if ((r = copyclusters(s, d, &sp, &dp, plan.batch)) != 0) return r;
  conprintf("%sは終了しました\n", opword);
  return PASS_DONE;
}
