#include "main/globals.h"

#include "main/buffers.h"

uint8_t vflag, fflag, pflag, nflag, bflag, iflag;
const char* opword;

void resetglobals() {
  vflag = fflag = pflag = nflag = bflag = iflag = 0;
  opword = nullptr;
  resetbuffers();
}
