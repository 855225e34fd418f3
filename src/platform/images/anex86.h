// The header of Anex86's images, the same for FDI floppy images and HDI
// hard-disk images: double words at 00h reserved (0), 04h drive type, 08h
// header size, 0Ch data bytes, 10h sector size, 14h sectors a track, 18h
// heads (sides), 1Ch cylinders. The data follows the header: the volume of
// an FDI image, the disk of an HDI image.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/images/bpb.h"
#include "platform/images/imagebytes.h"
#include "platform/images/medium.h"

namespace platform::anex86 {

constexpr size_t kReserved = 0x00;
constexpr size_t kType = 0x04;
constexpr size_t kHeaderSize = 0x08;
constexpr size_t kDataSize = 0x0C;
constexpr size_t kSecSize = 0x10;
constexpr size_t kSectors = 0x14;
constexpr size_t kHeads = 0x18;
constexpr size_t kCylinders = 0x1C;
constexpr size_t kFixed = 0x20;
constexpr uint32_t kWritten = 4096;  // the header size Anex86 writes

// Drive types of FDI images: 2HD of 1024-byte sectors (and 1.2 MB), 1.44 MB,
// 2DD. HDI images have type 0.
constexpr uint32_t kType2HD = 0x90;
constexpr uint32_t kType144 = 0x30;
constexpr uint32_t kType2DD = 0x10;
constexpr uint32_t kTypeHDI = 0x00;

struct header {
  uint32_t type = 0;
  uint32_t hsize = 0;
  uint32_t datasize = 0;
  uint32_t secsize = 0;
  uint32_t sectors = 0;
  uint32_t heads = 0;
  uint32_t cylinders = 0;
};

// The header of n bytes at s, when n holds one; false otherwise.
bool decode(const uint8_t* s, size_t n, header* h);
// Whether a decoded header looks like one: the reserved double word 0, a
// header size of at least 32 bytes and a sector size that is a power of two
// from 128 to 8192.
bool plausible(const uint8_t* s, size_t n);

}  // namespace platform::anex86

namespace platform {

// An Anex86 FDI image, head its first got bytes: found::yes with e (the
// bytes after the header) and g filled when the header's size lies inside
// the file and a valid BPB follows it; found::refused with why set when the
// header is plausible but no volume follows it; found::no otherwise.
found fdivolume(const medium& m, const uint8_t* head, size_t got, extent* e, geometry* g,
                std::string* why);

// An Anex86 HDI image, head its first got bytes: found::yes with d filled
// when the header is plausible and its size lies inside the file.
found hdidisk(const medium& m, const uint8_t* head, size_t got, disk* d, std::string* why);

// The FDI drive type of a floppy of tracks of shape t: 2DD up to nine
// sectors of 512 bytes a track, 1.44 MB from 18 sectors on, else 2HD.
uint32_t fditype(const trackshape& t);

// An Anex86 image (FDI or HDI) of drive type type: a header of
// anex86::kWritten bytes with the data's size and the geometry of t, then
// data.
imagebytes anex86image(const imagebytes& data, uint32_t type, const trackshape& t);

}  // namespace platform
