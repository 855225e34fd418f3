// The BIOS parameter block of a FAT boot sector, by named offset. parsebpb
// (drive.h) turns it into a volume's geometry; the track layout that a
// floppy container's sector map needs is decoded here too.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/drive.h"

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
constexpr size_t kTotSec32 = 0x20;    // double word
constexpr size_t kEnd = 0x24;
constexpr size_t kSector = 512;       // what a boot sector must hold at least

// Sectors per track and heads, as a floppy's BPB gives them.
struct tracks {
  uint16_t sectors = 0;
  uint16_t heads = 0;
};
// The track layout of a boot sector of at least kEnd bytes.
tracks decodetracks(const uint8_t* s);

}  // namespace platform::bpb
