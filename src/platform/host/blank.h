// The host command --blank: a new, empty FAT volume that a source fits onto,
// measured as --drive measures it, in the container that PATH's extension
// or --format names, written beside PATH and put there only when whole.
#pragma once

#include "platform/host/options.h"

namespace platform {

// Makes the blank that o.blank asks for and writes its one line to standard
// output, or a diagnostic to standard error. Returns the process status: 0
// made; 1 refused (PATH exists, a size or container that cannot be); 2 the
// source cannot be measured; 5 the blank could not be written; 8 its line
// could not be; 128 + the signal that interrupted it. Nothing is left at
// PATH but a whole blank.
int makeblank(const hostoptions& o);

}  // namespace platform
