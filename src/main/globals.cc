#include "main/globals.h"

#include "farmem/sectors.h"
#include "main/buffers.h"

uint8_t vflag, fflag, pflag, nflag, bflag, iflag, lflag;
const char* opword;

farptr indexbuf, fatbuf, verifybuf, databuf;
uint32_t fatbufsize, verifybufsize;
const uint16_t batchtable[15] = {250, 200, 150, 100, 50, 25, 20, 15, 10, 5, 4, 3, 2, 1, 0};

void resetglobals() {
  vflag = fflag = pflag = nflag = bflag = iflag = lflag = 0;
  opword = nullptr;
  indexbuf = fatbuf = verifybuf = databuf = packetbuf = nullfar;
  fatbufsize = verifybufsize = 0;
}
