// What keeps two drives off each other's bytes, and other programs off a
// drive's: every decision that two names reach the same bytes is made
// here.
//
// Where a drive's bytes finally lie: the object that holds them (an image
// file, or a whole disk) and the byte ranges on it. A loop device is followed
// to its backing file (or device) through its offset and size limit, a
// partition to its disk through its start and size, so that two names for
// the same bytes come out as the same range of the same object.
//
// Start-up compares the mappings on the host before any drive is opened.
// Then the drives that hold a descriptor are enrolled in the registry of
// their machine, so that a drive opened for writing can be compared, on the
// descriptor it has just opened, with every other drive's descriptor before
// it writes anything; the registry also holds the locks of the drives'
// files and decides whether a device is busy.
//
// Two drives may lie on one file or disk as long as they share no byte: two
// partitions, two disks of a D88 file, two offsets. A volume holds the
// bytes its map says (images/medium.h): a run of them, or a floppy
// container's records and headers.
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
  std::vector<extent> ranges;  // the bytes on the object: ascending, none touching the next
  std::string chain;  // how it was followed, for messages: "/dev/loop0 -> a.img"
};

// The first run of bytes that a and b both hold: length 0 unless they lie on
// one object and share a byte.
extent shared(const backing& a, const backing& b);

// Whether a and b are one file or one device (a file and a device never
// are, whatever the device holds).
bool sameobject(const hostid& a, const hostid& b);

// Follows the bytes ranges (ascending, none touching the next) of the open
// file or block device fd (named path in messages) down to the object that
// holds them. Returns false with why set when fd is neither a regular file
// nor a block device or cannot be measured.
bool follow(int fd, const std::string& path, const std::vector<extent>& ranges, backing* b,
            std::string* why);

// Where the volume of a mapping lies, measured on the path as it is now,
// opened read-only: unless located, as far as its place alone tells (from
// its offset, or the whole medium), without reading the medium; located, as
// the drive would locate it (the bytes its volume holds, or as far as its
// place goes when no volume is found there). False when the path cannot be
// opened or is neither an image file nor a block device.
bool mappedspan(const std::string& path, const place& where, bool located, backing* b);

// Two mappings whose volumes share a byte of one object: their indexes
// (first below second), the first run of bytes that both hold, and how each
// was followed to that object (backing::chain).
struct overlap {
  size_t first = 0, second = 0;
  extent both;
  std::string firstchain, secondchain;
};

// Looks for two mappings (paths[k] at places[k]; an empty path maps
// nothing) whose volumes share a byte, measured on the paths as they are
// now, pair by pair: each mapping against every one before it. A pair is
// located (both media read, as the drives will locate them) only when what
// their places alone say overlaps. True with *found filled for the first
// such pair; false when no two mappings share a byte.
bool findoverlap(const std::vector<std::string>& paths, const std::vector<place>& places,
                 overlap* found);

// A drive's claim on its bytes, while it holds a descriptor: the
// descriptor, the ranges of the medium its volume holds, whether it is open
// for writing, and its name for messages.
struct claim {
  int fd = -1;
  bool writable = false;
  std::vector<extent> ranges;
  std::string name;
};

// The claims of one machine's drives. Each drive enrols its claim when it
// takes a descriptor and withdraws it when it lets the descriptor go; the
// registry outlives the drives.
//
// The registry holds the lock of every file that a claim reaches, on a
// descriptor of its own, so that two drives on one file never lock each
// other out and the lock does not go with either drive's descriptor:
// shared while every claim on the file reads, exclusive while one writes,
// as the tools of the field take them on images and devices. A lock
// changes kind in place, and goes with the last claim on its file.
class registry {
 public:
  registry() = default;
  ~registry();
  registry(const registry&) = delete;
  registry& operator=(const registry&) = delete;

  // Enrols c, taking the lock that its file then needs. A program that
  // holds one a moment (a device manager probing) is waited for a second.
  // False with why set, and c not enrolled, when another program holds a
  // lock in the way.
  bool enrol(const claim* c, std::string* why);
  // Withdraws c (enrolled or not, its descriptor still open); the lock of
  // its file becomes shared when no claim left on it writes.
  void withdraw(const claim* c);

  // Checks that the bytes ranges of fd, about to be claimed by mine,
  // overlap no other claim where either side writes (mine writes when
  // writable). Each other claim is measured again on its own descriptor.
  // Returns false with why set to an English reason naming the other drive.
  bool unshared(const claim* mine, int fd, bool writable, const std::vector<extent>& ranges,
                const std::string& path, std::string* why) const;

  // Whether another claim open for writing reaches the object that holds
  // fd's bytes (anywhere on it): then that object's times move with our own
  // writes.
  bool writtenbyanother(const claim* mine, int fd) const;

  // Whether block device fd, at path, is free of other programs' exclusive
  // use (a mounted file system, a partitioning tool), which may change it
  // while it is read. A read-only mount alone and our own descriptors for
  // writing (on the device, its disk or another partition of its disk,
  // which the kernel counts as holding it) do not count. False with why
  // set.
  bool notbusy(const std::string& path, int fd, std::string* why) const;

 private:
  // The lock of one file (an inode: what flock locks), on the registry's
  // own descriptor of it.
  struct filelock {
    uint64_t dev = 0, ino = 0;
    int fd = -1;
    int held = 0;  // LOCK_SH, LOCK_EX, or 0 while none is held
  };
  struct entry {
    const claim* c;
    uint64_t dev, ino;
  };
  filelock* lockof(uint64_t dev, uint64_t ino);
  static bool take(filelock* l, int op, std::string* why);

  std::vector<entry> all_;
  std::vector<filelock> locks_;
};

}  // namespace platform
