#include "platform/images/locate.h"

#include <algorithm>

#include "platform/base/text.h"
#include "platform/images/anex86.h"
#include "platform/images/d88.h"
#include "platform/images/harddisk.h"
#include "platform/images/hints.h"
#include "platform/images/nfd.h"

namespace platform {

namespace {

constexpr size_t kSector = 512;

using volume = std::unique_ptr<volumemap>;

// One search for a volume: what every probe is given, and what the probes
// see on the way for those after them and for the hints.
struct search {
  const place& p;
  const medium& m;
  uint8_t head[kSector];  // sector 0, unless the mapping names an offset after it
  size_t headgot;
  seen saw;
  diskpartition part;  // the partition that the mapping names, once found
};

// The volume in bytes e of the medium, named label when a transfer runs past
// them; outside a partition, only as many of them as its BPB gives. Its boot
// sector is read at e.offset (the sector 0 already read when that is 0).
// When it holds no BPB: refused with context before the reason, or, where
// an image header may stand instead (sector 0 of the file mapped whole or at
// @@0), no with the reason kept for the probes after it.
found volumeat(search* s, extent e, const std::string& label, const std::string& context,
               volume* map, geometry* g, std::string* why) {
  *map = linearmap(e.offset, e.length, label);
  uint8_t boot[kSector];
  size_t got = 0;
  const uint8_t* bs = s->head;
  if (e.offset == 0) {
    got = std::min<size_t>(s->headgot, size_t(std::min<uint64_t>(e.length, kSector)));
  } else {
    std::string err;
    if (!readupto(s->m, e.offset, e.offset + e.length, boot, kSector, &got, &err)) {
      *why = context + "cannot read the boot sector: " + err;
      return found::refused;
    }
    bs = boot;
  }
  if (parsebpb(bs, got, g, why)) {
    // A volume that its boot sector alone places ends where its BPB says:
    // the bytes after it are no part of it, and may be another volume's.
    const uint64_t bytes = uint64_t(g->totsec) * g->secsize;
    if (s->p.how != place::kind::partition && bytes < e.length)
      *map = linearmap(e.offset, bytes, "the volume");
    return found::yes;
  }
  if (e.offset != 0 || s->p.how == place::kind::partition) {
    *why = context + *why;
    return found::refused;
  }
  s->saw.reason = *why;
  return found::no;
}

// An NFD image, mapped record by record.
found nfdprobe(search* s, volume* map, geometry* g, std::string* why) {
  return nfdvolume(s->p, s->m, s->head, s->headgot, map, g, why);
}

// A D88 image, or the disk of one that the mapping names, mapped record by
// record.
found d88probe(search* s, volume* map, geometry* g, std::string* why) {
  return d88volume(s->p, s->m, s->head, s->headgot, map, g, why);
}

// A volume from sector 0 of the whole file, or from the mapping's offset.
found offsetprobe(search* s, volume* map, geometry* g, std::string* why) {
  const place& p = s->p;
  const medium& m = s->m;
  if (p.how == place::kind::whole) return volumeat(s, {0, m.size}, "", "", map, g, why);
  if (p.offset >= m.size) {
    *map = linearmap(p.offset, 0, "");
    *why = "offset " + num(p.offset) + " is past the end of the " + m.kind + " (" +
           num(m.size) + " bytes)";
    return found::refused;
  }
  const std::string context = p.offset != 0 ? "at offset " + num(p.offset) + ": " : "";
  return volumeat(s, {p.offset, m.size - p.offset}, "", context, map, g, why);
}

// A volume in the partition that the mapping names, of the disk's PC-98
// table or its master boot record. A floppy image has no partitions.
found partitionprobe(search* s, volume* map, geometry* g, std::string* why) {
  if (floppyimage(s->m, s->head, s->headgot)) {
    s->saw.floppy = true;
    return found::no;
  }
  if (!findpartition(s->p, s->m, s->head, s->headgot, &s->part, &s->saw.partwhy))
    return found::no;
  const std::string n = num(s->p.partition);
  return volumeat(s, s->part.e, "partition " + n, "partition " + n + ": ", map, g, why);
}

// An Anex86 FDI image: the volume after its header. At @@0 the volume is
// only seen, for the hints.
found fdiprobe(search* s, volume* map, geometry* g, std::string*) {
  seen& saw = s->saw;
  geometry fg;
  saw.fdi = fdivolume(s->m, s->head, s->headgot, &saw.fdie, &fg, &saw.fdiwhy);
  if (saw.fdi != found::yes || s->p.how != place::kind::whole) return found::no;
  *map = linearmap(saw.fdie.offset, saw.fdie.length, "");
  *g = fg;
  return found::yes;
}

// An HDI or NHD image that holds one volume from its disk's first sector,
// with no partition table. At @@0 the disk is only seen, for the hints.
found diskimageprobe(search* s, volume* map, geometry* g, std::string*) {
  seen& saw = s->saw;
  saw.hd = finddisk(s->p, s->m, s->head, s->headgot, &saw.d, &saw.hdwhy);
  if (saw.hd != found::yes || !*saw.d.name || s->p.how != place::kind::whole) return found::no;
  uint8_t boot[kSector];
  size_t got = 0;
  geometry dg;
  std::string ignored;
  if (!readupto(s->m, saw.d.offset, saw.d.offset + saw.d.length, boot, kSector, &got,
                &ignored) ||
      !parsebpb(boot, got, &dg, &ignored))
    return found::no;
  *map = linearmap(saw.d.offset, saw.d.length, "");
  *g = dg;
  return found::yes;
}

// The places a probe looks at: the whole file, a disk of a D88 file, the
// offset 0, any other offset, a partition.
enum : unsigned { kWhole = 1, kDisk = 2, kZero = 4, kOffset = 8, kPartition = 16 };

unsigned placebit(const place& p) {
  switch (p.how) {
    case place::kind::whole: return kWhole;
    case place::kind::disk: return kDisk;
    case place::kind::offset: return p.offset == 0 ? kZero : kOffset;
    case place::kind::partition: return kPartition;
  }
  return 0;
}

struct probe {
  unsigned places;
  found (*look)(search* s, volume* map, geometry* g, std::string* why);
};

// The probes in the order they are tried at a place. The first that finds
// the volume ends the search, and so does the first that refuses it; when
// none does, the hints say why from what the probes saw.
constexpr probe kProbes[] = {
    {kWhole | kDisk, nfdprobe},
    {kWhole | kDisk, d88probe},
    {kWhole | kZero | kOffset, offsetprobe},
    {kPartition, partitionprobe},
    {kWhole | kZero, fdiprobe},
    {kWhole | kZero, diskimageprobe},
};

}  // namespace

bool locate(const place& p, const medium& m, volume* map, geometry* g, std::string* why,
            diskpartition* part) {
  *map = linearmap(0, 0, "");
  search s{p, m, {}, 0, {}, {}};
  // Sector 0 is read only when the volume may start there or the partition
  // table is wanted: nothing before an explicit offset is touched.
  std::string err;
  const bool wanthead = p.how != place::kind::offset || p.offset == 0;
  if (wanthead && !readupto(m, 0, m.size, s.head, kSector, &s.headgot, &err)) {
    *why = (p.how == place::kind::partition ? "cannot read the master boot record: "
                                             : "cannot read the boot sector: ") +
           err;
    return false;
  }
  const unsigned at = placebit(p);
  for (const probe& pr : kProbes) {
    if ((pr.places & at) == 0) continue;
    const found f = pr.look(&s, map, g, why);
    if (f == found::yes && part) *part = s.part;
    if (f != found::no) return f == found::yes;
  }
  *why = nothingfound(p, m, s.head, s.headgot, s.saw);
  return false;
}

}  // namespace platform
