// The pass results of a copy or verify pass, which the main driver also ends
// the program with: after a pass that ran out of memory or met an internal
// error, and with option P after its one pass. 1 is never a pass result:
// it ends a run that cannot start a pass. The platform ends with 5 when a
// flush failed and with 8 when standard output could not be written.
#pragma once

#define PASS_DONE 0    // the pass is complete (or its information listing is)
#define NO_START 1     // a bad command line or drive pair, or no answer to start a pass
#define NO_PARAM 2     // the parameters of a drive cannot be obtained
#define CANT_COPY 3    // the compatibility rules refuse the pair
#define SRC_ERROR 4    // a read from the source failed
#define DST_ERROR 5    // a write, read-back or comparison on the destination failed
#define NO_MEMORY 6    // not enough memory
#define INT_ERROR 7    // internal error
