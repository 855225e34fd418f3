// Not yet written: every entry fails as an internal error would.
#include "main/sysarea.h"

int copyboot(uint8_t, uint8_t, const diskparam*, const diskparam*) { return 5; }
int copyroot(uint8_t, uint8_t, const diskparam*, const diskparam*) { return 5; }
int copyfat(uint8_t, uint8_t, const diskparam*, const diskparam*) { return 5; }
