#include "platform/drives/exclusion.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <linux/loop.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <vector>

#include "platform/base/text.h"

namespace platform {

namespace {

constexpr int kMaxDepth = 8;  // loop over partition over loop ...: enough for any real stack

std::string majmin(dev_t d) { return num(major(d)) + ":" + num(minor(d)); }

// The first line of a sysfs attribute, without its newline.
bool readattr(const std::string& path, std::string* out) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char buf[4096];
  ssize_t n;
  do {
    n = ::read(fd, buf, sizeof buf - 1);
  } while (n < 0 && errno == EINTR);
  ::close(fd);
  if (n < 0) return false;
  out->assign(buf, size_t(n));
  while (!out->empty() && (out->back() == '\n' || out->back() == ' ')) out->pop_back();
  return true;
}

bool readnum(const std::string& path, uint64_t* v) {
  std::string s;
  if (!readattr(path, &s) || s.empty()) return false;
  char* end = nullptr;
  errno = 0;
  unsigned long long x = std::strtoull(s.c_str(), &end, 10);
  if (errno != 0 || *end != '\0') return false;
  *v = x;
  return true;
}

// The kernel's encoding of a device number in struct loop_info64.
dev_t loopdev(uint64_t x) {
  return makedev(unsigned((x >> 8) & 0xfff), unsigned((x & 0xff) | ((x >> 12) & 0xfff00)));
}

// The bytes [at, at + length) of a range that a limit of limit bytes (0 for
// none) cuts short.
void clamp(uint64_t limit, uint64_t at, uint64_t* length) {
  if (limit == 0) return;
  *length = at >= limit ? 0 : std::min(*length, limit - at);
}

// Follows block device d (fd its descriptor, or -1) to what holds its bytes.
bool followdev(dev_t d, int fd, uint64_t at, uint64_t length, backing* b, std::string* why) {
  for (int depth = 0; depth < kMaxDepth; ++depth) {
    const std::string sys = "/sys/dev/block/" + majmin(d);
    struct stat st;
    const bool loop = ::stat((sys + "/loop").c_str(), &st) == 0;
    if (loop) {
      // A bound loop device: its bytes are its backing object's from its
      // offset, as far as its size limit goes.
      uint64_t offset = 0, limit = 0;
      struct loop_info64 info;
      std::memset(&info, 0, sizeof info);
      if (fd >= 0 && ::ioctl(fd, LOOP_GET_STATUS64, &info) == 0) {
        offset = info.lo_offset;
        limit = info.lo_sizelimit;
        clamp(limit, at, &length);
        at += offset;
        std::string file;
        readattr(sys + "/loop/backing_file", &file);
        b->chain += " -> " + (file.empty() ? std::string("its backing file") : quoted(file));
        if (info.lo_rdevice != 0) {
          d = loopdev(info.lo_rdevice);
          fd = -1;
          continue;
        }
        *b = {false, uint64_t(loopdev(info.lo_device)), info.lo_inode, at, length, b->chain};
        return true;
      }
      std::string file;
      if (readattr(sys + "/loop/backing_file", &file) && !file.empty()) {
        readnum(sys + "/loop/offset", &offset);
        readnum(sys + "/loop/sizelimit", &limit);
        clamp(limit, at, &length);
        at += offset;
        b->chain += " -> " + quoted(file);
        if (::stat(file.c_str(), &st) != 0) {
          *why = "cannot follow loop device " + majmin(d) + " to its backing file " + quoted(file) + ": " +
                 std::strerror(errno);
          return false;
        }
        if (S_ISBLK(st.st_mode)) {
          d = st.st_rdev;
          fd = -1;
          continue;
        }
        *b = {false, uint64_t(st.st_dev), uint64_t(st.st_ino), at, length, b->chain};
        return true;
      }
      // An unbound loop device holds no bytes of anything.
    }
    uint64_t start = 0, size = 0;
    if (::stat((sys + "/partition").c_str(), &st) == 0 && readnum(sys + "/start", &start) &&
        readnum(sys + "/size", &size)) {
      // A partition: its bytes are its disk's from its start.
      char* real = ::realpath(sys.c_str(), nullptr);
      std::string parent;
      bool found = false;
      if (real) {
        found = readattr(std::string(real) + "/../dev", &parent);
        std::free(real);
      }
      unsigned maj = 0, min = 0;
      if (found && std::sscanf(parent.c_str(), "%u:%u", &maj, &min) == 2) {
        clamp(size * 512, at, &length);
        at += start * 512;
        d = makedev(maj, min);
        fd = -1;
        b->chain += " -> disk " + parent;
        continue;
      }
    }
    *b = {true, uint64_t(d), 0, at, length, b->chain};
    return true;
  }
  *why = "block devices stacked too deep to follow";
  return false;
}

// How device d is mounted: 0 not at all, 1 read-only, 2 read-write (with
// the mount point in *on).
int mountstate(dev_t d, std::string* on) {
  std::ifstream in("/proc/self/mountinfo");
  const std::string want = majmin(d);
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

}  // namespace

extent shared(const backing& a, const backing& b) {
  if (a.block != b.block || a.dev != b.dev || a.ino != b.ino) return {};
  const uint64_t from = std::max(a.offset, b.offset);
  const uint64_t to = std::min(a.offset + a.length, b.offset + b.length);
  return from < to ? extent{from, to - from} : extent{};
}

bool sameobject(const hostid& a, const hostid& b) {
  if (a.block != b.block) return false;
  return a.block ? a.rdev == b.rdev : a.dev == b.dev && a.ino == b.ino;
}

bool follow(int fd, const std::string& path, uint64_t at, uint64_t length, backing* b,
            std::string* why) {
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    *why = std::string("fstat: ") + std::strerror(errno);
    return false;
  }
  *b = backing();
  b->chain = quoted(path);
  if (S_ISREG(st.st_mode)) {
    *b = {false, uint64_t(st.st_dev), uint64_t(st.st_ino), at, length, b->chain};
    return true;
  }
  if (S_ISBLK(st.st_mode)) return followdev(st.st_rdev, fd, at, length, b, why);
  *why = "neither an image file nor a block device";
  return false;
}

bool mappedspan(const std::string& path, const place& where, backing* b) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0 || (!S_ISREG(st.st_mode) && !S_ISBLK(st.st_mode)))
    return false;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  uint64_t size = uint64_t(st.st_size);
  if (S_ISBLK(st.st_mode) && ::ioctl(fd, BLKGETSIZE64, &size) != 0) size = 0;
  // Only a partition needs reading: elsewhere the place itself gives the
  // range, and a drive's medium is not read before the program asks. A
  // volume kept record by record (a D88 disk) claims the whole file.
  extent e;
  std::string why;
  if (where.how == place::kind::partition) {
    medium m;
    m.size = size;
    m.kind = S_ISBLK(st.st_mode) ? "device" : "image";
    m.read = [fd](uint64_t at, uint8_t* buf, size_t n, std::string* err) {
      int e;
      const size_t got = moveall(fd, false, buf, n, at, &e);
      if (got == n) return true;
      *err = e ? std::strerror(e) : shortfall(false, got, n);
      return false;
    };
    std::unique_ptr<volumemap> map;
    geometry g;
    locate(where, m, &map, &g, &why);
    if (map && !map->linear(&e))
      e = {0, size};
    else if (map)
      e.length = e.offset < size ? std::min(e.length, size - e.offset) : 0;
  } else {
    // The drive reaches everything from its offset on, whether or not a
    // volume is there yet.
    const uint64_t from = where.how == place::kind::offset ? where.offset : 0;
    e = {from, size > from ? size - from : 0};
  }
  const bool ok = follow(fd, path, e.offset, e.length, b, &why);
  ::close(fd);
  return ok;
}

void registry::enrol(const claim* c) { all_.push_back(c); }

void registry::withdraw(const claim* c) { all_.erase(std::remove(all_.begin(), all_.end(), c), all_.end()); }

bool registry::unshared(const claim* mine, int fd, bool writable, uint64_t at, uint64_t length,
                        const std::string& path, std::string* why) const {
  backing b;
  if (!follow(fd, path, at, length, &b, why)) return false;
  for (const claim* c : all_) {
    if (c == mine || !(writable || c->writable)) continue;
    backing theirs;
    std::string ignored;
    if (!follow(c->fd, c->name, c->offset, c->length, &theirs, &ignored)) continue;
    const extent both = shared(b, theirs);
    if (both.length == 0) continue;
    *why = "its bytes are those of another mapped drive (" + quoted(c->name) + "), on " + theirs.chain +
           " from byte " + num(both.offset) + "; refused before anything was " +
           (writable ? "written" : "read");
    return false;
  }
  return true;
}

bool registry::writtenbyanother(const claim* mine, int fd) const {
  backing b;
  std::string ignored;
  if (!follow(fd, "", 0, 0, &b, &ignored)) return false;
  for (const claim* c : all_) {
    backing theirs;
    if (c == mine || !c->writable || !follow(c->fd, c->name, 0, 0, &theirs, &ignored)) continue;
    if (theirs.block == b.block && theirs.dev == b.dev && theirs.ino == b.ino) return true;
  }
  return false;
}

bool registry::notbusy(const std::string& path, dev_t rdev, std::string* why) const {
  // The exclusive hold of a descriptor of ours for writing (a pass before
  // this one wrote the device) is no other program's.
  for (const claim* c : all_) {
    struct stat st;
    if (c->writable && ::fstat(c->fd, &st) == 0 && S_ISBLK(st.st_mode) && st.st_rdev == rdev)
      return true;
  }
  int fd = ::open(path.c_str(), O_RDONLY | O_EXCL | O_CLOEXEC);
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

bool registry::lock(int fd, bool writable, std::string* why) const {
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

}  // namespace platform
