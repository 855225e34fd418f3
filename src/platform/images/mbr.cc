#include "platform/images/mbr.h"

#include "platform/base/byteorder.h"
#include "platform/base/text.h"

namespace platform {

namespace mbr {

bool table::flagsvalid() const {
  for (const entry& x : e)
    if (x.flag != 0x00 && x.flag != 0x80) return false;
  return true;
}

bool table::inuse() const {
  if (!signature || !flagsvalid()) return false;
  for (const entry& x : e)
    if (x.type != 0) return true;
  return false;
}

table decode(const uint8_t* s, size_t n) {
  table t;
  if (n < kSector) return t;
  t.signature = s[kSignature] == 0x55 && s[kSignature + 1] == 0xAA;
  for (unsigned i = 0; i < kPrimaries; ++i) {
    const uint8_t* p = s + kEntries + kEntrySize * i;
    t.e[i] = {p[kFlag], p[kType], ld32(p + kStart), ld32(p + kCount)};
  }
  return t;
}

// 11h, 14h, 16h and 1Eh are 01h, 04h, 06h and 0Eh hidden by a boot manager:
// the volume is the same, and a mapping names its partition explicitly.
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

namespace {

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

}  // namespace

std::string typetext(uint8_t t) {
  const char* name = typeword(t);
  return "type " + hexbyte(t) + (name ? std::string(" (") + name + ")" : std::string());
}

}  // namespace mbr

}  // namespace platform
