#include "platform/drives/hostdrive.h"

#include "platform/base/text.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace platform {

namespace {

constexpr uint64_t kReserve = 64 * 1024;  // bytes of a sparse image's space asked for at first
constexpr uint64_t kReserveMost = 1024 * 1024;  // and at most

std::string errtext(int e) { return std::strerror(e); }

bool sametime(const struct timespec& a, const struct timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

}  // namespace

hostdrive::hostdrive(registry* claims, std::string path, bool direct, place where)
    : claims_(claims), path_(std::move(path)), wantdirect_(direct), where_(where) {
  // Until the first measure a partition or a container's records are not
  // known: nothing is reachable.
  const bool known = where.how == place::kind::whole || where.how == place::kind::offset;
  map_ = linearmap(where.how == place::kind::offset ? where.offset : 0, known ? UINT64_MAX : 0,
                   "");
}

hostdrive::~hostdrive() { close(); }

std::vector<extent> hostdrive::claimed(uint64_t size) const { return within(map_->held(), size); }

medium hostdrive::mediumnow() const {
  medium m;
  m.size = obj_.size;
  m.kind = obj_.id.block ? "device" : "image";
  return m;
}

void hostdrive::close() {
  if (claim_) claims_->withdraw(claim_.get());
  claim_.reset();
  if (backfd_ >= 0) ::close(backfd_);
  backfd_ = -1;
  backalign_ = 1;
  if (obj_.fd < 0) return;
  // A written descriptor is synced before it goes, so that a later flush,
  // which syncs only the descriptor it then holds, loses nothing.
  if (dirty_) {
    if (::fdatasync(obj_.fd) != 0)
      pending_ = "fdatasync: " + errtext(errno);
    else
      dirty_ = false;
  }
  ::close(obj_.fd);
  obj_.fd = -1;
  obj_.writable = false;
}

bool hostdrive::open(bool writable, std::string* why) {
  hostobject h;
  if (!openhost(path_, writable, wantdirect_, &h, why)) return false;
  if (!notbusy(h, why) || !notreplaced(h, why) || !unshared(h, why)) {
    ::close(h.fd);
    return false;
  }
  // The new descriptor's claim comes before the old one goes, so that the
  // lock of the file passes from one to the other and is never let go.
  if (!take(h, why)) {
    ::close(h.fd);
    return false;
  }
  if (writable) readyforwrites();
  if (buffers(why)) return true;
  close();
  return false;
}

// A block device that another program uses may change while it is read.
bool hostdrive::notbusy(const hostobject& h, std::string* why) const {
  return h.writable || !h.id.block || allowbusy_ || claims_->notbusy(path_, h.fd, why);
}

// The first write must land on what was measured, not on another image
// that has taken its place in the meantime.
bool hostdrive::notreplaced(const hostobject& h, std::string* why) const {
  if (!h.writable || !measured_ || sameobject(h.id, seen_)) return true;
  *why = "was replaced since it was measured; not written";
  return false;
}

// Nor on the bytes of another drive, by whatever name this path now reaches
// them. A drive that is read is checked at its measure, once its volume has
// been found.
bool hostdrive::unshared(const hostobject& h, std::string* why) const {
  return !h.writable || claims_->unshared(claim_.get(), h.fd, true, claimed(h.size), path_, why);
}

bool hostdrive::take(const hostobject& h, std::string* why) {
  auto next = std::make_unique<claim>(claim{h.fd, h.writable, claimed(h.size), name()});
  if (!claims_->enrol(next.get(), why)) return false;
  close();
  claim_ = std::move(next);
  obj_ = h;
  if (!h.writable) seen_ = h.id;
  return true;
}

void hostdrive::readyforwrites() {
  if (!obj_.direct) openreadbacks();
  if (!obj_.id.block) takelimits();
}

// Once an image file is written, its reads are read-backs of what was just
// written. They go to the medium, on a descriptor for direct reads of the
// very file opened for writing, there before anything is written. A file
// system that takes no direct I/O keeps its files in the page cache, which
// is then what is read, and where the kernel's read-ahead would only bring
// in the sectors beyond them.
void hostdrive::openreadbacks() {
  ::posix_fadvise(obj_.fd, 0, 0, POSIX_FADV_RANDOM);
  backfd_ = directreopen(obj_.fd);
  backalign_ = backfd_ >= 0 ? dioalign(backfd_, false, obj_.size) : 1;
}

// What the writes to an image will be judged by: the file-size limit as it
// is now, and whether the image has all the space it will need (no holes).
void hostdrive::takelimits() {
  struct rlimit rl;
  fsizelimit_ = ::getrlimit(RLIMIT_FSIZE, &rl) == 0 && rl.rlim_cur != RLIM_INFINITY
                    ? uint64_t(rl.rlim_cur)
                    : UINT64_MAX;
  nofallocate_ = obj_.allocated >= obj_.size;
  reservedlo_ = reservedhi_ = reservestep_ = 0;
}

// Every buffer a transfer needs is there before the first write.
bool hostdrive::buffers(std::string* why) {
  if (!obj_.direct && backfd_ < 0) return true;
  const uint32_t align = std::max(obj_.align, backalign_);
  const size_t room = reserve_ + 2 * size_t(align);
  if (bounce_.room(room, align)) return true;
  *why = fmt("no memory for a bounce buffer of %llu bytes", room);
  return false;
}

bool hostdrive::measure(geometry* g, std::string* why) {
  measured_ = false;
  if (!open(false, why)) return false;
  measured_ = true;
  medium m = mediumnow();
  m.read = [this](uint64_t at, uint8_t* buf, size_t n, std::string* err) {
    return transfer(false, at, buf, n, err);
  };
  bool ok = locate(where_, m, &map_, g, why);
  claim_->ranges = claimed(obj_.size);
  if (ok) ok = claims_->unshared(claim_.get(), obj_.fd, false, claim_->ranges, path_, why);
  struct stat st;
  watching_ = ok && ::fstat(obj_.fd, &st) == 0;
  if (watching_) {
    watchsize_ = obj_.size;
    watchmtime_ = st.st_mtim;
    watchctime_ = st.st_ctim;
  }
  return ok;
}

bool hostdrive::unchanged(std::string* why) {
  if (!watching_ || obj_.fd < 0) return true;
  watching_ = false;
  struct stat st;
  uint64_t size = 0;
  if (::fstat(obj_.fd, &st) != 0) return true;
  if (obj_.id.block) {
    if (::ioctl(obj_.fd, BLKGETSIZE64, &size) != 0) return true;
  } else {
    size = uint64_t(st.st_size);
  }
  // Times that another drive of ours moves by writing the same file tell
  // nothing; its size still does.
  const bool times = !obj_.id.block && !claims_->writtenbyanother(claim_.get(), obj_.fd);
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
  if (!obj_.writable &&
      ((obj_.fd >= 0 && !ranges(sector, count, secsize, true, why)) || !open(true, why)))
    return false;
  watching_ = false;
  if (!ranges(sector, count, secsize, true, why)) return false;
  if (obj_.id.block) return true;
  for (const span& s : spans_)
    if (!withinlimit(s, why) || !space(s, why)) return false;
  return true;
}

bool hostdrive::withinlimit(const span& s, std::string* why) const {
  if (s.at + s.length <= fsizelimit_) return true;
  *why = errtext(EFBIG) + " (the file-size limit is " + num(fsizelimit_) + " bytes)";
  return false;
}

// Space that a sparse image has yet to get: the file system says now
// whether it can give it. A window is asked for at a time, within the bytes
// the drive claims (another volume of the file may lie beside them), so
// that a run of small writes costs one call: 64 KB, and twice the last one,
// up to 1 MB, while the writes go on where it ended (what a window takes
// beyond the end of a run is then at most about what the run wrote).
bool hostdrive::space(const span& s, std::string* why) {
  const uint64_t at = s.at, n = s.length;
  if (nofallocate_ || (at >= reservedlo_ && at + n <= reservedhi_)) return true;
  const bool onward = reservedhi_ != 0 && at >= reservedlo_ && at <= reservedhi_;
  reservestep_ = onward ? std::min(2 * reservestep_, kReserveMost) : kReserve;
  uint64_t end = at + n;
  for (const extent& e : claim_->ranges)
    if (at >= e.offset && at - e.offset < e.length) end = e.offset + e.length;
  const uint64_t hi = std::max(at + n, std::min(at + reservestep_, end));
  if (::fallocate(obj_.fd, FALLOC_FL_KEEP_SIZE, off_t(at), off_t(hi - at)) == 0) {
    if (!onward) reservedlo_ = at;
    reservedhi_ = hi;
  } else if (errno == ENOSPC || errno == EDQUOT) {
    // The window may ask for more than this write needs.
    if (hi == at + n || ::fallocate(obj_.fd, FALLOC_FL_KEEP_SIZE, off_t(at), off_t(n)) != 0) {
      *why = errtext(errno);
      return false;
    }
  } else {
    nofallocate_ = true;
  }
  return true;
}

bool hostdrive::ranges(uint32_t sector, uint32_t count, uint16_t secsize, bool write,
                       std::string* why) {
  return map_->spans(sector, count, secsize, write, mediumnow(), &spans_, why);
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
  if (obj_.fd < 0 && !open(false, why)) return false;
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
  if (!obj_.id.block && ::fstat(obj_.fd, &st) == 0 && uint64_t(st.st_size) < hi) {
    *why = "past the end of the image as it is now (" + num(uint64_t(st.st_size)) +
           " bytes; it had " + num(obj_.size) + " when it was opened for writing)";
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
  if (obj_.fd < 0) return true;
  // An image cut short under the copy has lost what was written beyond its
  // new end, whether or not the sync succeeds.
  struct stat st;
  if (obj_.writable && !obj_.id.block && ::fstat(obj_.fd, &st) == 0 &&
      uint64_t(st.st_size) < obj_.size) {
    const uint64_t was = obj_.size;
    obj_.size = uint64_t(st.st_size);
    dirty_ = false;
    *why = "the image was cut from " + num(was) + " to " + num(obj_.size) +
           " bytes while it was written: what lay beyond is lost";
    return false;
  }
  if (!dirty_) return true;
  dirty_ = false;
  if (::fdatasync(obj_.fd) != 0) {
    *why = "fdatasync: " + errtext(errno);
    return false;
  }
  return true;
}

bool hostdrive::transfer(bool write, uint64_t at, uint8_t* buf, size_t n, std::string* why) {
  int err = 0;
  if (!write && backfd_ >= 0) {
    if (alignedmove(backfd_, false, backalign_, at, buf, n, &bounce_, why, &err)) return true;
    // A file system that opens for direct I/O and then refuses it keeps
    // its files in the page cache: that is read from then on.
    if (err != EINVAL) return false;
    ::close(backfd_);
    backfd_ = -1;
    why->clear();
  }
  if (!obj_.direct) return buffered(write, at, buf, n, why);
  const uint64_t end = (at + n + obj_.align - 1) / obj_.align * obj_.align;
  if (write && end > obj_.size) return lastblock(at, buf, n, why);
  return alignedmove(obj_.fd, write, obj_.align, at, buf, n, &bounce_, why, &err);
}

bool hostdrive::buffered(bool write, uint64_t at, uint8_t* buf, size_t n, std::string* why) {
  int err;
  const size_t got = moveall(obj_.fd, write, buf, n, at, &err);
  if (got == n) {
    // What was written starts on its way to the disk now, while the program
    // goes on, so that the sync at the disk reset has less left to wait for.
    // Only the sync makes it durable and reports a failure of its writeback.
    if (write) ::sync_file_range(obj_.fd, off_t(at), off_t(n), SYNC_FILE_RANGE_WRITE);
    return true;
  }
  if (!write && err == EIO && exactread(obj_.fd, obj_.size, at, buf, n)) return true;
  *why = err ? errtext(err) : shortfall(write, got, n);
  return false;
}

// The image ends inside an alignment block: a direct write of that block
// would make the file longer. This write goes through the page cache and is
// synced before it counts as done.
bool hostdrive::lastblock(uint64_t at, uint8_t* buf, size_t n, std::string* why) {
  const int fl = ::fcntl(obj_.fd, F_GETFL);
  if (fl < 0 || ::fcntl(obj_.fd, F_SETFL, fl & ~O_DIRECT) != 0) {
    *why = "fcntl: " + errtext(errno);
    return false;
  }
  bool ok = buffered(true, at, buf, n, why);
  if (ok && ::fdatasync(obj_.fd) != 0) {
    *why = "fdatasync: " + errtext(errno);
    ok = false;
  }
  ::fcntl(obj_.fd, F_SETFL, fl);
  return ok;
}

}  // namespace platform
