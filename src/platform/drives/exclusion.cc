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

// Ranges of a device as the object under it holds them: cut at the
// device's size limit (0 for none) and moved on by its offset there.
void through(uint64_t limit, uint64_t offset, std::vector<extent>* ranges) {
  std::vector<extent> out;
  for (extent e : *ranges) {
    if (limit != 0) e.length = e.offset >= limit ? 0 : std::min(e.length, limit - e.offset);
    if (e.length == 0) continue;
    out.push_back({e.offset + offset, e.length});
  }
  *ranges = std::move(out);
}

// The disk of partition d, and where the partition starts on it and how
// long it is, in bytes. False when d is no partition.
bool partitionof(dev_t d, dev_t* disk, uint64_t* start, uint64_t* size) {
  const std::string sys = "/sys/dev/block/" + majmin(d);
  struct stat st;
  if (::stat((sys + "/partition").c_str(), &st) != 0 || !readnum(sys + "/start", start) ||
      !readnum(sys + "/size", size))
    return false;
  char* real = ::realpath(sys.c_str(), nullptr);
  std::string parent;
  bool found = false;
  if (real) {
    found = readattr(std::string(real) + "/../dev", &parent);
    std::free(real);
  }
  unsigned maj = 0, min = 0;
  if (!found || std::sscanf(parent.c_str(), "%u:%u", &maj, &min) != 2) return false;
  *disk = makedev(maj, min);
  *start *= 512;
  *size *= 512;
  return true;
}

// The whole disk of block device d: its own, or its partition's.
dev_t diskof(dev_t d) {
  dev_t disk;
  uint64_t start, size;
  return partitionof(d, &disk, &start, &size) ? disk : d;
}

// Follows block device d (fd its descriptor, or -1) to what holds its bytes.
bool followdev(dev_t d, int fd, std::vector<extent> ranges, backing* b, std::string* why) {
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
        through(info.lo_sizelimit, info.lo_offset, &ranges);
        std::string file;
        readattr(sys + "/loop/backing_file", &file);
        b->chain += " -> " + (file.empty() ? std::string("its backing file") : quoted(file));
        if (info.lo_rdevice != 0) {
          d = loopdev(info.lo_rdevice);
          fd = -1;
          continue;
        }
        *b = {false, uint64_t(loopdev(info.lo_device)), info.lo_inode, std::move(ranges), b->chain};
        return true;
      }
      std::string file;
      if (readattr(sys + "/loop/backing_file", &file) && !file.empty()) {
        readnum(sys + "/loop/offset", &offset);
        readnum(sys + "/loop/sizelimit", &limit);
        through(limit, offset, &ranges);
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
        *b = {false, uint64_t(st.st_dev), uint64_t(st.st_ino), std::move(ranges), b->chain};
        return true;
      }
      // An unbound loop device holds no bytes of anything.
    }
    dev_t disk;
    uint64_t start = 0, size = 0;
    if (partitionof(d, &disk, &start, &size)) {
      // A partition: its bytes are its disk's from its start.
      through(size, start, &ranges);
      d = disk;
      fd = -1;
      b->chain += " -> disk " + majmin(disk);
      continue;
    }
    *b = {true, uint64_t(d), 0, std::move(ranges), b->chain};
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
  // Both lists ascend: the range that ends first can share nothing further.
  size_t i = 0, j = 0;
  while (i < a.ranges.size() && j < b.ranges.size()) {
    const extent &x = a.ranges[i], &y = b.ranges[j];
    const uint64_t from = std::max(x.offset, y.offset);
    const uint64_t to = std::min(x.offset + x.length, y.offset + y.length);
    if (from < to) return {from, to - from};
    if (x.offset + x.length <= y.offset + y.length)
      ++i;
    else
      ++j;
  }
  return {};
}

bool sameobject(const hostid& a, const hostid& b) {
  if (a.block != b.block) return false;
  return a.block ? a.rdev == b.rdev : a.dev == b.dev && a.ino == b.ino;
}

bool follow(int fd, const std::string& path, const std::vector<extent>& ranges, backing* b,
            std::string* why) {
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    *why = std::string("fstat: ") + std::strerror(errno);
    return false;
  }
  *b = backing();
  b->chain = quoted(path);
  if (S_ISREG(st.st_mode)) {
    *b = {false, uint64_t(st.st_dev), uint64_t(st.st_ino), ranges, b->chain};
    return true;
  }
  if (S_ISBLK(st.st_mode)) return followdev(st.st_rdev, fd, ranges, b, why);
  *why = "neither an image file nor a block device";
  return false;
}

bool mappedspan(const std::string& path, const place& where, bool located, backing* b) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0 || (!S_ISREG(st.st_mode) && !S_ISBLK(st.st_mode)))
    return false;
  hostobject h;
  h.fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (h.fd < 0) return false;
  h.id.block = S_ISBLK(st.st_mode);
  h.size = uint64_t(st.st_size);
  if (h.id.block && ::ioctl(h.fd, BLKGETSIZE64, &h.size) != 0) h.size = 0;
  // The drive reaches everything from its offset on, or the whole medium,
  // until its volume is found.
  const uint64_t from = where.how == place::kind::offset ? where.offset : 0;
  std::vector<extent> ranges;
  if (h.size > from) ranges.push_back({from, h.size - from});
  std::string why;
  if (located) {
    std::unique_ptr<volumemap> map;
    geometry g;
    locate(where, hostmedium(h), &map, &g, &why);
    ranges = within(map->held(), h.size);
  }
  const bool ok = follow(h.fd, path, ranges, b, &why);
  ::close(h.fd);
  return ok;
}

bool findoverlap(const std::vector<std::string>& paths, const std::vector<place>& places,
                 overlap* found) {
  const size_t n = paths.size();
  std::vector<backing> b(n);
  std::vector<char> known(n, 0), located(n, 0);
  auto locate = [&](size_t k) {
    if (!located[k]) known[k] = mappedspan(paths[k], places[k], true, &b[k]);
    located[k] = 1;
  };
  for (size_t i = 0; i < n; ++i) {
    if (paths[i].empty()) continue;
    known[i] = mappedspan(paths[i], places[i], false, &b[i]);
    for (size_t j = 0; known[i] && j < i; ++j) {
      if (!known[j] || shared(b[j], b[i]).length == 0) continue;
      locate(i);
      locate(j);
      const extent both = known[i] && known[j] ? shared(b[j], b[i]) : extent{};
      if (both.length == 0) continue;
      *found = {j, i, both, b[j].chain, b[i].chain};
      return true;
    }
  }
  return false;
}

registry::~registry() {
  for (const filelock& l : locks_) ::close(l.fd);
}

registry::filelock* registry::lockof(uint64_t dev, uint64_t ino) {
  for (filelock& l : locks_)
    if (l.dev == dev && l.ino == ino) return &l;
  return nullptr;
}

// Takes lock op on l's descriptor, waiting a second for a program that
// holds one a moment. A lock that changes kind is let go before the new
// one is looked at, so one that cannot be had is taken back as it was.
bool registry::take(filelock* l, int op, std::string* why) {
  for (int tries = 0; tries < 50; ++tries) {
    if (::flock(l->fd, op | LOCK_NB) == 0) {
      l->held = op;
      return true;
    }
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) return true;  // nothing here takes locks
    if (l->held != 0 && ::flock(l->fd, l->held | LOCK_NB) != 0) l->held = 0;
    ::usleep(20000);
  }
  *why = op == LOCK_EX ? "is locked by another program that uses it; not written"
                       : "is locked for writing by another program; not read";
  return false;
}

bool registry::enrol(const claim* c, std::string* why) {
  struct stat st;
  if (::fstat(c->fd, &st) != 0) {
    *why = std::string("fstat: ") + std::strerror(errno);
    return false;
  }
  const uint64_t dev = uint64_t(st.st_dev), ino = uint64_t(st.st_ino);
  filelock* l = lockof(dev, ino);
  if (!l) {
    // A descriptor of the registry's own, on the very file c opened.
    const int fd = ::open(("/proc/self/fd/" + num(c->fd)).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      *why = std::string("cannot open a descriptor for its lock: ") + std::strerror(errno);
      return false;
    }
    locks_.push_back({dev, ino, fd, 0});
    l = &locks_.back();
  }
  const int want = c->writable ? LOCK_EX : LOCK_SH;
  if (l->held != LOCK_EX && l->held != want && !take(l, want, why)) {
    if (l->held == 0 && std::none_of(all_.begin(), all_.end(), [&](const entry& e) {
          return e.dev == dev && e.ino == ino;
        })) {
      ::close(l->fd);
      locks_.erase(locks_.begin() + (l - locks_.data()));
    }
    return false;
  }
  all_.push_back({c, dev, ino});
  return true;
}

void registry::withdraw(const claim* c) {
  auto it = std::find_if(all_.begin(), all_.end(), [c](const entry& e) { return e.c == c; });
  if (it == all_.end()) return;
  const uint64_t dev = it->dev, ino = it->ino;
  all_.erase(it);
  filelock* l = lockof(dev, ino);
  bool others = false, writers = false;
  for (const entry& e : all_) {
    if (e.dev != dev || e.ino != ino) continue;
    others = true;
    writers = writers || e.c->writable;
  }
  if (!l) return;
  if (!others) {
    ::close(l->fd);
    locks_.erase(locks_.begin() + (l - locks_.data()));
  } else if (l->held == LOCK_EX && !writers) {
    // Made shared in place: no other program can hold a lock in the way.
    l->held = ::flock(l->fd, LOCK_SH | LOCK_NB) == 0 ? LOCK_SH : 0;
  }
}

bool registry::unshared(const claim* mine, int fd, bool writable, const std::vector<extent>& ranges,
                        const std::string& path, std::string* why) const {
  backing b;
  if (!follow(fd, path, ranges, &b, why)) return false;
  for (const entry& e : all_) {
    const claim* c = e.c;
    if (c == mine || !(writable || c->writable)) continue;
    backing theirs;
    std::string ignored;
    if (!follow(c->fd, c->name, c->ranges, &theirs, &ignored)) continue;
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
  if (!follow(fd, "", {}, &b, &ignored)) return false;
  for (const entry& e : all_) {
    backing theirs;
    if (e.c == mine || !e.c->writable || !follow(e.c->fd, e.c->name, {}, &theirs, &ignored)) continue;
    if (theirs.block == b.block && theirs.dev == b.dev && theirs.ino == b.ino) return true;
  }
  return false;
}

bool registry::notbusy(const std::string& path, int fd, std::string* why) const {
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISBLK(st.st_mode)) return true;
  const dev_t rdev = st.st_rdev;
  // The exclusive hold of a descriptor of ours for writing (a pass before
  // this one wrote the device, or a partition of its disk) is no other
  // program's.
  for (const entry& e : all_) {
    struct stat theirs;
    if (e.c->writable && ::fstat(e.c->fd, &theirs) == 0 && S_ISBLK(theirs.st_mode) &&
        diskof(theirs.st_rdev) == diskof(rdev))
      return true;
  }
  int probe = ::open(path.c_str(), O_RDONLY | O_EXCL | O_CLOEXEC);
  if (probe >= 0) {
    ::close(probe);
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

}  // namespace platform
