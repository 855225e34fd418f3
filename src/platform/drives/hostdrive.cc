#include "platform/drives/hostdrive.h"

#include "platform/base/text.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/sysmacros.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

namespace platform {

namespace {

constexpr uint32_t kDefaultAlign = 4096;
constexpr size_t kBounceAlign = 4096;
constexpr uint64_t kReserve = 64 * 1024;  // bytes of a sparse image's space asked for at first
constexpr uint64_t kReserveMost = 1024 * 1024;  // and at most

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

// How device d is mounted: 0 not at all, 1 read-only, 2 read-write (with
// the mount point in *on).
int mountstate(dev_t d, std::string* on) {
  std::ifstream in("/proc/self/mountinfo");
  const std::string want = std::to_string(major(d)) + ":" + std::to_string(minor(d));
  int state = 0;
  for (std::string line; std::getline(in, line);) {
    // id parent major:minor root mount-point options ...
    std::string f[6];
    size_t at = 0;
    for (std::string& x : f) {
      size_t sp = line.find(' ', at);
      x = line.substr(at, sp == std::string::npos ? std::string::npos : sp - at);
      at = sp == std::string::npos ? line.size() : sp + 1;
    }
    if (f[2] != want) continue;
    if (f[5].rfind("rw", 0) == 0) {
      *on = f[4];
      return 2;
    }
    state = 1;
  }
  return state;
}

bool sametime(const struct timespec& a, const struct timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// The offset and length alignment of direct I/O on fd.
uint32_t dioalign(int fd, bool block, uint64_t size) {
  struct statx sx;
  std::memset(&sx, 0, sizeof sx);
  if (::statx(fd, "", AT_EMPTY_PATH, STATX_DIOALIGN, &sx) == 0 && (sx.stx_mask & STATX_DIOALIGN) &&
      sx.stx_dio_offset_align != 0)
    return std::max(sx.stx_dio_offset_align, sx.stx_dio_mem_align);
  if (int lbs = 0; block && ::ioctl(fd, BLKSSZGET, &lbs) == 0 && lbs > 0) return uint32_t(lbs);
  return block ? kDefaultAlign : probealign(fd, size);
}

// The page cache reads whole pages, so one bad sector fails the read of
// every sector that shares its page. A read that failed so is made again
// with direct I/O on as few bytes around its own as the file allows (on a
// descriptor of its own, which takes no lock). True when that read them.
bool exactread(int fd, uint64_t size, uint64_t at, uint8_t* buf, size_t n) {
  const int dfd = ::open(("/proc/self/fd/" + std::to_string(fd)).c_str(),
                         O_RDONLY | O_DIRECT | O_CLOEXEC);
  if (dfd < 0) return false;
  const uint32_t align = dioalign(dfd, false, size);
  const uint64_t lo = at / align * align, hi = (at + n + align - 1) / align * align;
  const size_t span = size_t(hi - lo), skip = size_t(at - lo);
  const size_t room = (span + kBounceAlign - 1) / kBounceAlign * kBounceAlign;
  uint8_t* b = static_cast<uint8_t*>(std::aligned_alloc(std::max<size_t>(kBounceAlign, align), room));
  int err = 0;
  const bool ok = b && size_t(moveall(dfd, false, b, span, lo, &err)) >= skip + n;
  if (ok) std::memcpy(buf, b + skip, n);
  std::free(b);
  ::close(dfd);
  return ok;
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
  claim_.name = name();
  enrol(&claim_);
}

hostdrive::~hostdrive() {
  close();
  withdraw(&claim_);
}

extent hostdrive::claimed(uint64_t size) const {
  extent e;
  // A sector map's records lie across the file, with the container's own
  // records between them: the whole medium is claimed.
  if (!map_->linear(&e)) return {0, size};
  if (e.offset >= size) return {e.offset, 0};
  return {e.offset, std::min(e.length, size - e.offset)};
}

// Another program that uses the device exclusively (a mounted file system,
// a partitioning tool) may change it while it is read.
bool hostdrive::notbusy(dev_t rdev, std::string* why) const {
  int fd = ::open(path_.c_str(), O_RDONLY | O_EXCL | O_CLOEXEC);
  if (fd >= 0) {
    ::close(fd);
    return true;
  }
  if (errno != EBUSY) return true;  // the open that follows says what is wrong
  // Held by a read-only mount alone, nothing writes it.
  std::string on;
  const int state = mountstate(rdev, &on);
  if (state == 1) return true;
  *why = (state == 2 ? "is mounted read-write on " + quoted(on)
                     : std::string("is held open exclusively by another program")) +
         ", so it may change while it is read; --allow-busy reads it all the same";
  return false;
}

// A shared lock on a drive that is read, an exclusive one on a drive that is
// written, as the tools of the field take them on images and devices; a
// program that holds one a moment (a device manager probing) is waited for
// a second.
bool hostdrive::lock(int fd, bool writable, std::string* why) {
  const int op = (writable ? LOCK_EX : LOCK_SH) | LOCK_NB;
  for (int tries = 0; tries < 50; ++tries) {
    if (::flock(fd, op) == 0) return true;
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) return true;  // nothing here takes locks
    ::usleep(20000);
  }
  *why = writable ? "is locked by another program that uses it; not written"
                  : "is locked for writing by another program; not read";
  return false;
}

int hostdrive::directreader() const {
  return ::open(("/proc/self/fd/" + std::to_string(fd_)).c_str(), O_RDONLY | O_DIRECT | O_CLOEXEC);
}

void hostdrive::close() {
  claim_.fd = -1;
  claim_.writable = false;
  if (backfd_ >= 0) ::close(backfd_);
  backfd_ = -1;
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
  // The exclusive hold that this drive's own descriptor for writing has (a
  // pass before this one wrote it) is no other program's.
  const bool ours = fd_ >= 0 && block_ && writable_ && rdev_ == st.st_rdev;
  if (!writable && block && !allowbusy_ && !ours && !notbusy(st.st_rdev, why)) return false;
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
  // Nor on the bytes of another drive, by whatever name this path now
  // reaches them.
  if (ok && writable) {
    const extent c = claimed(size);
    ok = unshared(&claim_, fd, true, c.offset, c.length, path_, why);
  }
  const uint32_t align = ok && direct ? dioalign(fd, block, size) : 1;
  if (!ok) {
    ::close(fd);
    return false;
  }
  // Once an image file is written, its reads are read-backs of what was just
  // written; where they come from the page cache (a file system without
  // direct I/O), the kernel's read-ahead would only bring in the sectors
  // beyond them.
  if (writable && !direct) ::posix_fadvise(fd, 0, 0, POSIX_FADV_RANDOM);
  close();
  if (!lock(fd, writable, why)) {
    ::close(fd);
    return false;
  }
  fd_ = fd;
  writable_ = writable;
  odirect_ = direct;
  block_ = block;
  size_ = size;
  align_ = align;
  // The reads of a written image go to the medium, on a descriptor for
  // direct reads of the very file opened for writing, there before anything
  // is written. A file system that takes no direct I/O keeps its files in
  // the page cache, which is then what is read.
  if (writable && !direct) {
    backfd_ = directreader();
    backalign_ = backfd_ >= 0 ? dioalign(backfd_, false, size) : 1;
  }
  if (!writable) {
    dev_ = now.st_dev;
    ino_ = now.st_ino;
    rdev_ = now.st_rdev;
  }
  claim_.fd = fd;
  claim_.writable = writable;
  const extent c = claimed(size);
  claim_.offset = c.offset;
  claim_.length = c.length;
  if (writable && !block) {
    struct rlimit rl;
    fsizelimit_ = ::getrlimit(RLIMIT_FSIZE, &rl) == 0 && rl.rlim_cur != RLIM_INFINITY
                      ? uint64_t(rl.rlim_cur)
                      : UINT64_MAX;
    // An image with no holes has all the space it will need.
    nofallocate_ = uint64_t(now.st_blocks) * 512 >= uint64_t(now.st_size);
    reservedlo_ = reservedhi_ = reservestep_ = 0;
  }
  // Every buffer a transfer needs is there before the first write.
  const size_t room = reserve_ + 2 * size_t(std::max(align, backalign_));
  if ((direct || backfd_ >= 0) && !bounce(room)) {
    *why = fmt("no memory for a bounce buffer of %llu bytes", room);
    close();
    return false;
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
  bool ok = locate(where_, m, &map_, g, why);
  const extent c = claimed(size_);
  claim_.offset = c.offset;
  claim_.length = c.length;
  if (ok) ok = unshared(&claim_, fd_, false, c.offset, c.length, path_, why);
  struct stat st;
  watching_ = ok && ::fstat(fd_, &st) == 0;
  if (watching_) {
    watchsize_ = size_;
    watchmtime_ = st.st_mtim;
    watchctime_ = st.st_ctim;
  }
  return ok;
}

bool hostdrive::unchanged(std::string* why) {
  if (!watching_ || fd_ < 0) return true;
  watching_ = false;
  struct stat st;
  uint64_t size = 0;
  if (::fstat(fd_, &st) != 0) return true;
  if (block_) {
    if (::ioctl(fd_, BLKGETSIZE64, &size) != 0) return true;
  } else {
    size = uint64_t(st.st_size);
  }
  // Times that another drive of ours moves by writing the same file tell
  // nothing; its size still does.
  const bool times = !block_ && !writtenbyanother(&claim_, fd_);
  const bool same = size == watchsize_ && (!times || (sametime(st.st_mtim, watchmtime_) &&
                                                      sametime(st.st_ctim, watchctime_)));
  if (same) return true;
  *why = "changed while it was read (its " +
         std::string(size != watchsize_ ? "size" : "modification or change time") +
         " moved since it was measured): the copy may not match it";
  return false;
}

bool hostdrive::check(uint32_t sector, uint32_t count, uint16_t secsize, std::string* why) {
  // A write that the volume does not own is refused before anything is
  // opened for writing, and checked again on what was opened.
  if (!writable_ &&
      ((fd_ >= 0 && !ranges(sector, count, secsize, true, why)) || !open(true, why)))
    return false;
  watching_ = false;
  if (!ranges(sector, count, secsize, true, why)) return false;
  if (block_) return true;
  for (const span& s : spans_) {
    const uint64_t at = s.at, n = s.length;
    if (at + n > fsizelimit_) {
      *why = errtext(EFBIG) + " (the file-size limit is " + num(fsizelimit_) + " bytes)";
      return false;
    }
    // Space that a sparse image has yet to get: the file system says now
    // whether it can give it. A window is asked for at a time, within the
    // image, so that a run of small writes costs one call: 64 KB, and twice
    // the last one, up to 1 MB, while the writes go on where it ended (what
    // a window takes beyond the end of a run is then at most about what the
    // run wrote).
    if (nofallocate_ || (at >= reservedlo_ && at + n <= reservedhi_)) continue;
    const bool onward = reservedhi_ != 0 && at >= reservedlo_ && at <= reservedhi_;
    reservestep_ = onward ? std::min(2 * reservestep_, kReserveMost) : kReserve;
    const uint64_t hi = std::max(at + n, std::min(at + reservestep_, size_));
    if (::fallocate(fd_, FALLOC_FL_KEEP_SIZE, off_t(at), off_t(hi - at)) == 0) {
      if (!onward) reservedlo_ = at;
      reservedhi_ = hi;
    } else if (errno == ENOSPC || errno == EDQUOT) {
      // The window may ask for more than this write needs.
      if (hi == at + n || ::fallocate(fd_, FALLOC_FL_KEEP_SIZE, off_t(at), off_t(n)) != 0) {
        *why = errtext(errno);
        return false;
      }
    } else {
      nofallocate_ = true;
    }
  }
  return true;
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
  if (!check(sector, count, secsize, why)) return false;
  // An image that another program cut short since it was opened: a write
  // beyond its end now would make it longer again, with a hole before.
  uint64_t hi = 0;
  for (const span& s : spans_) hi = std::max(hi, s.at + s.length);
  struct stat st;
  if (!block_ && ::fstat(fd_, &st) == 0 && uint64_t(st.st_size) < hi) {
    *why = "past the end of the image as it is now (" + num(uint64_t(st.st_size)) +
           " bytes; it had " + num(size_) + " when it was opened for writing)";
    return false;
  }
  dirty_ = true;
  return moveranges(true, const_cast<uint8_t*>(buf), why);
}

bool hostdrive::flush(std::string* why) {
  if (!pending_.empty()) {
    *why = pending_;
    pending_.clear();
    return false;
  }
  if (fd_ < 0) return true;
  // An image cut short under the copy has lost what was written beyond its
  // new end, whether or not the sync succeeds.
  struct stat st;
  if (writable_ && !block_ && ::fstat(fd_, &st) == 0 && uint64_t(st.st_size) < size_) {
    const uint64_t was = size_;
    size_ = uint64_t(st.st_size);
    dirty_ = false;
    *why = "the image was cut from " + num(was) + " to " + num(size_) +
           " bytes while it was written: what lay beyond is lost";
    return false;
  }
  if (!dirty_) return true;
  dirty_ = false;
  if (::fdatasync(fd_) != 0) {
    *why = "fdatasync: " + errtext(errno);
    return false;
  }
  return true;
}

bool hostdrive::transfer(bool write, uint64_t at, uint8_t* buf, size_t n, std::string* why) {
  if (!write && backfd_ >= 0) {
    int err = 0;
    if (directread(backfd_, backalign_, at, buf, n, why, &err)) return true;
    // A file system that opens for direct I/O and then refuses it keeps
    // its files in the page cache: that is read from then on.
    if (err != EINVAL) return false;
    ::close(backfd_);
    backfd_ = -1;
    why->clear();
  }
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
  if (!write && err == EIO && exactread(fd_, size_, at, buf, n)) return true;
  *why = err ? errtext(err) : shortfall(write, got, n);
  return false;
}

uint8_t* hostdrive::bounce(size_t n) {
  if (n > bouncesize_) {
    size_t size = (n + kBounceAlign - 1) / kBounceAlign * kBounceAlign;
    size_t align = std::max<size_t>(kBounceAlign, std::max(align_, backalign_));
    bounce_.reset(static_cast<uint8_t*>(std::aligned_alloc(align, size)));
    bouncesize_ = bounce_ ? size : 0;
  }
  return bounce_.get();
}

// Direct I/O moves whole alignment blocks between the medium and an aligned
// bounce buffer. A transfer whose memory, offset and length are aligned
// already (the read-ahead and gathering layer hands over such blocks) needs
// no bounce.
bool hostdrive::directread(int fd, uint32_t align, uint64_t at, uint8_t* buf, size_t n,
                           std::string* why, int* code) {
  int ignored;
  int& err = code ? *code : ignored;
  if (at % align == 0 && n % align == 0 && reinterpret_cast<uintptr_t>(buf) % align == 0) {
    const size_t got = size_t(moveall(fd, false, buf, n, at, &err));
    if (got == n) return true;
    *why = err ? errtext(err) : shortfall(false, got, n);
    return false;
  }
  const uint64_t lo = at / align * align;
  const uint64_t hi = (at + n + align - 1) / align * align;
  const size_t span = size_t(hi - lo);
  const size_t skip = size_t(at - lo);
  uint8_t* b = bounce(span);
  if (!b) {
    *why = fmt("no memory for a bounce buffer of %llu bytes", span);
    return false;
  }
  const size_t got = size_t(moveall(fd, false, b, span, lo, &err));
  if (got < skip + n) {
    *why = err ? errtext(err) : shortfall(false, got > skip ? got - skip : 0, n);
    return false;
  }
  std::memcpy(buf, b + skip, n);
  return true;
}

// A write that covers only part of a block reads the block first.
bool hostdrive::directrw(bool write, uint64_t at, uint8_t* buf, size_t n, std::string* why) {
  if (!write) return directread(fd_, align_, at, buf, n, why);
  if (at % align_ == 0 && n % align_ == 0 && reinterpret_cast<uintptr_t>(buf) % align_ == 0) {
    int err;
    const size_t moved = size_t(moveall(fd_, true, buf, n, at, &err));
    if (moved == n) return true;
    *why = err ? errtext(err) : shortfall(true, moved, n);
    return false;
  }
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
