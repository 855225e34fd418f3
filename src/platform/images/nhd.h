// The header of T98-Next's NHD hard-disk images: the signature
// "T98HDDIMAGE.R0" and a NUL in 16 bytes, a comment of 256 bytes, then at
// 110h the header size (double word), 114h cylinders (double word), 118h
// heads, 11Ah sectors a track and 11Ch the sector size (words). The data
// follows the header: the disk's sectors.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/images/imagebytes.h"
#include "platform/images/medium.h"

namespace platform::nhd {

constexpr char kSignature[] = "T98HDDIMAGE.R0";
constexpr size_t kComment = 0x10;
constexpr size_t kHeaderSize = 0x110;
constexpr size_t kCylinders = 0x114;
constexpr size_t kHeads = 0x118;
constexpr size_t kSectors = 0x11A;
constexpr size_t kSecSize = 0x11C;
constexpr size_t kFixed = 0x120;
constexpr uint32_t kWritten = 0x200;  // the header size T98-Next writes

struct header {
  uint32_t hsize = 0;
  uint32_t cylinders = 0;
  uint16_t heads = 0;
  uint16_t sectors = 0;
  uint16_t secsize = 0;
};

// Whether s (n bytes) starts with the signature.
bool signature(const uint8_t* s, size_t n);
// The header; false when n is too short for it.
bool decode(const uint8_t* s, size_t n, header* h);

}  // namespace platform::nhd

namespace platform {

// An NHD image, head its first got bytes: found::no without the signature,
// found::yes with d filled, or found::refused with why set when the header
// is cut short or gives a header or sector size that holds no disk.
found nhddisk(const medium& m, const uint8_t* head, size_t got, disk* d, std::string* why);

// An NHD image of a disk of t.cylinders cylinders of t.heads heads and
// t.sectors sectors of t.secsize bytes: a header of nhd::kWritten bytes,
// then disk.
imagebytes nhdimage(const imagebytes& disk, const trackshape& t);

}  // namespace platform
