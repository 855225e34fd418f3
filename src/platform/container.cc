#include "platform/container.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "platform/byteorder.h"
#include "platform/text.h"

namespace platform {

namespace {

constexpr size_t kSector = 512;
// Offsets stay within the signed 64-bit range, so that sums of an offset and a sector's size
// cannot wrap in uint64_t.
constexpr uint64_t kMaxOffset = uint64_t(INT64_MAX);

// Master boot record: four partition entries of 16 bytes from 1BEh, then the
// signature 55h AAh. An entry: boot flag (00h or 80h) at 0, type at 4, first
// sector (LBA, in 512-byte sectors) at 8, sector count at 12.
constexpr size_t kMbrEntries = 0x1BE;
constexpr size_t kMbrEntrySize = 16;
constexpr size_t kEntryFlag = 0;
constexpr size_t kEntryType = 4;
constexpr size_t kEntryStart = 8;
constexpr size_t kEntryCount = 12;
constexpr size_t kMbrSignature = 0x1FE;

// Anex86 FDI floppy image: a header of at least 32 bytes, then the raw
// volume. Double words: 00h reserved (0), 04h drive type, 08h header size,
// 0Ch volume bytes, 10h sector size, 14h sectors a track, 18h sides, 1Ch
// cylinders.
constexpr size_t kFdiFixed = 32;
constexpr size_t kFdiHeaderSize = 0x08;
constexpr size_t kFdiSecSize = 0x10;

// D88 floppy image (D68 and D77 are the same format): a 2B0h-byte header,
// with the media type at 1Bh, the size of the whole image at 1Ch and a table
// of track offsets from 20h; the tracks follow, every sector with a header of
// its own.
constexpr uint64_t kD88Header = 0x2B0;
constexpr uint64_t kD88ShortHeader = 0x2A0;  // a table of 160 tracks, not 164
constexpr size_t kD88Media = 0x1B;
constexpr size_t kD88DiskSize = 0x1C;
constexpr size_t kD88Track0 = 0x20;

// NFD floppy image (T98-Next): a signature, then sector tables of its own.
constexpr const char kNfdSignature[] = "T98FDDIMAGE.R";

// Partition types that hold a FAT12 or FAT16 volume. 11h, 14h, 16h and 1Eh
// are 01h, 04h, 06h and 0Eh hidden by a boot manager: the volume is the
// same, and a mapping names its partition explicitly.
bool fattype(uint8_t t) {
  switch (t) {
    case 0x01: case 0x04: case 0x06: case 0x0E:
    case 0x11: case 0x14: case 0x16: case 0x1E:
      return true;
    default:
      return false;
  }
}

bool extendedtype(uint8_t t) { return t == 0x05 || t == 0x0F || t == 0x85; }

const char* typeword(uint8_t t) {
  switch (t) {
    case 0x01: return "FAT12";
    case 0x04: return "FAT16, under 32 MB";
    case 0x05: return "extended";
    case 0x06: return "FAT16";
    case 0x07: return "NTFS, exFAT or HPFS";
    case 0x0B: return "FAT32";
    case 0x0C: return "FAT32, LBA";
    case 0x0E: return "FAT16, LBA";
    case 0x0F: return "extended, LBA";
    case 0x11: return "hidden FAT12";
    case 0x14: return "hidden FAT16, under 32 MB";
    case 0x16: return "hidden FAT16";
    case 0x1B: return "hidden FAT32";
    case 0x1C: return "hidden FAT32, LBA";
    case 0x1E: return "hidden FAT16, LBA";
    case 0x82: return "Linux swap";
    case 0x83: return "Linux";
    case 0x85: return "Linux extended";
    case 0x8E: return "Linux LVM";
    case 0xA5: return "FreeBSD";
    case 0xA6: return "OpenBSD";
    case 0xA9: return "NetBSD";
    case 0xEE: return "GPT protective: the disk has a GUID partition table";
    case 0xEF: return "EFI system";
    case 0xFD: return "Linux RAID";
    default: return nullptr;
  }
}

std::string typetext(uint8_t t) {
  const char* name = typeword(t);
  return "type " + hexbyte(t) + (name ? std::string(" (") + name + ")" : std::string());
}

const uint8_t* entry(const uint8_t* mbr, unsigned n) {
  return mbr + kMbrEntries + kMbrEntrySize * (n - 1);
}

bool hassignature(const uint8_t* s, size_t n) {
  return n >= kSector && s[kMbrSignature] == 0x55 && s[kMbrSignature + 1] == 0xAA;
}

// The bytes of primary partition n of the master boot record in sector 0.
bool partition(const uint8_t* mbr, size_t got, unsigned n, uint64_t size, const char* medium,
               extent* e, std::string* why) {
  if (got < kSector) {
    *why = "the " + std::string(medium) + " is too short for a master boot record (" +
           num(size) + " bytes)";
    return false;
  }
  if (!hassignature(mbr, got)) {
    *why = "no master boot record: sector 0 does not end in the signature 55h AAh (it ends in " +
           hexbyte(mbr[kMbrSignature]) + " " + hexbyte(mbr[kMbrSignature + 1]) + ")";
    return false;
  }
  const uint8_t* p = entry(mbr, n);
  const std::string which = "partition " + num(n);
  if (p[kEntryFlag] != 0x00 && p[kEntryFlag] != 0x80) {
    *why = "sector 0 holds no partition table: the boot flag of entry " + num(n) + " is " +
           hexbyte(p[kEntryFlag]) + ", not 00h or 80h";
    return false;
  }
  const uint8_t type = p[kEntryType];
  if (type == 0) {
    *why = which + " is empty (type 00h)";
    return false;
  }
  if (extendedtype(type)) {
    *why = which + " is an extended partition (" + typetext(type) +
           "), which holds logical partitions; only the primary partitions 1 to 4 can be mapped";
    return false;
  }
  if (!fattype(type)) {
    *why = which + " is of " + typetext(type) + ", not FAT12 or FAT16";
    return false;
  }
  const uint64_t start = ld32(p + kEntryStart);
  const uint64_t count = ld32(p + kEntryCount);
  if (count == 0) {
    *why = which + " (" + typetext(type) + ") has no sectors";
    return false;
  }
  if ((start + count) * kSector > size) {
    *why = which + " (sectors " + num(start) + " to " + num(start + count - 1) +
           ") runs past the end of the " + medium + " (" + num(size / kSector) +
           " sectors of 512 bytes)";
    return false;
  }
  e->offset = start * kSector;
  e->length = count * kSector;
  return true;
}

// Whether sector 0 is an Anex86 FDI header: the reserved double word 0, a
// header size of at least 32 bytes and a sector size that a floppy has.
bool fdiheader(const uint8_t* s, size_t got) {
  if (got < kFdiFixed || ld32(s) != 0 || ld32(s + kFdiHeaderSize) < kFdiFixed) return false;
  const uint32_t secsize = ld32(s + kFdiSecSize);
  return secsize >= 128 && secsize <= 8192 && (secsize & (secsize - 1)) == 0;
}

// The name and the reason of a floppy container that holds no volume in one
// piece, or "" when sector 0 is none of those.
std::string piecewise(const uint8_t* s, size_t got, uint64_t size) {
  const size_t sig = sizeof kNfdSignature - 1;
  if (got >= sig + 1 && std::memcmp(s, kNfdSignature, sig) == 0 &&
      (s[sig] == '0' || s[sig] == '1'))
    return std::string("an NFD floppy image (T98-Next, revision ") + char(s[sig]) +
           "): its sectors are stored with tables of their own, not as one volume; convert it "
           "to a raw image first";
  if (got >= kD88Track0 + 4 && size >= kD88Header && ld32(s + kD88DiskSize) == size) {
    const uint8_t media = s[kD88Media];
    const uint64_t track0 = ld32(s + kD88Track0);
    const char* kind = media == 0x00   ? "2D"
                       : media == 0x10 ? "2DD"
                       : media == 0x20 ? "2HD"
                       : media == 0x30 ? "1D"
                       : media == 0x40 ? "1DD"
                                       : nullptr;
    if (kind && (track0 == 0 || (track0 >= kD88ShortHeader && track0 < size)))
      return std::string("a D88 floppy image (D88, D68 or D77; ") + kind +
             "): its sectors are stored track by track, each with a header of its own, not as "
             "one volume; convert it to a raw image first";
  }
  return "";
}

// The first FAT12 or FAT16 partition of a master boot record in sector 0,
// or 0.
unsigned fatpartition(const uint8_t* s, size_t got) {
  if (!hassignature(s, got)) return 0;
  for (unsigned n = 1; n <= 4; ++n) {
    const uint8_t* p = entry(s, n);
    if (p[kEntryFlag] != 0x00 && p[kEntryFlag] != 0x80) return 0;
  }
  for (unsigned n = 1; n <= 4; ++n)
    if (fattype(entry(s, n)[kEntryType]) && ld32(entry(s, n) + kEntryCount) != 0) return n;
  return 0;
}

// Reads up to one sector at at, as much of it as [at, end) holds.
bool readsector(const mediumreader& read, uint64_t at, uint64_t end, uint8_t* buf, size_t* got,
                std::string* why) {
  *got = size_t(std::min<uint64_t>(end > at ? end - at : 0, kSector));
  return *got == 0 || read(at, buf, *got, why);
}

}  // namespace

bool parseplace(const std::string& mapping, std::string* path, place* p, std::string* why) {
  *p = place();
  const size_t at = mapping.rfind("@@");
  if (at == std::string::npos) {
    *path = mapping;
    return true;
  }
  *path = mapping.substr(0, at);
  const std::string w = mapping.substr(at + 2);
  const char* forms = "a byte offset such as 32256, 63S or 1M, or a partition p1 to p4";
  if (path->empty()) {
    *why = "no path before '@@'";
    return false;
  }
  if (w.empty()) {
    *why = std::string("nothing after '@@' (") + forms + ")";
    return false;
  }
  if (w[0] == 'p' || w[0] == 'P') {
    const std::string n = w.substr(1);
    if (n.empty() || !std::all_of(n.begin(), n.end(), isdigit)) {
      *why = quoted(w) + " is neither " + forms;
      return false;
    }
    if (n.size() != 1 || n[0] < '1' || n[0] > '4') {
      *why = "partition " + n +
             " is not one of the primary partitions 1 to 4 of a master boot record";
      return false;
    }
    p->how = place::kind::partition;
    p->partition = uint8_t(n[0] - '0');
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
    if (v > (kMaxOffset - d) / 10) {
      *why = "offset " + quoted(w) + " is too large";
      return false;
    }
    v = v * 10 + d;
  }
  uint64_t unit = 1;
  const std::string suffix = w.substr(i);
  if (!suffix.empty()) {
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
  if (v > kMaxOffset / unit) {
    *why = "offset " + quoted(w) + " is too large";
    return false;
  }
  p->how = place::kind::offset;
  p->offset = v * unit;
  return true;
}

std::string placetext(const place& p) {
  switch (p.how) {
    case place::kind::offset: return "@@" + num(p.offset);
    case place::kind::partition: return "@@p" + num(p.partition);
    default: return "";
  }
}

bool locate(const place& p, uint64_t size, const char* medium, const mediumreader& read,
            extent* e, geometry* g, std::string* why) {
  *e = extent();
  // Sector 0 is read only when the volume may start there or the partition
  // table is wanted: nothing before an explicit offset is touched.
  uint8_t head[kSector];
  size_t headgot = 0;
  std::string err;
  const bool wanthead = p.how != place::kind::offset || p.offset == 0;
  if (wanthead && !readsector(read, 0, size, head, &headgot, &err)) {
    *why = (p.how == place::kind::partition ? "cannot read the master boot record: "
                                             : "cannot read the boot sector: ") +
           err;
    return false;
  }

  std::string context;  // what the reason is about, before the reason
  switch (p.how) {
    case place::kind::whole:
      *e = {0, size};
      break;
    case place::kind::offset:
      if (p.offset >= size) {
        *e = {p.offset, 0};
        *why = "offset " + num(p.offset) + " is past the end of the " + medium + " (" +
               num(size) + " bytes)";
        return false;
      }
      *e = {p.offset, size - p.offset};
      if (p.offset != 0) context = "at offset " + num(p.offset) + ": ";
      break;
    case place::kind::partition:
      if (!partition(head, headgot, p.partition, size, medium, e, why)) {
        geometry own;
        std::string ignored;
        if (headgot == kSector && parsebpb(head, headgot, &own, &ignored))
          *why += "; sector 0 holds a FAT volume itself: map the file without @@p" +
                  num(p.partition);
        return false;
      }
      context = "partition " + num(p.partition) + ": ";
      break;
  }

  uint8_t boot[kSector];
  size_t got = 0;
  const uint8_t* bs = head;
  if (e->offset == 0) {
    got = std::min<size_t>(headgot, size_t(std::min<uint64_t>(e->length, kSector)));
  } else {
    if (!readsector(read, e->offset, e->offset + e->length, boot, &got, &err)) {
      *why = context + "cannot read the boot sector: " + err;
      return false;
    }
    bs = boot;
  }
  if (parsebpb(bs, got, g, why)) return true;
  const std::string reason = *why;
  if (e->offset != 0 || p.how == place::kind::partition) {
    *why = context + reason;
    return false;
  }

  // The volume would start at sector 0 of the file: an FDI header may
  // stand there, or a container that is named.
  const uint64_t hsize = headgot >= kFdiFixed ? ld32(head + kFdiHeaderSize) : 0;
  const bool fdi = fdiheader(head, headgot);
  std::string fdiwhy;
  if (hsize >= kFdiFixed && hsize < size) {
    geometry fg;
    if (!readsector(read, hsize, size, boot, &got, &err)) {
      fdiwhy = "an Anex86 FDI image: cannot read the boot sector after its " + num(hsize) +
               "-byte header: " + err;
    } else if (parsebpb(boot, got, &fg, &err)) {
      if (p.how == place::kind::whole) {
        *e = {hsize, size - hsize};
        *g = fg;
        return true;
      }
      *why = reason + "; the file is an Anex86 FDI image whose volume starts at byte " +
             num(hsize) + " (map it without @@0)";
      return false;
    } else {
      fdiwhy = "an Anex86 FDI image; after its " + num(hsize) + "-byte header: " + err;
    }
  } else {
    fdiwhy = "an Anex86 FDI image whose header size (" + num(hsize) +
             " bytes) is not inside the file (" + num(size) + " bytes)";
  }
  const std::string named = piecewise(head, headgot, size);
  if (!named.empty()) {
    *why = named;
  } else if (fdi) {
    *why = fdiwhy;
  } else if (unsigned n = fatpartition(head, headgot)) {
    *why = reason + "; its partition " + num(n) + " is of " + typetext(entry(head, n)[kEntryType]) +
           ": map it as PATH@@p" + num(n);
  }
  return false;
}

}  // namespace platform
