// What keeps two drives off each other's bytes, and other programs off a
// drive's: every decision that two names reach the same bytes is made
// here.
//
// Where a drive's bytes finally lie: the object that holds them (an image
// file, or a whole disk) and the byte range on it. A loop device is followed
// to its backing file (or device) through its offset and size limit, a
// partition to its disk through its start and size, so that two names for
// the same bytes come out as the same range of the same object.
//
// Start-up compares the mappings on the host before any drive is opened.
// Then the drives that hold a descriptor are enrolled in the registry of
// their machine, so that a drive opened for writing can be compared, on the
// descriptor it has just opened, with every other drive's descriptor before
// it writes anything; the registry also decides the locks a drive takes and
// whether a device is busy.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/drives/hostio.h"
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

// The bytes that a and b both hold: length 0 unless they lie on one object
// and share a byte.
extent shared(const backing& a, const backing& b);

// Whether a and b are one file or one device (a file and a device never
// are, whatever the device holds).
bool sameobject(const hostid& a, const hostid& b);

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

// The claims of one machine's drives. Each drive enrols its claim when it
// takes a descriptor and withdraws it when it lets the descriptor go; the
// registry outlives the drives.
class registry {
 public:
  registry() = default;
  registry(const registry&) = delete;
  registry& operator=(const registry&) = delete;

  void enrol(const claim* c);
  void withdraw(const claim* c);

  // Checks that the bytes [at, at + length) of fd, about to be claimed by
  // mine, overlap no other claim where either side writes (mine writes when
  // writable). Each other claim is measured again on its own descriptor.
  // Returns false with why set to an English reason naming the other drive.
  bool unshared(const claim* mine, int fd, bool writable, uint64_t at, uint64_t length,
                const std::string& path, std::string* why) const;

  // Whether another claim open for writing reaches the object that holds
  // fd's bytes (anywhere on it): then that object's times move with our own
  // writes.
  bool writtenbyanother(const claim* mine, int fd) const;

  // Whether device rdev, at path, is free of other programs' exclusive use
  // (a mounted file system, a partitioning tool), which may change it while
  // it is read. A read-only mount alone and our own descriptor for writing
  // do not count. False with why set.
  bool notbusy(const std::string& path, dev_t rdev, std::string* why) const;

  // Takes the lock of a drive on fd: shared on a drive that is read,
  // exclusive on one that is written, as the tools of the field take them
  // on images and devices. A program that holds one a moment (a device
  // manager probing) is waited for a second. False with why set when
  // another program holds it.
  bool lock(int fd, bool writable, std::string* why) const;

 private:
  std::vector<const claim*> all_;
};

}  // namespace platform
