// The host's side of a drive: an image file or a block device opened and
// measured into one plain record, and the transfers made on its descriptor,
// the aligned ones of direct I/O among them.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/images/medium.h"

namespace platform {

// Which object a path or a descriptor reaches: a regular file by its device
// and inode, a block device by its number.
struct hostid {
  bool block = false;
  dev_t dev = 0;
  ino_t ino = 0;
  dev_t rdev = 0;
};

hostid idof(const struct stat& st);

// A host object as it was opened.
struct hostobject {
  int fd = -1;
  bool writable = false;
  bool direct = false;     // opened for direct I/O
  hostid id;               // its kind (id.block) and identity
  uint64_t size = 0;       // bytes
  uint64_t allocated = 0;  // bytes of space that an image file holds (its holes not counted)
  uint32_t align = 1;      // offset, length and memory alignment of direct I/O; 1 without it
};

// Opens path afresh and measures what it opened: read-only or for writing
// (a block device exclusively, so that a mounted one is refused), with
// direct I/O on a block device or where direct asks for it. Anything but a
// regular file or a block device is refused before it is opened. True with
// h filled; false with why set to an English reason and nothing left open.
bool openhost(const std::string& path, bool writable, bool direct, hostobject* h,
              std::string* why);

// The offset and length alignment of direct I/O on fd, a file of size bytes
// or a block device.
uint32_t dioalign(int fd, bool block, uint64_t size);

// A new descriptor for direct reads of what fd names, or -1. It takes none
// of fd's locks.
int directreopen(int fd);

// Moves n bytes at offset at, retrying interrupted and partial calls.
// Returns the bytes moved; a shortfall without an error is the end of the
// medium. *err is the errno of the call that failed, 0 when none did.
size_t moveall(int fd, bool write, uint8_t* buf, size_t n, uint64_t at, int* err);

// "short read: got 3 bytes instead of 512", and the same for a write.
std::string shortfall(bool write, size_t got, size_t wanted);

// Memory for direct transfers that the caller's memory cannot take, kept
// from one transfer to the next.
class bouncebuffer {
 public:
  // At least n bytes aligned to align and to a page, what it held lost when
  // it has to grow; null when there is no memory for them.
  uint8_t* room(size_t n, uint32_t align);

 private:
  struct freer {
    void operator()(uint8_t* p) const;
  };
  std::unique_ptr<uint8_t, freer> p_;
  size_t size_ = 0;
  size_t align_ = 0;
};

// The one aligned transfer: n bytes at offset at on fd, opened for direct
// I/O with alignment align. Memory, offset and length that are aligned
// already (the read-ahead and gathering layer hands over such blocks) move
// as they are; any other transfer moves the whole alignment blocks around
// its bytes through bounce, and a write first reads the blocks at its ends
// that it covers only in part. True when every byte moved; false with why
// set, and *err the errno of the call that failed (0 for a short transfer
// or no memory).
bool alignedmove(int fd, bool write, uint32_t align, uint64_t at, uint8_t* buf, size_t n,
                 bouncebuffer* bounce, std::string* why, int* err);

// The medium of h as the images read it, on h's descriptor, which must stay
// open while it is read: as it stands, or, where h was opened for direct
// I/O, through alignedmove and a bounce buffer of the medium's own.
medium hostmedium(const hostobject& h);

// The page cache reads whole pages, so one bad sector fails the read of
// every sector that shares its page. A read of n bytes at offset at on fd
// (a file of size bytes) that failed so is made again with direct I/O, on
// as few bytes around its own as the file allows, on a descriptor of its
// own. True when that read them.
bool exactread(int fd, uint64_t size, uint64_t at, uint8_t* buf, size_t n);

}  // namespace platform
