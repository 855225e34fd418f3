/*
 * Turns the text of a mapping into a place, and a place on a medium into a volumemap with the
 * volume's geometry. parseplace and parsegeometry only read text; locate does the work on the
 * medium, passing its bytes through readupto, which clips each read to the range given and to the
 * medium. locate asks the floppy containers first, then picks a run of bytes and parses its boot
 * sector, and turns to the FDI and hard-disk headers only when that fails at byte 0. Nothing is
 * kept between calls: results and reasons travel through the out parameters.
 */
#include "platform/images/container.h"

#include <algorithm>
#include <cstring>

#include "platform/base/text.h"
#include "platform/images/anex86.h"
#include "platform/images/bpb.h"
#include "platform/images/containers.h"
#include "platform/images/d88.h"
#include "platform/images/mbr.h"
#include "platform/images/nfd.h"
#include "platform/images/nhd.h"
#include "platform/images/pc98.h"

namespace platform {

namespace {

// Serves as the size of a boot sector read, the unit of the S suffix and the sector size of a raw
// disk when none is given.
constexpr size_t kSector = 512;
// The largest offset parseplace accepts, so that it also fits a signed 64-bit integer.
constexpr uint64_t kMaxOffset = uint64_t(INT64_MAX);

// A volume in one run of bytes. The run may be declared longer than the medium; spans clips it on
// each call, while linear hands out the declared values.
class linearvolume : public volumemap {
 public:
  linearvolume(uint64_t offset, uint64_t length, std::string label)
      : offset_(offset), length_(length), label_(std::move(label)) {}

  bool spans(uint32_t sector, uint32_t count, uint16_t secsize, bool write, const medium& m,
             std::vector<span>* out, std::string* why) const override {
    (void)write;
    out->clear();
    // The sum saturates instead of wrapping, then the medium's size caps it. With offset 32256,
    // length 1000000 and a medium of 40000 bytes, end is 40000 and room is 7744.
    const uint64_t end = std::min(length_ > UINT64_MAX - offset_ ? UINT64_MAX : offset_ + length_,
                                  m.size);
    const uint64_t room = end > offset_ ? end - offset_ : 0;
    // Widening sector first keeps the sum and the product from overflowing 32 bits. With a room of
    // 7744 bytes, 15 sectors of 512 (7680) pass and 16 (8192) are refused.
    const uint64_t bytes = (uint64_t(sector) + count) * secsize;
    if (bytes <= room) {
      // A count of 0 inside the volume succeeds with an empty list, so no span of length 0 is
      // handed out.
      if (count != 0) out->push_back({offset_ + uint64_t(sector) * secsize, size_t(count) * secsize});
      return true;
    }
    const std::string what = label_.empty() ? "the " + std::string(m.kind) : label_;
    const std::string from =
        offset_ != 0 && label_.empty() ? " from byte " + num(offset_) : std::string();
    *why = "past the end of " + what + " (" + num(room) + " bytes" + from + ": " +
           num(secsize ? room / secsize : 0) + " sectors of " + num(secsize) + " bytes)";
    return false;
  }

  bool linear(extent* e) const override {
    *e = {offset_, length_};
    return true;
  }

 private:
  uint64_t offset_, length_;
  std::string label_;
};

// The disk that a hard-disk image's header describes, or the raw medium
// with the geometry that the host options give.
found finddisk(const place& p, const medium& m, const uint8_t* head, size_t got, disk* d,
               std::string* why) {
  found f = nhddisk(m, head, got, d, why);
  // HDI is tried only when the NHD check answers no; a refusal by either ends the search and keeps
  // its reason.
  if (f == found::no) f = hdidisk(m, head, got, d, why);
  if (f != found::no) return f;
  *d = disk();
  // Neither header matched, so the whole medium is the disk. Its name stays empty, which is how
  // callers tell a raw medium from an image. This function therefore answers yes or refused, not
  // no.
  d->length = m.size;
  d->secsize = p.secsize ? p.secsize : kSector;
  d->heads = p.heads;
  d->sectors = p.sectors;
  return found::yes;
}

// Sector 0 of d and the PC-98 partition table after it (zeros where the
// disk ends first).
bool readtables(const medium& m, const disk& d, uint8_t* s0, size_t* got, uint8_t* table,
                std::string* why) {
  // Clearing the table first lets a short or empty read pass as unused entries, which is why tgot
  // is not handed back.
  std::memset(table, 0, pc98::kTableSize);
  size_t tgot = 0;
  return readupto(m, d.offset, d.offset + d.length, s0, kSector, got, why) &&
         readupto(m, d.offset + d.secsize, d.offset + d.length, table, pc98::kTableSize, &tgot,
                  why);
}

// Which table partitions d: a PC-98 table when sector 0 ends in the
// signature 55h AAh, one stands in sector 1, and sector 0 is a NEC IPL or
// holds no master boot record in use.
bool pc98disk(const uint8_t* s0, size_t got, const uint8_t* table) {
  if (!mbr::decode(s0, got).signature || !pc98::plausible(table)) return false;
  // The length test comes first so that the comparison stays within the bytes that were read.
  const bool ipl = got >= pc98::kIplSignature + 4 &&
                   std::memcmp(s0 + pc98::kIplSignature, "IPL1", 4) == 0;
  // Without the IPL mark, a master boot record in use wins even when sector 1 looks like a PC-98
  // table.
  return ipl || !mbr::decode(s0, got).inuse();
}

// The partition p.partition of the medium.
bool findpartition(const place& p, const medium& m, const uint8_t* head, size_t headgot,
                   extent* e, std::string* why) {
  disk d;
  // finddisk has set the reason by then; a raw medium comes back as yes and goes on to the table
  // search.
  if (finddisk(p, m, head, headgot, &d, why) == found::refused) return false;
  uint8_t s0[kSector] = {};
  uint8_t table[pc98::kTableSize];
  size_t got = 0;
  std::string err;
  if (!readtables(m, d, s0, &got, table, &err)) {
    *why = "cannot read the partition table: " + err;
    return false;
  }
  // Names the image format in front of a failure's reason; it is empty for a raw medium.
  const std::string in = *d.name ? std::string(d.name) + ": " : std::string();
  const bool ok = pc98disk(s0, got, table)
                      ? pc98partition(m, d, table, p.partition, e, why)
                      : mbrpartition(m, d, s0, got, p.partition, e, why);
  if (!ok) *why = in + *why;
  return ok;
}

// Whether the medium is a D88 or NFD image, broken or not.
bool floppyimage(const medium& m, const uint8_t* head, size_t got) {
  std::unique_ptr<volumemap> map;
  geometry g;
  std::string why;
  // The default place asks for the whole file. Counting a refusal as a match makes a damaged
  // floppy image still count as one; the map, geometry and reason are thrown away.
  return nfdvolume({}, m, head, got, &map, &g, &why) != found::no ||
         d88volume({}, m, head, got, &map, &g, &why) != found::no;
}

// Why sector 0 of a raw medium or an image's disk holds no volume, with what
// it holds instead.
std::string partitionhint(const medium& m, const disk& d) {
  uint8_t s0[kSector] = {};
  uint8_t table[pc98::kTableSize];
  size_t got = 0;
  std::string err;
  // The hint only extends a reason the caller already has, so a failed read gives no hint rather
  // than an error of its own.
  if (!readtables(m, d, s0, &got, table, &err)) return "";
  if (pc98disk(s0, got, table)) {
    // Partition numbers start at 1, as in @@p1, while decode takes an index from 0; 0 from the
    // search means no FAT partition.
    if (unsigned n = pc98fatpartition(table))
      return "; the disk has a PC-98 partition table, whose partition " + num(n) + " is of " +
             pc98::systemtext(pc98::decode(table, n - 1).sid) + ": map it as PATH@@p" + num(n);
    return "; the disk has a PC-98 partition table with no FAT12 or FAT16 partition";
  }
  if (unsigned n = mbrfatpartition(s0, got))
    return "; its partition " + num(n) + " is of " + mbr::typetext(mbr::decode(s0, got).e[n - 1].type) +
           ": map it as PATH@@p" + num(n);
  return "";
}

}  // namespace

// A start at or past the end is a success with *got 0 and no call to the reader, so callers must
// look at *got before using buf. With at 512, end 700 and n 512, 188 bytes are read.
bool readupto(const medium& m, uint64_t at, uint64_t end, uint8_t* buf, size_t n, size_t* got,
              std::string* why) {
  end = std::min(end, m.size);
  *got = size_t(std::min<uint64_t>(end > at ? end - at : 0, n));
  return *got == 0 || m.read(at, buf, *got, why);
}

std::unique_ptr<volumemap> linearmap(uint64_t offset, uint64_t length, std::string label) {
  return std::make_unique<linearvolume>(offset, length, std::move(label));
}

bool parseplace(const std::string& mapping, std::string* path, place* p, std::string* why) {
  *p = place();
  // The last "@@" splits, so a path may hold one itself if a place follows: a@@b@@p1 gives path
  // a@@b and partition 1.
  const size_t at = mapping.rfind("@@");
  if (at == std::string::npos) {
    *path = mapping;
    return true;
  }
  *path = mapping.substr(0, at);
  const std::string w = mapping.substr(at + 2);
  const char* forms =
      "a byte offset such as 32256, 63S or 1M, a partition p1 to p16, or a disk d1 of a D88 "
      "file";
  if (path->empty()) {
    *why = "no path before '@@'";
    return false;
  }
  if (w.empty()) {
    *why = std::string("nothing after '@@' (") + forms + ")";
    return false;
  }
  if (w[0] == 'p' || w[0] == 'P' || w[0] == 'd' || w[0] == 'D') {
    const bool part = w[0] == 'p' || w[0] == 'P';
    const std::string n = w.substr(1);
    if (n.empty() || !std::all_of(n.begin(), n.end(), isdigit)) {
      *why = quoted(w) + " is neither " + forms;
      return false;
    }
    // No leading zeros: p01 is a typing error, not partition 1.
    const unsigned v = n.size() > 3 || n[0] == '0' ? 0 : unsigned(std::stoul(n));
    if (part && (v < 1 || v > 16)) {
      *why = "partition " + n +
             " is none of the partitions 1 to 16 (1 to 4 of a master boot record, 1 to 16 of a "
             "PC-98 partition table)";
      return false;
    }
    if (!part && (v < 1 || v > 255)) {
      *why = "disk " + n + " is none of the disks 1 to 255 of a D88 file";
      return false;
    }
    p->how = part ? place::kind::partition : place::kind::disk;
    (part ? p->partition : p->disk) = uint8_t(v);
    return true;
  }
  if (!isdigit(w[0])) {
    *why = "offset " + quoted(w) + " is not a number (" + forms + ")";
    return false;
  }
  uint64_t v = 0;
  size_t i = 0;
  for (; i < w.size() && isdigit(w[i]); ++i) {
    const uint64_t d = uint64_t(w[i] - '0');
    // Tests before multiplying, so v * 10 + d cannot pass the limit. At v = 922337203685477580 a
    // next digit of 7 is accepted and 8 is refused.
    if (v > (kMaxOffset - d) / 10) {
      *why = "offset " + quoted(w) + " is too large";
      return false;
    }
    v = v * 10 + d;
  }
  uint64_t unit = 1;
  const std::string suffix = w.substr(i);
  if (!suffix.empty()) {
    // A suffix longer than one character is switched as 0 and lands in the default case, so 1MB is
    // refused while 1M is taken.
    switch (suffix.size() == 1 ? suffix[0] : 0) {
      case 's': case 'S': unit = kSector; break;
      case 'k': case 'K': unit = uint64_t(1) << 10; break;
      case 'm': case 'M': unit = uint64_t(1) << 20; break;
      case 'g': case 'G': unit = uint64_t(1) << 30; break;
      default:
        *why = "offset " + quoted(w) + " has an unknown suffix " + quoted(suffix) +
               " (an offset is decimal bytes, or with K, M or G for units of 1024, 1024^2 or "
               "1024^3 bytes, or with S for 512-byte sectors)";
        return false;
    }
  }
  // The division checks the product before it is formed: 63S becomes 63 * 512 = 32256, and with G
  // the largest number taken is 8589934591.
  if (v > kMaxOffset / unit) {
    *why = "offset " + quoted(w) + " is too large";
    return false;
  }
  // @@0 is recorded as an offset of 0, not as the whole file; locate treats the two differently
  // when sector 0 holds no BPB.
  p->how = place::kind::offset;
  p->offset = v * unit;
  return true;
}

bool parsegeometry(const std::string& v, size_t* drive, place* g, std::string* why) {
  const size_t eq = v.find('=');
  // Only a single character before '=' can be a drive letter; a missing or later '=' leaves c at
  // 0, which the range check refuses before the rest is cut out.
  char c = eq == 1 ? v[0] : 0;
  if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
  if (c < 'A' || c > 'Z') {
    *why = "wants L=HEADS/SECTORS[/BYTES] with a drive letter from A to Z";
    return false;
  }
  // The third value is the sector size when BYTES is left out.
  unsigned f[3] = {0, 0, 512};
  unsigned n = 0;
  std::string cur;
  // The added slash closes the last number, so the loop needs no step after it: C=8/17 is read as
  // 8/17/ and gives 8, 17 and the default 512.
  const std::string rest = v.substr(eq + 1) + "/";
  for (char ch : rest) {
    if (ch != '/') {
      // Five digits at most keep std::stoul within range, and the checks below then narrow the
      // values to fit 16 bits.
      if (!isdigit(ch) || cur.size() >= 5) {
        *why = "wants L=HEADS/SECTORS[/BYTES] in decimal numbers";
        return false;
      }
      cur += ch;
      continue;
    }
    // Refuses an empty field, as in C=8//512 or after a trailing slash, and a fourth number that
    // would run past f.
    if (cur.empty() || n == 3) {
      *why = "wants L=HEADS/SECTORS[/BYTES]";
      return false;
    }
    f[n++] = unsigned(std::stoul(cur));
    cur.clear();
  }
  if (n < 2 || f[0] < 1 || f[0] > 255 || f[1] < 1 || f[1] > 255) {
    *why = "wants heads and sectors a track from 1 to 255";
    return false;
  }
  // A power of two shares no bit with the number below it: 512 & 511 is 0, but 768 & 767 is 512.
  if (f[2] < 128 || f[2] > 8192 || (f[2] & (f[2] - 1)) != 0) {
    *why = "wants a sector size that is a power of two from 128 to 8192";
    return false;
  }
  *drive = size_t(c - 'A');
  // Only these three fields of g change, and only after all checks have passed, so a refused value
  // leaves the caller's drive and place as they were.
  g->heads = uint16_t(f[0]);
  g->sectors = uint16_t(f[1]);
  g->secsize = uint16_t(f[2]);
  return true;
}

// Offsets come out in plain bytes whatever suffix was typed: 63S is printed as @@32256.
std::string placetext(const place& p) {
  switch (p.how) {
    case place::kind::offset: return "@@" + num(p.offset);
    case place::kind::partition: return "@@p" + num(p.partition);
    case place::kind::disk: return "@@d" + num(p.disk);
    default: return "";
  }
}

// The order of the attempts decides both the volume found and the reason given. *map starts as an
// empty run, so it is not null on failure either, and each stage replaces it once it knows more.
bool locate(const place& p, const medium& m, std::unique_ptr<volumemap>* map, geometry* g,
            std::string* why) {
  *map = linearmap(0, 0, "");
  // Sector 0 is read only when the volume may start there or the partition
  // table is wanted: nothing before an explicit offset is touched.
  uint8_t head[kSector];
  size_t headgot = 0;
  std::string err;
  // A partition, a disk and the whole file need sector 0; an explicit offset needs it only when it
  // is 0.
  const bool wanthead = p.how != place::kind::offset || p.offset == 0;
  if (wanthead && !readupto(m, 0, m.size, head, kSector, &headgot, &err)) {
    *why = (p.how == place::kind::partition ? "cannot read the master boot record: "
                                             : "cannot read the boot sector: ") +
           err;
    return false;
  }

  // Floppy containers, mapped record by record.
  if (p.how == place::kind::whole || p.how == place::kind::disk) {
    found f = nfdvolume(p, m, head, headgot, map, g, why);
    if (f == found::no) f = d88volume(p, m, head, headgot, map, g, why);
    if (f == found::yes) return true;
    // A container may have touched *map before refusing, so it is set back to the empty run.
    if (f == found::refused) {
      *map = linearmap(0, 0, "");
      return false;
    }
    if (p.how == place::kind::disk) {
      *why = "@@d" + num(p.disk) + " selects a disk of a D88 image, and the " + m.kind +
             " is none";
      return false;
    }
  }

  extent e;
  std::string context;  // what the reason is about, before the reason
  switch (p.how) {
    case place::kind::whole:
    case place::kind::disk:
      e = {0, m.size};
      break;
    case place::kind::offset:
      // Besides giving a clear reason, this keeps the subtraction below from wrapping.
      if (p.offset >= m.size) {
        *map = linearmap(p.offset, 0, "");
        *why = "offset " + num(p.offset) + " is past the end of the " + m.kind + " (" +
               num(m.size) + " bytes)";
        return false;
      }
      e = {p.offset, m.size - p.offset};
      if (p.offset != 0) context = "at offset " + num(p.offset) + ": ";
      break;
    case place::kind::partition: {
      // Checked before any table is read, so that a floppy image gets this reason rather than one
      // about its partition table.
      if (floppyimage(m, head, headgot)) {
        *why = "a floppy image (D88 or NFD) has no partitions: map it without @@p" +
               num(p.partition);
        return false;
      }
      if (!findpartition(p, m, head, headgot, &e, why)) {
        geometry own;
        std::string ignoredwhy;
        // A full sector 0 that parses as a BPB suggests the file is a bare volume, so the reason
        // says how to map it. The probe uses its own geometry and reason to leave g and *why
        // alone.
        if (headgot == kSector && parsebpb(head, headgot, &own, &ignoredwhy))
          *why += "; sector 0 holds a FAT volume itself: map the file without @@p" +
                  num(p.partition);
        return false;
      }
      context = "partition " + num(p.partition) + ": ";
      break;
    }
  }
  // An empty label makes the map's range errors name the medium instead.
  const std::string label = p.how == place::kind::partition ? "partition " + num(p.partition) : "";
  *map = linearmap(e.offset, e.length, label);

  uint8_t boot[kSector];
  size_t got = 0;
  const uint8_t* bs = head;
  if (e.offset == 0) {
    // An extent at byte 0 implies that head was read, so it is used again, cut to the extent's
    // length so that bytes past a short volume are not parsed.
    got = std::min<size_t>(headgot, size_t(std::min<uint64_t>(e.length, kSector)));
  } else {
    if (!readupto(m, e.offset, e.offset + e.length, boot, kSector, &got, &err)) {
      *why = context + "cannot read the boot sector: " + err;
      return false;
    }
    bs = boot;
  }
  if (parsebpb(bs, got, g, why)) return true;
  // Copied because fdivolume below writes to *why, while later messages still need the BPB's
  // reason.
  const std::string reason = *why;
  // Image headers are looked for only at the start of the file, so a partition or a later offset
  // ends here.
  if (e.offset != 0 || p.how == place::kind::partition) {
    *why = context + reason;
    return false;
  }

  // The volume would start at sector 0 of the file: an image header may
  // stand there, or a container that is named.
  const found fdi = fdivolume(p, m, head, headgot, reason, &e, g, why);
  // fdivolume has moved e past the header, so the map built from the old extent is replaced.
  if (fdi == found::yes) {
    *map = linearmap(e.offset, e.length, "");
    return true;
  }
  if (p.how == place::kind::offset && floppyimage(m, head, headgot)) {
    *why = reason + "; the file is a floppy image (D88 or NFD): map it without @@0";
    return false;
  }
  disk d;
  std::string dwhy;
  // dwhy keeps this reason apart from *why, which may hold the one from fdivolume that is returned
  // further down.
  const found hd = finddisk(p, m, head, headgot, &d, &dwhy);
  if (*d.name && hd == found::yes && p.how == place::kind::whole) {
    // A disk image that holds one volume from its first sector, with no
    // partition table.
    size_t dgot = 0;
    geometry dg;
    std::string ignored;
    // boot is free here, since an extent at byte 0 was parsed from head. Parsing into dg leaves g
    // alone unless the volume is found.
    if (readupto(m, d.offset, d.offset + d.length, boot, kSector, &dgot, &ignored) &&
        parsebpb(boot, dgot, &dg, &ignored)) {
      *map = linearmap(d.offset, d.length, "");
      *g = dg;
      return true;
    }
  }
  // A partition hint for a recognised hard-disk image comes before a refusal by fdivolume, as it
  // tells the user which mapping to use.
  if (*d.name && hd == found::yes) {
    const std::string hint = partitionhint(m, d);
    if (!hint.empty()) {
      *why = std::string(d.name) + ", a hard disk" + hint;
      return false;
    }
  }
  // *why still holds what fdivolume set; the probes since then wrote their reasons elsewhere.
  if (fdi == found::refused) return false;
  if (hd == found::refused) {
    *why = dwhy;
    return false;
  }
  *why = reason + partitionhint(m, d);
  return false;
}

}  // namespace platform
