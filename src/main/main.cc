// Not yet written: every entry fails as an internal error would.
#include "main/program.h"
#include "main/globals.h"
#include "getvar/getvar.h"
#include "platform/dos.h"

void usage() {}
void volclone_main(int, char**) { dosexit(7); }
