#include "platform/hostdrive.h"

#include "platform/text.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace platform {

namespace {

constexpr uint32_t kDefaultAlign = 4096;
constexpr size_t kBounceAlign = 4096;

std::string errtext(int e) { return std::strerror(e); }

// Moves n bytes at offset at, retrying interrupted and partial calls. Returns
// the bytes moved; a shortfall without an error is the end of the medium.
// *err is the errno of the call that failed, 0 when none did.
ssize_t moveall(int fd, bool write, uint8_t* buf, size_t n, uint64_t at, int* err) {
  size_t done = 0;
  *err = 0;
  while (done < n) {
    ssize_t r = write ? ::pwrite(fd, buf + done, n - done, off_t(at + done))
                      : ::pread(fd, buf + done, n - done, off_t(at + done));
    if (r < 0) {
      if (errno == EINTR) continue;
      *err = errno;
      break;
    }
    if (r == 0) break;
    done += size_t(r);
  }
  return ssize_t(done);
}

// The direct-I/O alignment of a file whose file system does not tell it
// (FUSE, older kernels): 512 bytes when a direct read of one 512-byte block
// off a 4096-byte boundary works, else a whole page. Moving whole pages for
// 512-byte sectors would read and rewrite neighbours the program never
// addressed, and let a bad neighbour fail a good sector.
uint32_t probealign(int fd, uint64_t size) {
  constexpr uint32_t kSmall = 512;
  if (size < kDefaultAlign + kSmall) return kDefaultAlign;
  void* p = std::aligned_alloc(kBounceAlign, kBounceAlign);
  if (!p) return kDefaultAlign;
  ssize_t r;
  do {
    r = ::pread(fd, static_cast<uint8_t*>(p) + kSmall, kSmall, off_t(kDefaultAlign + kSmall));
  } while (r < 0 && errno == EINTR);
  std::free(p);
  return r == ssize_t(kSmall) ? kSmall : kDefaultAlign;
}

std::string shortfall(bool write, size_t got, size_t wanted) {
  return write ? fmt("short write: wrote %llu bytes instead of %llu", got, wanted)
               : fmt("short read: got %llu bytes instead of %llu", got, wanted);
}

}  // namespace

void hostdrive::freer::operator()(uint8_t* p) const { std::free(p); }

hostdrive::hostdrive(std::string path, bool direct, place where)
    : path_(std::move(path)), wantdirect_(direct), where_(where) {
  // Until the first measure a partition or a container's records are not
  // known: nothing is reachable.
  const bool known = where.how == place::kind::whole || where.how == place::kind::offset;
  map_ = linearmap(where.how == place::kind::offset ? where.offset : 0, known ? UINT64_MAX : 0,
                   "");
}

hostdrive::~hostdrive() { close(); }

void hostdrive::close() {
  if (fd_ < 0) return;
  // A written descriptor is synced before it goes, so that a later flush,
  // which syncs only the descriptor it then holds, loses nothing.
  if (dirty_) {
    if (::fdatasync(fd_) != 0)
      pending_ = "fdatasync: " + errtext(errno);
    else
      dirty_ = false;
  }
  ::close(fd_);
  fd_ = -1;
  writable_ = false;
}

bool hostdrive::open(bool writable, std::string* why) {
  struct stat st;
  if (::stat(path_.c_str(), &st) != 0) {
    *why = "cannot open: " + errtext(errno);
    return false;
  }
  // Anything but a regular file or a block device is refused before it is
  // opened: opening a FIFO or a terminal could block or consume its data.
  if (S_ISDIR(st.st_mode)) {
    *why = "is a directory, not an image file or block device";
    return false;
  }
  if (!S_ISREG(st.st_mode) && !S_ISBLK(st.st_mode)) {
    *why = "neither an image file nor a block device";
    return false;
  }
  const bool block = S_ISBLK(st.st_mode);
  const bool direct = block || wantdirect_;
  int flags = (writable ? O_RDWR : O_RDONLY) | O_CLOEXEC | (direct ? O_DIRECT : 0);
  // An exclusive open of a block device fails while it is mounted or held
  // exclusively elsewhere; a plain open would write under a file system.
  if (writable && block) flags |= O_EXCL;
  int fd = ::open(path_.c_str(), flags);
  if (fd < 0) {
    int e = errno;
    const char* what = writable ? "cannot open for writing: " : "cannot open: ";
    if (writable && block && e == EBUSY)
      *why = std::string(what) + errtext(e) +
             " (the device is mounted or held open exclusively by another program)";
    else if (direct && e == EINVAL)
      *why = std::string(what) + errtext(e) + " (direct I/O is not supported here)";
    else
      *why = what + errtext(e);
    return false;
  }
  struct stat now;
  uint64_t size = 0;
  bool ok = ::fstat(fd, &now) == 0;
  if (!ok) {
    *why = "fstat: " + errtext(errno);
  } else if ((S_ISBLK(now.st_mode) != block) || (!block && !S_ISREG(now.st_mode))) {
    *why = "changed while it was being opened";
    ok = false;
  } else if (block) {
    if (::ioctl(fd, BLKGETSIZE64, &size) != 0) {
      *why = "cannot get the device size (BLKGETSIZE64): " + errtext(errno);
      ok = false;
    }
  } else {
    size = uint64_t(now.st_size);
  }
  // The first write must land on what was measured, not on another image
  // that has taken its place in the meantime.
  if (ok && writable && measured_ &&
      (block ? now.st_rdev != rdev_ : (now.st_dev != dev_ || now.st_ino != ino_))) {
    *why = "was replaced since it was measured; not written";
    ok = false;
  }
  uint32_t align = 1;
  if (ok && direct) {
    struct statx sx;
    std::memset(&sx, 0, sizeof sx);
    if (::statx(fd, "", AT_EMPTY_PATH, STATX_DIOALIGN, &sx) == 0 &&
        (sx.stx_mask & STATX_DIOALIGN) && sx.stx_dio_offset_align != 0) {
      align = std::max(sx.stx_dio_offset_align, sx.stx_dio_mem_align);
    } else if (int lbs = 0; block && ::ioctl(fd, BLKSSZGET, &lbs) == 0 && lbs > 0) {
      align = uint32_t(lbs);
    } else {
      align = block ? kDefaultAlign : probealign(fd, size);
    }
  }
  if (!ok) {
    ::close(fd);
    return false;
  }
  // Once an image file is written, its reads are read-backs of what was just
  // written, which the page cache holds: the kernel's read-ahead would only
  // bring in the sectors beyond them.
  if (writable && !direct) ::posix_fadvise(fd, 0, 0, POSIX_FADV_RANDOM);
  close();
  fd_ = fd;
  writable_ = writable;
  odirect_ = direct;
  block_ = block;
  size_ = size;
  align_ = align;
  if (!writable) {
    dev_ = now.st_dev;
    ino_ = now.st_ino;
    rdev_ = now.st_rdev;
  }
  return true;
}

bool hostdrive::measure(geometry* g, std::string* why) {
  measured_ = false;
  if (!open(false, why)) return false;
  measured_ = true;
  medium m;
  m.size = size_;
  m.kind = block_ ? "device" : "image";
  m.read = [this](uint64_t at, uint8_t* buf, size_t n, std::string* err) {
    return transfer(false, at, buf, n, err);
  };
  return locate(where_, m, &map_, g, why);
}

bool hostdrive::ranges(uint32_t sector, uint32_t count, uint16_t secsize, bool write,
                       std::string* why) {
  medium m;
  m.size = size_;
  m.kind = block_ ? "device" : "image";
  return map_->spans(sector, count, secsize, write, m, &spans_, why);
}

bool hostdrive::moveranges(bool write, uint8_t* buf, std::string* why) {
  for (const span& s : spans_) {
    if (!transfer(write, s.at, buf, s.length, why)) return false;
    buf += s.length;
  }
  return true;
}

bool hostdrive::read(uint32_t sector, uint32_t count, uint16_t secsize, uint8_t* buf,
                     std::string* why) {
  if (fd_ < 0 && !open(false, why)) return false;
  return ranges(sector, count, secsize, false, why) && moveranges(false, buf, why);
}

bool hostdrive::write(uint32_t sector, uint32_t count, uint16_t secsize, const uint8_t* buf,
                      std::string* why) {
  // A write that the volume does not own is refused before anything is
  // opened for writing, and checked again on what was opened.
  if (!writable_ &&
      ((fd_ >= 0 && !ranges(sector, count, secsize, true, why)) || !open(true, why)))
    return false;
  if (!ranges(sector, count, secsize, true, why)) return false;
  dirty_ = true;
  return moveranges(true, const_cast<uint8_t*>(buf), why);
}

bool hostdrive::flush(std::string* why) {
  if (!pending_.empty()) {
    *why = pending_;
    pending_.clear();
    return false;
  }
  if (!dirty_ || fd_ < 0) return true;
  dirty_ = false;
  if (::fdatasync(fd_) != 0) {
    *why = "fdatasync: " + errtext(errno);
    return false;
  }
  return true;
}

bool hostdrive::transfer(bool write, uint64_t at, uint8_t* buf, size_t n, std::string* why) {
  return odirect_ ? directrw(write, at, buf, n, why) : buffered(write, at, buf, n, why);
}

bool hostdrive::buffered(bool write, uint64_t at, uint8_t* buf, size_t n, std::string* why) {
  int err;
  size_t got = size_t(moveall(fd_, write, buf, n, at, &err));
  if (got == n) {
    // What was written starts on its way to the disk now, while the program
    // goes on, so that the sync at the disk reset has less left to wait for.
    // Only the sync makes it durable and reports a failure of its writeback.
    if (write) ::sync_file_range(fd_, off_t(at), off_t(n), SYNC_FILE_RANGE_WRITE);
    return true;
  }
  *why = err ? errtext(err) : shortfall(write, got, n);
  return false;
}

uint8_t* hostdrive::bounce(size_t n) {
  if (n > bouncesize_) {
    size_t size = (n + kBounceAlign - 1) / kBounceAlign * kBounceAlign;
    size_t align = std::max<size_t>(kBounceAlign, align_);
    bounce_.reset(static_cast<uint8_t*>(std::aligned_alloc(align, size)));
    bouncesize_ = bounce_ ? size : 0;
  }
  return bounce_.get();
}

// Direct I/O moves whole alignment blocks between the medium and an aligned
// bounce buffer; a write that covers only part of a block reads the block
// first.
bool hostdrive::directrw(bool write, uint64_t at, uint8_t* buf, size_t n, std::string* why) {
  const uint64_t lo = at / align_ * align_;
  const uint64_t hi = (at + n + align_ - 1) / align_ * align_;
  const size_t span = size_t(hi - lo);
  const size_t skip = size_t(at - lo);
  uint8_t* b = bounce(span);
  if (!b) {
    *why = fmt("no memory for a bounce buffer of %llu bytes", span);
    return false;
  }
  int err;
  if (!write) {
    size_t got = size_t(moveall(fd_, false, b, span, lo, &err));
    if (got < skip + n) {
      *why = err ? errtext(err) : shortfall(false, got > skip ? got - skip : 0, n);
      return false;
    }
    std::memcpy(buf, b + skip, n);
    return true;
  }
  if (hi > size_) {
    // The image ends inside an alignment block: a direct write of that block
    // would make the file longer. This transfer goes through the page cache
    // and is synced before it counts as done.
    int fl = ::fcntl(fd_, F_GETFL);
    if (fl < 0 || ::fcntl(fd_, F_SETFL, fl & ~O_DIRECT) != 0) {
      *why = "fcntl: " + errtext(errno);
      return false;
    }
    bool ok = buffered(true, at, buf, n, why);
    if (ok && ::fdatasync(fd_) != 0) {
      *why = "fdatasync: " + errtext(errno);
      ok = false;
    }
    ::fcntl(fd_, F_SETFL, fl);
    return ok;
  }
  if (skip != 0 && moveall(fd_, false, b, align_, lo, &err) != ssize_t(align_)) {
    *why = "reading the block around the first sector: " +
           (err ? errtext(err) : shortfall(false, 0, align_));
    return false;
  }
  if ((at + n) % align_ != 0 && (skip == 0 || span > align_) &&
      moveall(fd_, false, b + span - align_, align_, hi - align_, &err) != ssize_t(align_)) {
    *why = "reading the block around the last sector: " +
           (err ? errtext(err) : shortfall(false, 0, align_));
    return false;
  }
  std::memcpy(b + skip, buf, n);
  size_t put = size_t(moveall(fd_, true, b, span, lo, &err));
  if (put == span) return true;
  *why = err ? errtext(err) : shortfall(true, put > skip ? std::min(put - skip, n) : 0, n);
  return false;
}

}  // namespace platform
