// Not yet written: every entry fails as an internal error would.
#include "main/diskparam.h"

int getdiskparam(uint8_t, diskparam*) { return 2; }
int checkparam(const diskparam*, const diskparam*) { return 3; }
void dumpparams(const diskparam*, const diskparam*) {}
void dumprefusal(int) {}
