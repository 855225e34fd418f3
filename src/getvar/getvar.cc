// Not yet written: every entry fails as an internal error would.
#include "getvar/getvar.h"
#include "platform/dos.h"

void getvar(int, char**, const optentry*, char* src, char* dst) { *src = 0; *dst = 0; }
