#include "platform/dos/dirtymark.h"

#include <vector>

namespace platform {

// The boot sector as the medium holds it now: after the program's own write
// of it and the read-back of that, when it copies the boot sector. The flush
// puts the mark on the medium before any write that it guards is made, on
// every kind of drive: through the page cache the kernel may otherwise write
// the data first; with direct I/O the device may hold writes in a cache of
// its own.
bool setdirty(drive* d, uint16_t secsize, bool extended, dirtymark* m, std::string* why) {
  m->tried = true;
  if (!extended || secsize < bpb::kSector) return true;
  std::vector<uint8_t> boot(secsize);
  if (!d->read(0, 1, secsize, boot.data(), why)) {
    *why = "reading the boot sector to mark the volume as being written failed: " + *why;
    return false;
  }
  if (!bpb::extended(boot.data())) return true;
  const uint8_t state = boot[bpb::kState];
  m->was = m->ownboot ? state : uint8_t(state & ~bpb::kStateDirty);
  m->secsize = secsize;
  boot[bpb::kState] = uint8_t(state | bpb::kStateDirty);
  if (!d->write(0, 1, secsize, boot.data(), why) || !d->flush(why)) {
    *why = "marking the volume as being written failed: " + *why;
    return false;
  }
  m->set = true;
  return true;
}

// The boot sector is read again: whatever else the pass made of it stays.
bool cleardirty(drive* d, dirtymark* m, std::string* why) {
  if (!m->set) return true;
  if (!d->flush(why)) {
    *why = "flush to the medium failed: " + *why;
    return false;
  }
  std::vector<uint8_t> boot(m->secsize);
  if (!d->read(0, 1, m->secsize, boot.data(), why)) {
    *why = "reading the boot sector to take back the mark of a volume being written failed: " +
           *why;
    return false;
  }
  boot[bpb::kState] = m->was;
  if (!d->write(0, 1, m->secsize, boot.data(), why) || !d->flush(why)) {
    *why = "taking back the mark of a volume being written failed: " + *why;
    return false;
  }
  m->set = false;
  return true;
}

}  // namespace platform
