// The listings of option I: the disk parameters and the buffers of a pass.
#pragma once

#include "main/buffers.h"
#include "main/diskparam.h"

// With option I: the DOS version and both records side by side.
void dumpparams(const diskparam* src, const diskparam* dst);
// With option I and a refused pair (result not 0): "CanCopy=NG".
void dumprefusal(int result);
// The seven lines of the buffer dump: each buffer's address, and the sizes
// this pass needs beside those allocated.
void dumpbuffers(const bufplan* plan);
