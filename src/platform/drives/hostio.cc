/*
 * Opens image files and block devices and moves bytes to and from their descriptors, within the
 * alignment that direct I/O demands. openhost checks the path, opens it and measures the
 * descriptor into a hostobject, from which hostmedium builds a read function. Transfers end in
 * moveall; direct ones go through alignedmove, which borrows a bouncebuffer when offset, length or
 * memory is not aligned. An opened descriptor belongs to the caller: openhost closes it only when
 * measuring fails, and hostmedium merely borrows it.
 */
#include "platform/drives/hostio.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/base/text.h"

namespace platform {

namespace {

// Assumed when neither statx, the device nor the probe yields an alignment.
constexpr uint32_t kDefaultAlign = 4096;
constexpr size_t kPage = 4096;

std::string errtext(int e) { return std::strerror(e); }

// The direct-I/O alignment of a file whose file system does not tell it
// (FUSE, older kernels): 512 bytes when a direct read of one 512-byte block
// off a 4096-byte boundary works, else a whole page. Moving whole pages for
// 512-byte sectors would read and rewrite neighbours the program never
// addressed, and let a bad neighbour fail a good sector.
uint32_t probealign(int fd, uint64_t size) {
  constexpr uint32_t kSmall = 512;
  // The probe reads bytes 4608 to 5119. A file shorter than 4608 bytes has nothing there, and one
  // that ends inside that range reads short, which falls back to 4096 as well.
  if (size < kDefaultAlign + kSmall) return kDefaultAlign;
  void* p = std::aligned_alloc(kPage, kPage);
  if (!p) return kDefaultAlign;
  ssize_t r;
  do {
    // File offset and memory address both lie 512 bytes off a page boundary, so a full read shows
    // that 512 is enough for either.
    r = ::pread(fd, static_cast<uint8_t*>(p) + kSmall, kSmall, off_t(kDefaultAlign + kSmall));
  } while (r < 0 && errno == EINTR);
  std::free(p);
  return r == ssize_t(kSmall) ? kSmall : kDefaultAlign;
}

std::string openfailure(bool writable, bool block, bool direct, int e) {
  const std::string what = writable ? "cannot open for writing: " : "cannot open: ";
  if (writable && block && e == EBUSY)
    return what + errtext(e) + " (the device is mounted or held open exclusively by another program)";
  if (direct && e == EINVAL) return what + errtext(e) + " (direct I/O is not supported here)";
  return what + errtext(e);
}

// What was opened as block (a block device or not), measured on its
// descriptor.
bool measureopened(bool block, hostobject* h, std::string* why) {
  struct stat st;
  if (::fstat(h->fd, &st) != 0) {
    *why = "fstat: " + errtext(errno);
    return false;
  }
  // openhost chose its flags from a stat of the path, and the name may lead to something else by
  // the time of the open, so a different kind is refused.
  if (S_ISBLK(st.st_mode) != block || (!block && !S_ISREG(st.st_mode))) {
    *why = "changed while it was being opened";
    return false;
  }
  h->id = idof(st);
  if (!block) {
    h->size = uint64_t(st.st_size);
    // st_blocks counts units of 512 bytes whatever the file system's block size; for a sparse file
    // the result is below size.
    h->allocated = uint64_t(st.st_blocks) * 512;
  } else if (::ioctl(h->fd, BLKGETSIZE64, &h->size) != 0) {
    *why = "cannot get the device size (BLKGETSIZE64): " + errtext(errno);
    return false;
  }
  // An alignment of 1 suits every offset, length and address.
  h->align = h->direct ? dioalign(h->fd, block, h->size) : 1;
  return true;
}

}  // namespace

// Hard links to one file agree in device and inode number; two nodes of one block device agree in
// st_rdev even where their inodes differ.
hostid idof(const struct stat& st) {
  return {S_ISBLK(st.st_mode), st.st_dev, st.st_ino, st.st_rdev};
}

bool openhost(const std::string& path, bool writable, bool direct, hostobject* h,
              std::string* why) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) {
    *why = "cannot open: " + errtext(errno);
    return false;
  }
  // Opening a FIFO or a terminal could block or consume its data.
  if (S_ISDIR(st.st_mode)) {
    *why = "is a directory, not an image file or block device";
    return false;
  }
  if (!S_ISREG(st.st_mode) && !S_ISBLK(st.st_mode)) {
    *why = "neither an image file nor a block device";
    return false;
  }
  // Filled locally, so that *h stays untouched on every failure.
  hostobject o;
  const bool block = S_ISBLK(st.st_mode);
  o.writable = writable;
  // A block device is opened for direct I/O even when the caller did not ask for it.
  o.direct = block || direct;
  // An exclusive open of a block device fails while it is mounted or held
  // exclusively elsewhere; a plain open would write under a file system.
  const int flags = (writable ? O_RDWR : O_RDONLY) | O_CLOEXEC | (o.direct ? O_DIRECT : 0) |
                    (writable && block ? O_EXCL : 0);
  o.fd = ::open(path.c_str(), flags);
  if (o.fd < 0) {
    *why = openfailure(writable, block, o.direct, errno);
    return false;
  }
  if (!measureopened(block, &o, why)) {
    ::close(o.fd);
    return false;
  }
  *h = o;
  return true;
}

uint32_t dioalign(int fd, bool block, uint64_t size) {
  struct statx sx;
  std::memset(&sx, 0, sizeof sx);
  // An older kernel leaves the mask bit unset. The larger of the two values serves offsets and
  // memory alike: 512 and 4 give 512.
  if (::statx(fd, "", AT_EMPTY_PATH, STATX_DIOALIGN, &sx) == 0 && (sx.stx_mask & STATX_DIOALIGN) &&
      sx.stx_dio_offset_align != 0)
    return std::max(sx.stx_dio_offset_align, sx.stx_dio_mem_align);
  if (int lbs = 0; block && ::ioctl(fd, BLKSSZGET, &lbs) == 0 && lbs > 0) return uint32_t(lbs);
  return block ? kDefaultAlign : probealign(fd, size);
}

// Going through /proc reaches the very file that fd holds, even if its path was renamed or
// replaced, and gives a separate open whose O_DIRECT leaves fd's own flags alone. The caller
// closes the result.
int directreopen(int fd) {
  return ::open(("/proc/self/fd/" + std::to_string(fd)).c_str(), O_RDONLY | O_DIRECT | O_CLOEXEC);
}

// Returns the bytes moved. Fewer than n with *err at 0 means the end of the medium; with *err set,
// an error after that many bytes.
size_t moveall(int fd, bool write, uint8_t* buf, size_t n, uint64_t at, int* err) {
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
    // Without this stop, a read at the end of the file would loop forever.
    if (r == 0) break;
    done += size_t(r);
  }
  return done;
}

std::string shortfall(bool write, size_t got, size_t wanted) {
  return write ? fmt("short write: wrote %llu bytes instead of %llu", got, wanted)
               : fmt("short read: got %llu bytes instead of %llu", got, wanted);
}

void bouncebuffer::freer::operator()(uint8_t* p) const { std::free(p); }

// Reuses the buffer while it is large and aligned enough; otherwise replaces it, without keeping
// its contents. Sizes round up to whole pages: 5000 bytes get 8192. After a failed allocation both
// fields are 0, so the next call tries again.
uint8_t* bouncebuffer::room(size_t n, uint32_t align) {
  const size_t want = std::max<size_t>(kPage, align);
  if (n > size_ || want > align_) {
    const size_t size = (std::max(n, size_) + kPage - 1) / kPage * kPage;
    p_.reset(static_cast<uint8_t*>(std::aligned_alloc(want, size)));
    size_ = p_ ? size : 0;
    align_ = p_ ? want : 0;
  }
  return p_.get();
}

bool alignedmove(int fd, bool write, uint32_t align, uint64_t at, uint8_t* buf, size_t n,
                 bouncebuffer* bounce, std::string* why, int* err) {
  *err = 0;
  if (at % align == 0 && n % align == 0 && reinterpret_cast<uintptr_t>(buf) % align == 0) {
    const size_t moved = moveall(fd, write, buf, n, at, err);
    if (moved == n) return true;
    *why = *err ? errtext(*err) : shortfall(write, moved, n);
    return false;
  }
  // Widen the range to whole blocks. With align 512, 768 bytes at 384 give lo 0, hi 1536, span
  // 1536 and skip 384.
  const uint64_t lo = at / align * align;
  const uint64_t hi = (at + n + align - 1) / align * align;
  const size_t span = size_t(hi - lo);
  const size_t skip = size_t(at - lo);
  uint8_t* b = bounce->room(span, align);
  if (!b) {
    *why = fmt("no memory for a bounce buffer of %llu bytes", span);
    return false;
  }
  if (!write) {
    // The medium may end inside the last block: its bytes are what counts.
    const size_t got = moveall(fd, false, b, span, lo, err);
    // In an image of 1000 bytes, 128 bytes at 768 read the block at 512 and get 488 bytes; 256 +
    // 128 = 384 of them are needed, so the read succeeds.
    if (got < skip + n) {
      *why = *err ? errtext(*err) : shortfall(false, got > skip ? got - skip : 0, n);
      return false;
    }
    std::memcpy(buf, b + skip, n);
    return true;
  }
  // Only blocks written in part are read first, to keep their other bytes; those between are
  // overwritten whole. Both reads precede the write, so a failed one leaves the medium unchanged.
  if (skip != 0 && moveall(fd, false, b, align, lo, err) != align) {
    *why = "reading the block around the first sector: " +
           (*err ? errtext(*err) : shortfall(false, 0, align));
    return false;
  }
  // When the range starts and ends inside one block, the read above has already fetched it.
  if ((at + n) % align != 0 && (skip == 0 || span > align) &&
      moveall(fd, false, b + span - align, align, hi - align, err) != align) {
    *why = "reading the block around the last sector: " +
           (*err ? errtext(*err) : shortfall(false, 0, align));
    return false;
  }
  std::memcpy(b + skip, buf, n);
  const size_t put = moveall(fd, true, b, span, lo, err);
  // Count only the caller's bytes, not the neighbours: with skip 384 and n 768, 512 bytes put are
  // reported as 128.
  if (put == span) return true;
  *why = *err ? errtext(*err) : shortfall(true, put > skip ? std::min(put - skip, n) : 0, n);
  return false;
}

medium hostmedium(const hostobject& h) {
  medium m;
  m.size = h.size;
  m.kind = h.id.block ? "device" : "image";
  const int fd = h.fd;
  if (h.direct) {
    const uint32_t align = h.align;
    // Copies of the lambda share this one buffer without a lock, so they must not read at the same
    // time.
    auto bounce = std::make_shared<bouncebuffer>();
    m.read = [fd, align, bounce](uint64_t at, uint8_t* buf, size_t n, std::string* why) {
      int err;
      return alignedmove(fd, false, align, at, buf, n, bounce.get(), why, &err);
    };
    return m;
  }
  m.read = [fd](uint64_t at, uint8_t* buf, size_t n, std::string* why) {
    int err;
    const size_t got = moveall(fd, false, buf, n, at, &err);
    if (got == n) return true;
    *why = err ? errtext(err) : shortfall(false, got, n);
    return false;
  };
  return m;
}

// Reads through a fresh direct descriptor, so that the bytes come from storage rather than the
// page cache. False covers every failure, a refused direct open included; size only helps to find
// the alignment.
bool exactread(int fd, uint64_t size, uint64_t at, uint8_t* buf, size_t n) {
  const int dfd = directreopen(fd);
  if (dfd < 0) return false;
  bouncebuffer bounce;
  std::string ignored;
  int err;
  const bool ok = alignedmove(dfd, false, dioalign(dfd, false, size), at, buf, n, &bounce, &ignored, &err);
  ::close(dfd);
  return ok;
}

}  // namespace platform
