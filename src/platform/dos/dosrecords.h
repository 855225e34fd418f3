// The layouts of DOS's in-memory records that the program reads and our DOS
// lays out: the List of Lists and the drive parameter block (DPB). Offsets
// are bytes from the record's start; every field is little-endian, and a
// far pointer is stored offset first, then segment. Like dos.h, this header
// is part of the interface the program sees; it includes nothing of the host.
#pragma once

#include <cstdint>

// List of Lists, at ES:BX after INT 21h AH=52h:
//   -02h word   segment of the first memory control block
//   00h  dword  first DPB
//   10h  byte   block devices (DOS 2.x)
//   20h  byte   block devices (DOS 3.0 and later)
inline constexpr uint16_t kLolFirstMcbBack = 0x02;  // the field lies this far before ES:BX
inline constexpr uint16_t kLolFirstDpb = 0x00;
inline constexpr uint16_t kLolBlockDevsV2 = 0x10;
inline constexpr uint16_t kLolBlockDevs = 0x20;

inline constexpr uint16_t lolblockdevs(uint8_t major) {
  return major == 2 ? kLolBlockDevsV2 : kLolBlockDevs;
}

// Drive parameter block. The fields up to 0Eh are the same in every version:
//   00h byte  drive (0 = A:)          01h byte  unit within its driver
//   02h word  bytes per sector        04h byte  sectors per cluster - 1
//   05h byte  cluster shift           06h word  reserved sectors
//   08h byte  FAT copies              09h word  root directory entries
//   0Bh word  first data sector       0Dh word  highest cluster number
// From 0Fh, DOS 4.0 made sectors per FAT a word, which moves every later
// field one byte up:
//   DOS 2.x and 3.x                    DOS 4.0 and later
//   0Fh byte  sectors per FAT         0Fh word  sectors per FAT
//   10h word  first root sector       11h word  first root sector
//   12h dword driver header           13h dword driver header
//   16h byte  media byte              17h byte  media byte
//   17h byte  access flag             18h byte  access flag
//   18h dword next DPB                19h dword next DPB
//   1Ch word  free-search cluster     1Dh word  free-search cluster
//   1Eh word  free clusters           1Fh word  free clusters
// A next-DPB link of FFFFh:FFFFh ends the chain.
inline constexpr uint16_t kDpbDrive = 0x00;
inline constexpr uint16_t kDpbUnit = 0x01;
inline constexpr uint16_t kDpbSecsize = 0x02;
inline constexpr uint16_t kDpbClumask = 0x04;
inline constexpr uint16_t kDpbClushift = 0x05;
inline constexpr uint16_t kDpbRessec = 0x06;
inline constexpr uint16_t kDpbFatnum = 0x08;
inline constexpr uint16_t kDpbDirnum = 0x09;
inline constexpr uint16_t kDpbFirstdata = 0x0B;
inline constexpr uint16_t kDpbMaxclu = 0x0D;
inline constexpr uint16_t kDpbFatsec = 0x0F;

// True when the DPB of DOS major version major holds sectors per FAT as a word.
inline constexpr bool dpbfatword(uint8_t major) { return major >= 4; }

// The fields after sectors per FAT, where the DOS version puts them.
struct dpbtail {
  uint16_t rootsec, driver, media, access, next, freesearch, freeclusters;
};

inline constexpr dpbtail dpbtailfor(uint8_t major) {
  const uint16_t up = dpbfatword(major) ? 1 : 0;
  return {uint16_t(0x10 + up), uint16_t(0x12 + up), uint16_t(0x16 + up), uint16_t(0x17 + up),
          uint16_t(0x18 + up), uint16_t(0x1C + up), uint16_t(0x1E + up)};
}

// The packet of the extended absolute read and write (INT 25h and 26h with
// CX = FFFFh, DOS 4.0 and later), at DS:BX:
//   00h dword first sector            04h word  sector count
//   06h dword buffer (offset, then segment)
inline constexpr uint16_t kPacketFirst = 0x00;
inline constexpr uint16_t kPacketCount = 0x04;
inline constexpr uint16_t kPacketBuffer = 0x06;
inline constexpr uint16_t kPacketSize = 0x0A;
inline constexpr uint16_t kPacketForm = 0xFFFF;  // the CX that selects the packet
