// The listings of option I.
#include "main/dump.h"

#include "farmem/farmem.h"
#include "main/globals.h"
#include "platform/dos/dos.h"

void dumpparams(const diskparam* src, const diskparam* dst) {
  if (!iflag) return;
  // Every field is unsigned and printed as such; only SecOff has a sign.
  conprintf("DOSVer =%2d.%02d\n", int(osmajor), int(osminor));
  conprintf("FATBit =   %2d/   %2d\n", int(src->FATBit), int(dst->FATBit));
  // Zero-padded hexadecimal, so 512 bytes shows as 0200H.
  conprintf("Secsize=%04XH/%04XH\n", unsigned(src->Secsize), unsigned(dst->Secsize));
  conprintf("Clusec =  %3d/  %3d\n", int(src->Clusec), int(dst->Clusec));
  conprintf("Ressec =%5d/%5d\n", int(src->Ressec), int(dst->Ressec));
  conprintf("FATNum =  %3d/  %3d\n", int(src->FATNum), int(dst->FATNum));
  conprintf("FATSec =%5d/%5d\n", int(src->FATSec), int(dst->FATSec));
  conprintf("DirSec =%5d/%5d\n", int(src->DirSec), int(dst->DirSec));
  conprintf("DirNum =%5d/%5d\n", int(src->DirNum), int(dst->DirNum));
  conprintf("MaxClu =%5d/%5d\n", int(src->MaxClu), int(dst->MaxClu));
  // Negative when two clusters outsize everything before the data area: data from sector 12 with
  // 16-sector clusters gives -20.
  conprintf("SecOff =%5ld/%5ld\n", long(src->SecOff), long(dst->SecOff));
  conprintf("FATID  =  %02XH/  %02XH\n", unsigned(src->FATID), unsigned(dst->FATID));
}

void dumprefusal(int result) {
  // Runs after checkparam's own messages, so the line closes the refusal.
  if (iflag && result != 0) conprintf("CanCopy=NG\n");
}

// Checks no flag: copydisk calls it only with iflag set, after planbuffers has filled the plan and
// buffer pointers.
void dumpbuffers(const bufplan* plan) {
  // Segment in the high word, offset in the low: 1000:0000 prints as 10000000.
  conprintf("Index buf =%08lX\n", static_cast<unsigned long>(farlong(indexbuf)));
  conprintf("FAT buf   =%08lX\n", static_cast<unsigned long>(farlong(fatbuf)));
  conprintf("      size=%08lX(%08lX)\n", static_cast<unsigned long>(plan->fatneed),
            static_cast<unsigned long>(fatbufsize));
  conprintf("Verify buf=%08lX\n", static_cast<unsigned long>(farlong(verifybuf)));
  conprintf("      size=%08lX(%08lX)\n", static_cast<unsigned long>(plan->clusize),
            static_cast<unsigned long>(verifybufsize));
  conprintf("Data buf  =%08lX\n", static_cast<unsigned long>(farlong(databuf)));
  // Widened before multiplying: 250 clusters of 512 bytes make 1F400h, more than 16 bits hold.
  conprintf("      size=%08lX\n", static_cast<unsigned long>(uint32_t(plan->batch) * plan->clusize));
}
