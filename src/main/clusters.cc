// Not yet written: every entry fails as an internal error would.
#include "main/clusters.h"

uint16_t fatentry(farptr, uint16_t, uint8_t) { return 0; }
int copyclusters(uint8_t, uint8_t, const diskparam*, const diskparam*, uint16_t) { return 5; }
