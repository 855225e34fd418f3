// Where a drive's volume lies in its image file or device, as a mapping
// names it: PATH@@WHERE, and what the host options add to it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace platform {

// Where a mapping puts the volume: what follows "@@" in PATH@@WHERE, and
// what the host options add to it.
struct place {
  enum class kind : uint8_t { whole, offset, partition, disk };
  kind how = kind::whole;
  uint64_t offset = 0;    // bytes, for kind::offset
  uint8_t partition = 0;  // 1 to 16, for kind::partition
  uint8_t disk = 0;       // 1 to 255, for kind::disk: a disk of a D88 file
  // The geometry of a raw hard disk, for its PC-98 partition table (0: not
  // given; a sector size of 0 is 512 bytes).
  uint16_t heads = 0, sectors = 0, secsize = 0;
  // Records marked deleted or with an error status may be read.
  bool readmarked = false;

  bool operator==(const place&) const = default;
};

// Splits a mapping, PATH or PATH@@WHERE, at its last "@@". WHERE is a byte
// offset (decimal, with an optional suffix K, M or G for units of 1024,
// 1024^2 or 1024^3 bytes, or S for 512-byte sectors; either case), pN for
// partition N (1 to 16: 1 to 4 of a master boot record, 1 to 16 of a PC-98
// partition table) or dN for disk N of a D88 file. Returns true with path
// and p filled, or false with why set to an English reason (no "volclone: "
// prefix).
bool parseplace(const std::string& mapping, std::string* path, place* p, std::string* why);

// Parses the value of --geometry, L=HEADS/SECTORS[/BYTES]: the letter's
// drive index, and the geometry in g's heads, sectors and secsize. False
// with why set to an English reason.
bool parsegeometry(const std::string& v, size_t* drive, place* g, std::string* why);

// "@@WHERE" as parseplace reads it: "" for the whole file, "@@32256", "@@p1",
// "@@d2".
std::string placetext(const place& p);

}  // namespace platform
