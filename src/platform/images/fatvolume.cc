#include "platform/images/fatvolume.h"

#include <algorithm>
#include <cstring>

#include "platform/base/byteorder.h"
#include "platform/base/text.h"
#include "platform/images/bpb.h"

namespace platform {

namespace {

// FAT12 as the program and fsck.fat both count it: the program takes a
// volume whose highest cluster is 0FF6h (4085 clusters) for FAT12 and
// fsck.fat for FAT16, so a blank keeps to 4084; FAT16 starts where the
// program sees it, at 4086, and ends where every reader agrees.
constexpr uint32_t kFat12Most = 4084;
constexpr uint32_t kFat16Least = 4086;
constexpr uint32_t kFat16Most = 65524;

// The machines' own layouts: PC DOS and MS-DOS FORMAT for the PC rows, the
// PC-98's DOS formatter for the PC-98 rows (as the project's PC-98 volumes
// are made). mkfs.fat writes the PC rows alike but for 2.88 MB, whose root
// it gives 224 entries. Their cluster sizes are the sources': a blank keeps
// its source's.
constexpr floppyformat kFormats[] = {
    {"360 KB 2D", "360K", 360, 512, 2, 9, 0xFD, 112},
    {"720 KB 2DD", "720K", 720, 512, 2, 9, 0xF9, 112},
    {"1.2 MB 2HC", "1.2M", 1200, 512, 2, 15, 0xF9, 224},
    {"1.44 MB 2HD", "1.44M", 1440, 512, 2, 18, 0xF0, 224},
    {"2.88 MB ED", "2.88M", 2880, 512, 2, 36, 0xF0, 240},
    {"640 KB PC-98 2DD", "640K", 640, 512, 2, 8, 0xFB, 112},
    {"1.23 MB PC-98 2HD", "1.23M", 1232, 1024, 2, 8, 0xFE, 192},
};

// Bytes a FAT of fatbits needs for clusters clusters (and the two entries
// before cluster 2).
uint32_t fatbytes(uint32_t clusters, uint8_t fatbits) {
  const uint32_t entries = clusters + 2;
  return fatbits == 16 ? entries * 2 : (entries * 3 + 1) / 2;
}

uint32_t rootsectors(const newvolume& v) {
  return (uint32_t(v.rootents) * 32 + v.secsize - 1) / v.secsize;
}

// The fewest sectors from sector 0 to the end of cluster k + 1 of v's
// layout: the smallest volume that holds k clusters.
uint64_t sectorsfor(const newvolume& v, uint32_t k) {
  const uint64_t fat = (fatbytes(k, v.fatbits) + v.secsize - 1) / v.secsize;
  return v.ressec + v.fatnum * fat + rootsectors(v) + uint64_t(k) * v.clusec;
}

// "1440K": bytes as K, or as bytes when they are not whole K.
std::string ktext(uint64_t bytes) {
  return bytes % 1024 == 0 ? num(bytes / 1024) + "K" : num(bytes);
}

std::string clustertext(const newvolume& v) {
  return "a FAT" + num(v.fatbits) + " blank of " + num(v.secsize) + "-byte sectors and " +
         num(v.clusec) + (v.clusec == 1 ? " sector" : " sectors") + " a cluster";
}

// The sizes that hold from lo to hi clusters in v's layout, in whole K and
// whole sectors.
std::string sizesthatdo(const newvolume& v, uint32_t lo, uint32_t hi) {
  const uint64_t unit = std::max<uint64_t>(1024, v.secsize);
  const uint64_t least = sectorsfor(v, lo) * v.secsize;
  const uint64_t most = (sectorsfor(v, hi) + v.clusec - 1) * v.secsize;
  const uint64_t from = (least + unit - 1) / unit * unit, to = most / unit * unit;
  if (from > to) return "sizes from " + num(least) + " to " + num(most) + " bytes would do";
  return "sizes from " + ktext(from) + " to " + ktext(to) + " would do";
}

}  // namespace

uint32_t dataclusters(const newvolume& v) {
  const uint64_t first = v.ressec + uint64_t(v.fatnum) * v.fatsec + rootsectors(v);
  return v.totsec > first ? uint32_t((v.totsec - first) / v.clusec) : 0;
}

bool sizefats(newvolume* v) {
  for (uint32_t f = 1; f <= 0xFFFF; ++f) {
    v->fatsec = uint16_t(f);
    const uint32_t clusters = dataclusters(*v);
    if (clusters == 0) return false;
    if (fatbytes(clusters, v->fatbits) <= f * uint32_t(v->secsize)) return true;
  }
  return false;
}

imagebytes volumebytes(const newvolume& v) {
  using namespace bpb;
  std::vector<uint8_t> b(std::max<size_t>(v.secsize, kSector), 0);
  b[kJump] = 0xEB;  // jmp short to the boot code, nop
  b[kJump + 1] = uint8_t(kBootCode - 2);
  b[kJump + 2] = 0x90;
  std::memcpy(&b[kOemName], "MSDOS5.0", 8);
  st16(&b[kBytsPerSec], v.secsize);
  b[kSecPerClus] = uint8_t(v.clusec);
  st16(&b[kRsvdSecCnt], v.ressec);
  b[kNumFATs] = v.fatnum;
  st16(&b[kRootEntCnt], v.rootents);
  if (v.totsec <= 0xFFFF)
    st16(&b[kTotSec16], uint16_t(v.totsec));
  else
    st32(&b[kTotSec32], v.totsec);
  b[kMedia] = v.media;
  st16(&b[kFATSz16], v.fatsec);
  st16(&b[kSecPerTrk], v.spt);
  st16(&b[kNumHeads], v.heads);
  st32(&b[kHiddSec], v.hidden);
  b[kDrvNum] = v.drive;
  b[kBootSig] = 0x29;
  st32(&b[kVolId], v.serial);
  std::memcpy(&b[kVolLab], "NO NAME    ", 11);
  std::memcpy(&b[kFilSysType], v.fatbits == 16 ? "FAT16   " : "FAT12   ", 8);
  // Not a system disk.
  std::memcpy(&b[kBootCode], kHaltCode, sizeof kHaltCode);
  b[kSignature] = 0x55;
  b[kSignature + 1] = 0xAA;

  imagebytes out;
  out.size = uint64_t(v.totsec) * v.secsize;
  out.put(0, std::move(b));
  // Entry 0 is the media byte with the bits above it set, entry 1 the end
  // of a chain; every cluster after them is free.
  std::vector<uint8_t> fat(v.secsize, 0);
  fat[0] = v.media;
  fat[1] = fat[2] = 0xFF;
  if (v.fatbits == 16) fat[3] = 0xFF;
  for (unsigned k = 0; k < v.fatnum; ++k)
    out.put((v.ressec + uint64_t(k) * v.fatsec) * v.secsize, fat);
  return out;
}

const floppyformat* floppyformatof(uint64_t bytes, uint16_t secsize) {
  for (const floppyformat& f : kFormats)
    if (uint64_t(f.kb) * 1024 == bytes && f.secsize == secsize) return &f;
  return nullptr;
}

bool parsesize(const std::string& s, uint64_t* bytes, std::string* why) {
  for (const floppyformat& f : kFormats) {
    const std::string n = f.sizename;
    if (s.size() == n.size() &&
        std::equal(s.begin(), s.end(), n.begin(), [](char a, char b) { return (a | 0x20) == (b | 0x20); })) {
      *bytes = uint64_t(f.kb) * 1024;
      return true;
    }
  }
  size_t i = 0;
  uint64_t v = 0;
  for (; i < s.size() && isdigit(s[i]); ++i) {
    if (v > (UINT64_MAX >> 32) / 10) {
      *why = "is too large";
      return false;
    }
    v = v * 10 + uint64_t(s[i] - '0');
  }
  const std::string suffix = s.substr(i);
  unsigned shift = 0;
  if (suffix == "k" || suffix == "K") shift = 10;
  else if (suffix == "m" || suffix == "M") shift = 20;
  else if (suffix == "g" || suffix == "G") shift = 30;
  else if (!suffix.empty() || i == 0) {
    *why = "is neither a size in bytes (with K, M or G for units of 1024, 1024^2 or 1024^3) nor a "
           "standard format's name (360K, 640K, 720K, 1.2M, 1.23M, 1.44M, 2.88M)";
    return false;
  }
  if (i == 0 || v == 0) {
    *why = "is no size";
    return false;
  }
  *bytes = v << shift;
  return true;
}

bool fitblank(const blanksource& src, uint64_t bytes, newvolume* v, const floppyformat** format,
              std::string* why) {
  const bool given = bytes != 0;
  if (!given) bytes = uint64_t(src.totsec) * src.secsize;
  newvolume base;
  base.secsize = src.secsize;
  base.clusec = src.clusec;
  base.fatnum = src.fatnum;
  base.fatbits = src.fatbits;
  base.media = src.media;
  base.spt = src.spt;
  base.heads = src.heads;
  base.hidden = src.hidden;
  base.drive = src.drive;
  // The root in whole sectors: the program counts its sectors rounded down.
  const uint32_t persector = src.secsize / 32;
  auto wholeroot = [&](uint32_t entries) {
    return uint16_t(std::min<uint32_t>((entries + persector - 1) / persector * persector,
                                       0xFFFF / persector * persector));
  };
  base.rootents = wholeroot(src.rootents);

  const uint32_t lo = src.fatbits == 16 ? std::max(src.clusters, kFat16Least) : src.clusters;
  const uint32_t hi = src.fatbits == 16 ? kFat16Most : kFat12Most;
  if (lo > hi) {
    *why = clustertext(base) + " holds at most " + num(hi) + " clusters, fewer than the source's " +
           num(src.clusters);
    return false;
  }
  if (bytes % src.secsize != 0 || bytes / src.secsize > UINT32_MAX) {
    *why = num(bytes) + " bytes are " +
           (bytes % src.secsize != 0 ? "no whole number of " + num(src.secsize) + "-byte sectors, the source's"
                                     : "more sectors than a volume counts in 32 bits");
    return false;
  }
  base.totsec = uint32_t(bytes / src.secsize);
  const floppyformat* f = floppyformatof(bytes, src.secsize);
  // The standard layout first, then with the source's root, then the
  // source's own.
  newvolume tries[2] = {base, base};
  if (f) {
    for (newvolume& t : tries) {
      t.spt = f->sectors;
      t.heads = f->heads;
      t.media = f->media;
    }
    tries[0].rootents = wholeroot(std::max<uint32_t>(f->rootents, src.rootents));
  }
  for (newvolume& t : tries) {
    const bool sized = sizefats(&t);
    uint32_t clusters = sized ? dataclusters(t) : 0;
    // At the source's own size a tighter FAT than the source's may leave
    // more clusters than the width holds: a larger FAT leaves fewer.
    while (sized && !given && clusters > hi && t.fatsec < 0xFFFF) {
      ++t.fatsec;
      clusters = dataclusters(t);
    }
    if (sized && clusters >= lo && clusters <= hi) {
      *v = t;
      *format = f;
      return true;
    }
  }
  newvolume t = tries[1];
  const uint32_t clusters = sizefats(&t) ? dataclusters(t) : 0;
  const std::string what = given ? ktext(bytes) : "the source's size (" + ktext(bytes) + ")";
  if (clusters < lo)
    *why = what + " holds " + num(clusters) + " clusters as " + clustertext(t) +
           ", fewer than the source's " + num(lo) + "; " + sizesthatdo(t, lo, hi);
  else
    *why = what + " would hold " + num(clusters) + " clusters as " + clustertext(t) +
           ", more than FAT" + num(t.fatbits) + " holds (at most " + num(hi) + "); " +
           sizesthatdo(t, lo, hi);
  return false;
}

std::string sizetext(uint64_t bytes) {
  auto scaled = [](uint64_t v, uint64_t unit, const char* name) {
    // Two decimals at most, trailing zeros dropped.
    const uint64_t hundredths = (v * 100 + unit / 2) / unit;
    std::string s = num(hundredths / 100);
    const unsigned frac = unsigned(hundredths % 100);
    if (frac != 0) s += frac % 10 == 0 ? "." + num(frac / 10) : fmt(".%02llu", frac);
    return s + " " + name;
  };
  // Floppies and the like in KB, as their formats are named.
  if (bytes < (uint64_t(4) << 20)) return scaled(bytes, 1024, "KB");
  if (bytes < (uint64_t(1) << 30)) return scaled(bytes, uint64_t(1) << 20, "MB");
  return scaled(bytes, uint64_t(1) << 30, "GB");
}

}  // namespace platform
