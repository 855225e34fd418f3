// Not yet written: every entry fails as an internal error would.
#include "main/buffers.h"

int planbuffers(const diskparam*, const diskparam*, bufplan*) { return 1; }
void dumpbuffers(const bufplan*) {}
