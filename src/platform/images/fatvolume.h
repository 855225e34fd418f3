// New FAT12 and FAT16 volumes: the layout of a blank that fits a source (its
// sector size, cluster size and FAT width, at least its clusters and root
// entries), the standard floppy formats that a blank of their size takes,
// and the bytes of the volume: a boot sector with its BPB, the FATs with the
// media byte and end-of-chain entries, an empty root, zeros after it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/images/imagebytes.h"

namespace platform {

// The figures of a new volume's BPB.
struct newvolume {
  uint16_t secsize = 512;
  uint16_t clusec = 1;
  uint16_t ressec = 1;
  uint8_t fatnum = 2;
  uint16_t rootents = 0;
  uint16_t fatsec = 0;
  uint32_t totsec = 0;
  uint8_t media = 0xF8;
  uint16_t spt = 0, heads = 0;  // the track layout the BPB gives
  uint32_t hidden = 0;          // sectors before the volume on its disk
  uint8_t drive = 0x00;         // the BIOS drive of the extended BPB: 00h floppy, 80h hard disk
  uint32_t serial = 0;
  uint8_t fatbits = 12;
};

// The data clusters that v's figures leave; 0 when they leave none.
uint32_t dataclusters(const newvolume& v);

// Sets v->fatsec to the fewest sectors a FAT that hold an entry of
// v->fatbits for every cluster they leave. False when no FAT of 16-bit
// sectors per FAT leaves a cluster.
bool sizefats(newvolume* v);

// The bytes of the volume of v (sized by sizefats): the boot sector, the
// first sector of each FAT, zeros everywhere else.
imagebytes volumebytes(const newvolume& v);

// A floppy format as the machines' own formatters write it: what a blank of
// its size takes of it.
struct floppyformat {
  const char* name;      // "1.44 MB 2HD"
  const char* sizename;  // "1.44M": what --size takes for it
  uint32_t kb;
  uint16_t secsize, heads, sectors;
  uint8_t media;
  uint16_t rootents;
};

// The standard format of bytes bytes in sectors of secsize, or nullptr.
const floppyformat* floppyformatof(uint64_t bytes, uint16_t secsize);

// Parses a size: decimal bytes, with an optional suffix K, M or G (units of
// 1024, 1024^2, 1024^3; either case), or a standard format's name (1.44M,
// 1.23M). False with why set to an English reason.
bool parsesize(const std::string& s, uint64_t* bytes, std::string* why);

// What a blank must fit: the source as the program measures it.
struct blanksource {
  uint16_t secsize = 0, clusec = 0;
  uint8_t fatbits = 12;      // 16 when the highest cluster is above 0FF6h
  uint8_t fatnum = 2;
  uint8_t media = 0;
  uint16_t rootents = 0;
  uint32_t clusters = 0;     // data clusters: the highest cluster minus 1
  uint32_t totsec = 0;
  uint16_t spt = 0, heads = 0;
  uint32_t hidden = 0;
  uint8_t drive = 0;
};

// Lays out a blank of bytes bytes (0: the source's size) that fits src: its
// sector size, cluster size, FAT width and FAT count, at least its root
// entries (whole sectors of them) and clusters, one reserved sector. A
// standard format's size takes that format's geometry, media byte and root
// size (where its root leaves room for the source's clusters); any other
// the source's. At the source's own size a FAT that would leave more
// clusters than the FAT width holds is made larger. Returns true with v
// filled (and *format the standard format, or nullptr), or false with why
// set to why it cannot be, and which sizes would do.
bool fitblank(const blanksource& src, uint64_t bytes, newvolume* v, const floppyformat** format,
              std::string* why);

// "1800 KB", "64 MB", "1.5 GB": a size as the blank's line gives it (in KB
// below 4 MB).
std::string sizetext(uint64_t bytes);

}  // namespace platform
