// Not yet written: every entry fails as an internal error would.
#include "main/program.h"

uint8_t getdrivecount() { return 0; }
int checkdrive(uint8_t, uint8_t) { return 0; }
