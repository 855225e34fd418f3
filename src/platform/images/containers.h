// What the container files share behind locate (container.h): the disk that
// an image header or a raw medium gives, and each container's way in.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/images/container.h"

namespace platform {

// Reads up to n bytes at at, as much of them as [at, end) holds; *got is
// how many. False with why set when the read fails.
bool readupto(const medium& m, uint64_t at, uint64_t end, uint8_t* buf, size_t n, size_t* got,
              std::string* why);

// The sectors of a hard disk: a raw medium, or the data of an HDI or NHD
// image.
struct disk {
  uint64_t offset = 0;     // the medium's byte of the disk's sector 0
  uint64_t length = 0;     // bytes
  uint32_t secsize = 512;
  uint32_t heads = 0;      // 0 when not known
  uint32_t sectors = 0;    // a track; 0 when not known
  const char* name = "";   // "an HDI image", "an NHD image"; "" for a raw medium
};

// The disk of an image whose data starts at offset and holds at most length
// bytes (0: up to the medium's end).
inline disk imagedisk(const medium& m, uint64_t offset, uint64_t length, uint32_t secsize,
                      uint32_t heads, uint32_t sectors, const char* name) {
  disk d;
  d.offset = offset;
  d.length = m.size - offset;
  if (length != 0 && length < d.length) d.length = length;
  d.secsize = secsize;
  d.heads = heads;
  d.sectors = sectors;
  d.name = name;
  return d;
}

// How a container's file answers for a medium: not one of its kind, the
// volume found, or refused with a reason.
enum class found { no, yes, refused };

// D88 and NFD floppy images (d88.cc, nfd.cc): the volume mapped sector by
// sector. head holds the medium's first got bytes (at least 512 or all).
found d88volume(const place& p, const medium& m, const uint8_t* head, size_t got,
                std::unique_ptr<volumemap>* map, geometry* g, std::string* why);
found nfdvolume(const place& p, const medium& m, const uint8_t* head, size_t got,
                std::unique_ptr<volumemap>* map, geometry* g, std::string* why);

// Hard-disk image headers (hdi.cc, nhd.cc): the disk they describe.
found hdidisk(const medium& m, const uint8_t* head, size_t got, disk* d, std::string* why);
found nhddisk(const medium& m, const uint8_t* head, size_t got, disk* d, std::string* why);

// An Anex86 FDI image mapped whole or from @@0 (fdi.cc): head holds no valid
// BPB, whose reason is bpbwhy. Sets *why (the reason or what the header
// says) and returns found::yes with e and g filled when the volume follows
// the header and the whole file is mapped.
found fdivolume(const place& p, const medium& m, const uint8_t* head, size_t got,
                const std::string& bpbwhy, extent* e, geometry* g, std::string* why);

// Partition n of the master boot record s0 (got bytes) of d (mbr.cc), or of
// the PC-98 partition table (pc98::kTableSize bytes) of d (pc98.cc).
bool mbrpartition(const medium& m, const disk& d, const uint8_t* s0, size_t got, unsigned n,
                  extent* e, std::string* why);
bool pc98partition(const medium& m, const disk& d, const uint8_t* table, unsigned n, extent* e,
                   std::string* why);
// The first FAT12 or FAT16 partition of a master boot record, or 0.
unsigned mbrfatpartition(const uint8_t* s0, size_t got);
// The first FAT12 or FAT16 partition of a PC-98 table, or 0.
unsigned pc98fatpartition(const uint8_t* table);

}  // namespace platform
