// The BIOS parameter block of a FAT boot sector, by named offset. parsebpb
// turns it into a volume's geometry; the track layout that a
// floppy container's sector map needs is decoded here too.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace platform {

// What a DPB carries of a volume, as measured from its BPB.
struct geometry {
  uint16_t secsize = 0;    // bytes per sector
  uint16_t clusec = 0;     // sectors per cluster, 1 to 256
  uint16_t ressec = 0;     // reserved sectors: the first FAT sector
  uint8_t fatnum = 0;      // FAT copies
  uint16_t rootents = 0;   // root directory entries
  uint16_t fatsec = 0;     // sectors per FAT
  uint32_t totsec = 0;     // total sectors
  uint8_t media = 0;       // media byte of the BPB
  uint16_t rootsec = 0;    // first root directory sector
  uint16_t firstdata = 0;  // first data sector (the root rounded up to whole sectors)
  uint16_t maxclu = 0;     // highest cluster number: data clusters plus 1
  uint8_t fatbits = 0;     // 16 when maxclu is above 0FF6h, as DOS counts, else 12
  bool extended = false;   // the boot sector has an extended BPB
};

// Fills g from the BPB's figures, deriving the root's first sector, the first
// data sector (the root rounded up to whole sectors), the highest cluster
// and the FAT width.
// False with why set when they describe no FAT12/FAT16 volume.
bool makegeometry(uint16_t secsize, uint16_t clusec, uint16_t ressec, uint8_t fatnum,
                  uint16_t rootents, uint16_t fatsec, uint32_t totsec, uint8_t media,
                  geometry* g, std::string* why);

// Decodes the BPB of a boot sector (at least 36 bytes). Returns true with g
// filled, or false with why set to an English reason ("no valid BPB: ...").
bool parsebpb(const uint8_t* sector, size_t size, geometry* g, std::string* why);

}  // namespace platform

namespace platform::bpb {

constexpr size_t kBytsPerSec = 0x0B;  // word
constexpr size_t kSecPerClus = 0x0D;  // byte
constexpr size_t kRsvdSecCnt = 0x0E;  // word
constexpr size_t kNumFATs = 0x10;     // byte
constexpr size_t kRootEntCnt = 0x11;  // word
constexpr size_t kTotSec16 = 0x13;    // word
constexpr size_t kMedia = 0x15;       // byte
constexpr size_t kFATSz16 = 0x16;     // word
constexpr size_t kSecPerTrk = 0x18;   // word
constexpr size_t kNumHeads = 0x1A;    // word
constexpr size_t kHiddSec = 0x1C;     // double word
constexpr size_t kTotSec32 = 0x20;    // double word
constexpr size_t kEnd = 0x24;
// The extended BPB of DOS 4.0 and later, after kEnd, and what frames it. It
// is there when its signature is 28h or 29h (29h: the three fields after it
// are there too); its state byte's bit 0 is the FAT world's mark of a volume
// that was not unmounted cleanly.
constexpr size_t kJump = 0x00;        // 3 bytes: a jump over the BPB
constexpr size_t kOemName = 0x03;     // 8 bytes
constexpr size_t kDrvNum = 0x24;      // byte
constexpr size_t kState = 0x25;       // byte
constexpr size_t kBootSig = 0x26;     // byte
constexpr size_t kVolId = 0x27;       // double word
constexpr size_t kVolLab = 0x2B;      // 11 bytes
constexpr size_t kFilSysType = 0x36;  // 8 bytes
constexpr size_t kBootCode = 0x3E;
constexpr size_t kSignature = 0x1FE;  // 55h AAh
constexpr uint8_t kStateDirty = 0x01;
inline bool extended(const uint8_t* s) { return s[kBootSig] == 0x28 || s[kBootSig] == 0x29; }
constexpr size_t kSector = 512;       // what a boot sector must hold at least

// Sectors per track and heads, as a floppy's BPB gives them.
struct tracks {
  uint16_t sectors = 0;
  uint16_t heads = 0;
};
// The track layout of a boot sector of at least kEnd bytes.
tracks decodetracks(const uint8_t* s);

}  // namespace platform::bpb
