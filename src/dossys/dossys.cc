// Not yet written: every entry fails as an internal error would.
#include "dossys/dossys.h"

regblock dosregs;
int waitkey() { return -1; }
void flushkey() {}
void diskreset() {}
farptr getlol() { return nullfar; }
farptr finddpb(uint8_t) { return nullfar; }
