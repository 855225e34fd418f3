// Not yet written: every entry fails as an internal error would.
#include "main/program.h"

int copydisk(uint8_t, uint8_t) { return 7; }
