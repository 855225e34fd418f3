// The mark of a volume being written: bit 0 of the state byte (25h) of a
// FAT12 or FAT16 boot sector with an extended BPB, which the Linux FAT driver
// warns of at a mount and fsck.fat reports as "Dirty bit is set". A
// destination carries it from before the first write of a pass that is not
// its boot sector until the pass ends well, so that a copy that never
// finished (a failed transfer, a break, a killed process, a lost power
// supply) never passes for a finished one. A volume without an extended BPB,
// where that byte may be boot code, is never touched.
#pragma once

#include <cstdint>
#include <string>

#include "platform/drives/drive.h"

namespace platform {

// One drive's mark in the running pass.
struct dirtymark {
  bool tried = false;   // looked at in this pass: set, or no extended BPB
  bool set = false;     // this pass set it
  bool ownboot = false;  // this pass wrote the boot sector (the program's copy of it)
  uint8_t was = 0;      // the state byte to put back
  uint16_t secsize = 0;
};

// Sets the mark on d's volume, whose sectors are secsize bytes, when its boot
// sector as last seen (measured, or written by the program) has an extended
// BPB, and the one on the medium still has; when it returns true with
// m->set, the mark is on the medium, before anything written after it.
// False with why set when the boot sector could not be read, written or
// flushed.
bool setdirty(drive* d, uint16_t secsize, bool extended, dirtymark* m, std::string* why);

// Ends a pass that went well: what was written is flushed to the medium
// first, then the state byte is put back and flushed too, so that the volume
// is byte for byte what the pass alone made of it: the byte of the boot
// sector the pass wrote, or the destination's own byte without the mark, which
// an earlier write that did not finish may have left (the pass has written
// the FAT, the root and the data it speaks for anew). Nothing to do
// unless m->set. False with why (the whole clause of a diagnostic) when it
// failed; the mark may then still be set, as it should.
bool cleardirty(drive* d, dirtymark* m, std::string* why);

}  // namespace platform
