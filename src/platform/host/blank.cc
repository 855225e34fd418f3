#include "platform/host/blank.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "platform/base/breaks.h"
#include "platform/base/byteorder.h"
#include "platform/base/statuses.h"
#include "platform/base/text.h"
#include "platform/drives/exclusion.h"
#include "platform/drives/hostio.h"
#include "platform/images/anex86.h"
#include "platform/images/d88.h"
#include "platform/images/fatvolume.h"
#include "platform/images/locate.h"
#include "platform/images/mbrpartition.h"
#include "platform/images/nfd.h"
#include "platform/images/nhd.h"
#include "platform/images/pc98.h"

namespace platform {

namespace {

// The blank goes out a window at a time, and a break is looked for between
// windows.
constexpr size_t kWindow = 1 << 20;

enum class holder { raw, fdi, d88, nfd, hdi, nhd };

struct container {
  const char* name;  // as --format takes it
  holder kind;
  const char* text;  // in the blank's line
};

constexpr container kContainers[] = {
    {"raw", holder::raw, "a raw image"},
    {"fdi", holder::fdi, "an Anex86 FDI image"},
    {"d88", holder::d88, "a D88 image"},
    {"nfd", holder::nfd, "an NFD image (revision 0)"},
    {"hdi", holder::hdi, "an Anex86 HDI image"},
    {"nhd", holder::nhd, "an NHD image"},
};

// The container that --format names, or PATH's extension as drive mapping
// knows the containers by (D88's five extensions, .fdi, .nfd, .hdi, .nhd, in
// either case); a raw image for any other.
const container& containerfor(const blankrequest& b) {
  std::string name = b.format;
  if (name.empty()) {
    const size_t slash = b.path.rfind('/'), dot = b.path.rfind('.');
    std::string ext = dot == std::string::npos || (slash != std::string::npos && dot < slash)
                          ? std::string()
                          : b.path.substr(dot + 1);
    for (char& c : ext) c = char(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    for (const char* d88 : {"d88", "d68", "d77", "d98", "88d"})
      if (ext == d88) ext = "d88";
    name = ext;
  }
  for (const container& c : kContainers)
    if (name == c.name) return c;
  return kContainers[0];
}

// 32 bits that no other blank is likely to have: a volume's serial, a disk's
// signature.
uint32_t fresh() {
  uint32_t v = 0;
  if (::getrandom(&v, sizeof v, GRND_NONBLOCK) == ssize_t(sizeof v)) return v;
  return uint32_t(std::time(nullptr)) ^ (uint32_t(::getpid()) << 16);
}

struct closer {
  int fd;
  ~closer() {
    if (fd >= 0) ::close(fd);
  }
};

// What the blank must fit.
struct source {
  blanksource fit;
  bool partitioned = false;
  diskpartition part;
};

// Measures the source of o.blank once, as a drive mapped to it is
// measured: a device that another program uses is refused unless
// --allow-busy, and a file that another program locks for writing; the
// volume is found where the mapping puts it, with its geometry, the track
// layout of its boot sector and the partition that holds it. False with
// why set.
bool measure(const hostoptions& o, source* s, std::string* why) {
  const place where = blankplace(o);
  const std::string& path = o.blank.likepath;
  hostobject h;
  if (!openhost(path, false, false, &h, why)) return false;
  const closer opened{h.fd};
  registry claims;
  const claim c{h.fd, false, {}, path + placetext(where)};
  if ((!o.allowbusy && !claims.notbusy(path, h.fd, why)) || !claims.enrol(&c, why)) return false;
  const medium m = hostmedium(h);
  std::unique_ptr<volumemap> map;
  geometry g;
  if (!locate(where, m, &map, &g, why, &s->part)) return false;
  std::vector<uint8_t> boot(g.secsize);
  std::vector<span> spans;
  bool read = map->spans(0, 1, g.secsize, false, m, &spans, why);
  size_t at = 0;
  for (const span& sp : spans) {
    read = read && m.read(sp.at, boot.data() + at, sp.length, why);
    at += sp.length;
  }
  if (!read) {
    *why = "cannot read the boot sector: " + *why;
    return false;
  }
  blanksource& f = s->fit;
  f.secsize = g.secsize;
  f.clusec = g.clusec;
  f.fatbits = g.fatbits;
  f.fatnum = g.fatnum;
  f.media = g.media;
  f.rootents = g.rootents;
  f.clusters = g.maxclu - 1u;
  f.totsec = g.totsec;
  f.spt = ld16(&boot[bpb::kSecPerTrk]);
  f.heads = ld16(&boot[bpb::kNumHeads]);
  f.hidden = ld32(&boot[bpb::kHiddSec]);
  s->partitioned = where.how == place::kind::partition;
  f.drive = s->partitioned ? 0x80 : 0x00;
  return true;
}

// The blank's track layout: the volume's own, enough whole cylinders.
trackshape shapeof(const newvolume& v) {
  trackshape t{v.secsize, v.spt, v.heads, 0};
  const uint64_t cyl = uint64_t(v.spt) * v.heads;
  if (cyl != 0) t.cylinders = uint32_t((v.totsec + cyl - 1) / cyl);
  return t;
}

// The disk of a partitioned source: one partition at the source's first
// sector with the volume in it, in a table of the source's kind, the HDI or
// NHD header's geometry the source's. Fills *says with the part of the
// line that tells it.
bool partitioneddisk(const source& s, const newvolume& v, holder kind, imagebytes* out,
                     trackshape* shape, std::string* says, std::string* why) {
  const disk& d = s.part.d;
  const uint64_t start = (s.part.e.offset - d.offset) / d.secsize;
  const uint64_t count = (uint64_t(v.totsec) * v.secsize + d.secsize - 1) / d.secsize;
  if (s.part.pc98) {
    const imagebytes volume = volumebytes(v);
    *shape = trackshape{uint16_t(d.secsize), uint16_t(d.sectors), uint16_t(d.heads), 0};
    const uint64_t cyl = uint64_t(d.heads) * d.sectors;
    const uint64_t last = (start + count + cyl - 1) / cyl - 1;
    if (last > 0xFFFF) {
      *why = "the partition would end at cylinder " + num(last) +
             ", beyond the 16-bit cylinders of a PC-98 partition table";
      return false;
    }
    shape->cylinders = uint32_t(last + 1);
    uint8_t entry[pc98::kEntrySize];
    std::memcpy(entry, s.part.entry, sizeof entry);
    st16(entry + pc98::kEndCyl, uint16_t(last));
    *out = pc98tabledisk(volume, entry, *shape);
    const uint8_t sid = entry[pc98::kSid];
    *says = ", in partition 1 of a disk with a PC-98 partition table (" + pc98::systemtext(sid) +
            ", cylinders " + num(ld16(entry + pc98::kStartCyl)) + " to " + num(last) + " of " +
            num(d.heads) + " heads and " + num(d.sectors) + " sectors a track)";
    return true;
  }
  if (start + count > UINT32_MAX) {
    *why = "the partition would end at sector " + num(start + count - 1) +
           ", beyond the 32-bit sectors of a master boot record";
    return false;
  }
  // The CHS fields by the disk's geometry where an image header or
  // --geometry gives it, else by the BPB's, else by the 255 heads and 63
  // sectors that partitioning tools take.
  uint16_t heads = 255, sectors = 63;
  if (d.heads != 0 && d.sectors != 0 && d.heads <= 255 && d.sectors <= 63)
    heads = uint16_t(d.heads), sectors = uint16_t(d.sectors);
  else if (v.heads != 0 && v.spt != 0 && v.heads <= 255 && v.spt <= 63)
    heads = v.heads, sectors = v.spt;
  *shape = trackshape{uint16_t(d.secsize), sectors, heads, 0};
  uint64_t disksectors = start + count;
  if (kind != holder::raw) {
    const uint64_t cyl = uint64_t(heads) * sectors;
    shape->cylinders = uint32_t((disksectors + cyl - 1) / cyl);
    disksectors = shape->cylinders * cyl;
  }
  // DOS counts the sectors before a partition of a master boot record in
  // the BPB, whatever the source's says.
  newvolume pv = v;
  pv.hidden = uint32_t(start * d.secsize / v.secsize);
  const imagebytes volume = volumebytes(pv);
  mbr::entry e;
  e.flag = s.part.entry[mbr::kFlag];
  e.type = s.part.entry[mbr::kType];
  e.start = uint32_t(start);
  e.count = uint32_t(count);
  *out = mbrdisk(volume, e, *shape, disksectors, fresh());
  *says = ", in partition 1 of a disk with a master boot record (" + mbr::typetext(e.type) +
          ", sectors " + num(start) + " to " + num(start + count - 1) + ")";
  return true;
}

// The blank in its container. Fills *says with the line's words after the
// volume's.
bool buildimage(const source& s, const newvolume& v, const container& c, imagebytes* out,
                std::string* says, std::string* why) {
  trackshape shape = shapeof(v);
  imagebytes inner;
  if (s.partitioned) {
    if (c.kind != holder::raw && c.kind != holder::hdi && c.kind != holder::nhd) {
      *why = std::string(c.text) + " holds a floppy's volume, not a partitioned disk: name the "
             "blank .hdi, .nhd or .img, or give --format hdi, nhd or raw";
      return false;
    }
    if (!partitioneddisk(s, v, c.kind, &inner, &shape, says, why)) return false;
  } else {
    inner = volumebytes(v);
    // A hard-disk image's header gives whole cylinders.
    if (c.kind == holder::hdi || c.kind == holder::nhd)
      inner.size = std::max(inner.size, uint64_t(shape.cylinders) * shape.heads * shape.sectors *
                                            shape.secsize);
  }
  *says += std::string(", in ") + c.text;
  switch (c.kind) {
    case holder::raw: *out = std::move(inner); return true;
    case holder::fdi: *out = anex86image(inner, fditype(shape), shape); return true;
    case holder::hdi: *out = anex86image(inner, anex86::kTypeHDI, shape); return true;
    case holder::nhd: *out = nhdimage(inner, shape); return true;
    case holder::d88: return d88image(inner, shape, out, why);
    case holder::nfd: return nfdimage(inner, shape, out, why);
  }
  return false;
}

// The blank while it is made, for a second break: that ends the process
// from the thread of the breaks while this thread may be held in a write or
// a flush, and its line first removes what there is (unlink and stat may be
// called anywhere), taking the names from here without allocating. The
// stage says what there is (nothing of the blank's, its unfinished file, that
// file being put in place, the blank); the thread that moves it on from a
// stage owns what that stage left.
enum : int { kNothing, kWriting, kPlacing, kMade, kTaken };
struct unfinished {
  std::atomic<int> stage{kNothing};
  char tmp[PATH_MAX] = {};   // the file being written
  char path[PATH_MAX] = {};  // the name it takes once whole
  dev_t dev = 0;             // the file being written, whatever its name
  ino_t ino = 0;
  std::string notmade, made;  // the line's words after the signal's name
};
unfinished underway;

// The line of a second break, once it has removed the unfinished file and
// any name that file has taken.
std::string secondbreak(int sig) {
  const int was = underway.stage.exchange(kTaken);
  if (was == kWriting || was == kPlacing) {
    ::unlink(underway.tmp);
    struct stat st;
    if (was == kPlacing && ::stat(underway.path, &st) == 0 && st.st_dev == underway.dev &&
        st.st_ino == underway.ino)
      ::unlink(underway.path);
  }
  return std::string("volclone: interrupted by ") + signame(sig) +
         (was == kMade ? underway.made : underway.notmade);
}

// Moves the blank to stage to; a second break that has taken it is ending
// the process, and this thread waits for its end.
void advance(int to) {
  int was = underway.stage.load();
  while (was != kTaken && !underway.stage.compare_exchange_weak(was, to)) {
  }
  if (was == kTaken) takebreak();
}

// Puts the written file tmp at path unless something is there: a rename
// that replaces nothing, or where the file system has none, a link.
bool putinplace(const std::string& tmp, const std::string& path, std::string* why) {
  if (::renameat2(AT_FDCWD, tmp.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) == 0)
    return true;
  if (errno == EINVAL || errno == ENOSYS) {
    if (::link(tmp.c_str(), path.c_str()) == 0) {
      ::unlink(tmp.c_str());
      return true;
    }
  }
  *why = errno == EEXIST ? "it appeared while the blank was written; it is left as it is"
                         : std::string("cannot put it in place: ") + std::strerror(errno);
  return false;
}

// Writes image into a new file beside path, makes it reach the medium, and
// puts it at path. Returns 0, or a status with error set to the line
// that says why; no file is left behind but a whole blank at path.
int writeblank(const std::string& path, const imagebytes& image, std::string* error) {
  const size_t slash = path.rfind('/');
  const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  const std::string named = "volclone: --blank " + quoted(path) + ": ";
  std::string tmp;
  int fd = -1;
  for (int tries = 0; fd < 0 && tries < 16; ++tries) {
    char suffix[16];
    std::snprintf(suffix, sizeof suffix, "%08x", unsigned(fresh()));
    tmp = dir + "/." + base + ".unfinished-" + suffix;
    fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) {
    *error = named + "cannot create a file in " + quoted(dir) + ": " + std::strerror(errno);
    return kStatusRefused;
  }
  const closer f{fd};
  struct stat st;
  if (tmp.size() < sizeof underway.tmp && ::fstat(fd, &st) == 0) {
    std::memcpy(underway.tmp, tmp.c_str(), tmp.size() + 1);
    std::memcpy(underway.path, path.c_str(), path.size() + 1);
    underway.dev = st.st_dev;
    underway.ino = st.st_ino;
    advance(kWriting);
  }
  auto fail = [&](int status, const std::string& line) {
    advance(kNothing);
    ::unlink(tmp.c_str());
    *error = line;
    return status;
  };
  auto interrupted = [&]() {
    takebreak();
    return fail(128 + breaksignal(), std::string("volclone: interrupted by ") +
                                         signame(breaksignal()) + underway.notmade);
  };
  std::vector<uint8_t> window(kWindow);
  std::string why;
  for (uint64_t at = 0; at < image.size; at += kWindow) {
    if (breaksignal() != 0) return interrupted();
    const size_t n = size_t(std::min<uint64_t>(kWindow, image.size - at));
    image.copy(at, window.data(), n);
    int err = 0;
    const size_t put = moveall(fd, true, window.data(), n, at, &err);
    if (put != n)
      return fail(kStatusFlushFailed, named + "cannot write it: " +
                                  (err ? std::strerror(err) : shortfall(true, put, n)) +
                                  " (at byte " + num(at) + " of " + num(image.size) +
                                  "); nothing was made");
  }
  if (::fdatasync(fd) != 0)
    return fail(kStatusFlushFailed, named + "cannot make it reach the medium (fdatasync): " +
                                std::strerror(errno) + "; nothing was made");
  if (breaksignal() != 0) return interrupted();
  advance(kPlacing);
  if (!putinplace(tmp, path, &why)) return fail(kStatusRefused, named + why);
  // The new name reaches the medium too.
  const closer d{::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
  if (d.fd >= 0 && ::fsync(d.fd) != 0 && errno != EINVAL) {
    const std::string e = std::strerror(errno);
    advance(kNothing);
    ::unlink(path.c_str());
    *error = named + "cannot make its name reach the medium (fsync of " + quoted(dir) + "): " + e +
             "; nothing was made";
    return kStatusFlushFailed;
  }
  advance(kMade);
  return 0;
}

// The line that says what was made: the volume, then says (its partition
// and container), then how to map and copy onto it where that takes more
// than a plain mapping.
std::string blankline(const newvolume& v, const floppyformat* format, const source& s,
                      const container& c, const std::string& says) {
  std::string line = format ? std::string(format->name) + " floppy"
                            : sizetext(uint64_t(v.totsec) * v.secsize) + " volume";
  line += ", " + num(v.secsize) + "-byte sectors, " + num(v.clusec) +
          (v.clusec == 1 ? " sector" : " sectors") + " a cluster, FAT" + num(v.fatbits) + says;
  const disk& d = s.part.d;
  if (s.partitioned && s.part.pc98 && c.kind == holder::raw)
    line += "; map it with --geometry L=" + num(d.heads) + "/" + num(d.sectors) +
            (d.secsize != 512 ? "/" + num(d.secsize) : std::string());
  // The program's count of the sectors up to the last cluster.
  const uint64_t firstdata = v.ressec + uint64_t(v.fatnum) * v.fatsec + v.rootents * 32u / v.secsize;
  if (firstdata + uint64_t(dataclusters(v)) * v.clusec > 65536) line += "; copies onto it take /L";
  return line + "\n";
}

}  // namespace

int makeblank(const hostoptions& o) {
  const blankrequest& b = o.blank;
  const std::string named = "volclone: --blank " + quoted(b.path) + ": ";
  auto refuse = [](int status, const std::string& line) {
    std::fprintf(stderr, "%s\n", line.c_str());
    return status;
  };
  if (b.path.find("@@") != std::string::npos)
    return refuse(kStatusRefused, named + "a blank is a new file; PATH@@WHERE names a volume in one "
                                    "that exists");
  struct stat st;
  if (::lstat(b.path.c_str(), &st) == 0)
    return refuse(kStatusRefused, named + "it exists; a blank is only ever made as a new file, and "
                                    "nothing was written");
  const container& c = containerfor(b);
  underway.notmade = "; no blank was made at " + quoted(b.path);
  underway.made = "; the blank was made at " + quoted(b.path);
  setbreakline(secondbreak);

  source s;
  std::string why;
  if (!measure(o, &s, &why))
    return refuse(kStatusUnmeasured, "volclone: --like " + quoted(b.like) + ": " + why);
  newvolume v;
  const floppyformat* format = nullptr;
  if (!fitblank(s.fit, b.bytes, &v, &format, &why))
    return refuse(kStatusRefused, (b.size.empty() ? "volclone: --like " + quoted(b.like)
                                            : "volclone: --size " + quoted(b.size)) +
                                ": " + why);
  v.serial = fresh();
  imagebytes image;
  std::string says;
  if (!buildimage(s, v, c, &image, &says, &why)) return refuse(kStatusRefused, named + why);

  std::string error;
  const int status = writeblank(b.path, image, &error);
  if (status != 0) return refuse(status, error);
  const std::string line = blankline(v, format, s, c, says);
  if (std::fputs(line.c_str(), stdout) < 0 || std::fflush(stdout) != 0 || std::ferror(stdout))
    return refuse(kStatusOutputLost, named + "made, but its line could not be written to standard output (" +
                               std::strerror(errno) + ")");
  return 0;
}

}  // namespace platform
