/*
 * Holds the option flags and operation word, and resets them together with the buffer globals.
 */
#include "main/globals.h"

#include "farmem/sectors.h"
#include "main/buffers.h"

uint8_t vflag, fflag, pflag, nflag, bflag, iflag, lflag;
const char* opword;

void resetglobals() {
  vflag = fflag = pflag = nflag = bflag = iflag = lflag = 0;
  opword = nullptr;
  resetbuffers();
  packetbuf = nullfar;
}
