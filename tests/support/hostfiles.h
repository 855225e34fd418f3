// What the host shows of the files this process opens, for tests of drives
// over image files: the flags of the descriptors held on a file, the opens
// of a file as the kernel reports them, and the direct-I/O alignment that a
// file's file system demands.
#pragma once

#include <fcntl.h>

#include <cstdint>
#include <string>
#include <vector>

namespace testing_support {

// The status flags among mask of every descriptor of this process open on
// the file at path, in descriptor order, as /proc/self/fdinfo shows them;
// empty when none is.
std::vector<int> heldflags(const std::string& path, int mask = O_ACCMODE | O_DIRECT);

// Counts the opens of the file at path from the watch's creation on, and
// the closes of descriptors that were open for writing, through inotify.
// The kernel merges an event into the one before it when they are alike and
// unread: two opens count as two when the file was read, written or closed
// between them (as a drive reads after each open, or closes what it held).
class openwatch {
 public:
  explicit openwatch(const std::string& path);
  ~openwatch();
  openwatch(const openwatch&) = delete;
  openwatch& operator=(const openwatch&) = delete;

  // False when inotify could not watch the file; take then counts nothing.
  bool ok() const { return fd_ >= 0; }

  struct counts {
    int opens = 0;           // opens, of any kind
    int writableclosed = 0;  // closes of descriptors open for writing
  };
  // What happened since the watch began or the last take.
  counts take();

 private:
  int fd_ = -1;
};

// The smallest power of two up to 4096 whose multiples a direct read of the
// file at path may start at and move; 0 when the file cannot be read with
// direct I/O at all.
uint32_t directalign(const std::string& path);

}  // namespace testing_support
