// Where a drive's bytes finally lie: the object that holds them (an image
// file, or a whole disk) and the byte range on it. A loop device is followed
// to its backing file (or device) through its offset and size limit, a
// partition to its disk through its start and size, so that two names for
// the same bytes come out as the same range of the same object.
//
// The drives that hold a descriptor are enrolled, so that a drive opened for
// writing can be compared, on the descriptor it has just opened, with every
// other drive's descriptor before it writes anything.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

#include "platform/images/locate.h"

namespace platform {

struct backing {
  bool block = false;  // the object is a block device not followed further
  uint64_t dev = 0;    // a file's st_dev, or the device's major:minor
  uint64_t ino = 0;    // a file's inode; 0 for a device
  uint64_t offset = 0;  // the range on the object
  uint64_t length = 0;
  std::string chain;  // how it was followed, for messages: "/dev/loop0 -> a.img"
};

// Whether the two ranges lie on one object and share a byte.
bool overlap(const backing& a, const backing& b);

// Follows the bytes [at, at + length) of the open file or block device fd
// (named path in messages) down to the object that holds them. Returns
// false with why set when fd is neither a regular file nor a block device
// or cannot be measured.
bool follow(int fd, const std::string& path, uint64_t at, uint64_t length, backing* b,
            std::string* why);

// Where the volume of a mapping lies, measured on the path as it is now:
// opened read-only, its volume located as the drive would locate it (only
// as far as its place goes when no volume is found there) and followed.
// False when the path cannot be opened or is neither an image file nor a
// block device.
bool mappedspan(const std::string& path, const place& where, backing* b);

// A drive's claim on its bytes, while it holds a descriptor: the
// descriptor, the range of the medium its volume occupies, whether it is
// open for writing, and its name for messages.
struct claim {
  int fd = -1;
  bool writable = false;
  uint64_t offset = 0, length = 0;
  std::string name;
};

void enrol(const claim* c);
void withdraw(const claim* c);

// Checks that the bytes [at, at + length) of fd, about to be claimed by
// mine, overlap no other enrolled claim where either side writes (mine
// writes when writable). Each other claim is measured again on its own
// descriptor. Returns false with why set to an English reason naming the
// other drive.
bool unshared(const claim* mine, int fd, bool writable, uint64_t at, uint64_t length,
              const std::string& path, std::string* why);

// Whether another enrolled claim open for writing reaches the object that
// holds fd's bytes (anywhere on it): then that object's times move with our
// own writes.
bool writtenbyanother(const claim* mine, int fd);

}  // namespace platform
