// Where a drive's volume lies in its image file or device: the whole file,
// from a byte offset, in a partition of a master boot record or a PC-98
// partition table, or in a floppy container. Each container has a file of
// its own: fdi.cc and hdi.cc (Anex86), nhd.cc, d88.cc, nfd.cc, mbr.cc and
// pc98.cc; sectormap.cc maps the sectors of D88 and NFD images, which are
// kept record by record.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/images/bpb.h"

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

// The bytes of a medium that hold a volume.
struct extent {
  uint64_t offset = 0;
  uint64_t length = 0;
};

// A run of a medium's bytes.
struct span {
  uint64_t at = 0;
  size_t length = 0;
};

// Reads n bytes at byte at of the medium into buf; false with why set.
using mediumreader = std::function<bool(uint64_t at, uint8_t* buf, size_t n, std::string* why)>;

// An image file or a block device as the containers see it.
struct medium {
  uint64_t size = 0;             // bytes
  const char* kind = "image";    // "image" or "device", in the messages
  mediumreader read;
};

// How the sectors of a volume lie in its medium: in one run of bytes (a raw
// image, an offset, a partition, a header before the volume), or one by one
// in the records of a floppy container.
class volumemap {
 public:
  virtual ~volumemap() = default;
  // The medium's bytes of sectors [sector, sector + count) of secsize bytes,
  // in order, adjacent runs joined, into *out (cleared first). False with
  // why set when any of them is not the volume's to move: past its end or
  // the medium's, a sector without a record, a marked record (on a write,
  // or on a read unless they may be read), a write-protected image.
  virtual bool spans(uint32_t sector, uint32_t count, uint16_t secsize, bool write,
                     const medium& m, std::vector<span>* out, std::string* why) const = 0;
  // The one run of bytes that holds the volume; false for a sector map.
  virtual bool linear(extent* e) const = 0;
  // What holds the volume, for diagnostics ("D88 image, disk 1 of 2, 2HD,
  // 154 tracks"); "" for a raw volume.
  virtual std::string what() const { return ""; }
};

// Bytes [offset, offset + length) of the medium. A transfer past their end
// names them as label ("partition 1"), or as the medium itself when label is
// empty.
std::unique_ptr<volumemap> linearmap(uint64_t offset, uint64_t length, std::string label);

// Finds the volume at p on medium m and measures it from its boot sector.
// Containers are recognised by their headers when the whole file, a
// partition or a disk is mapped; an explicit offset is taken as it is.
// Returns true with map and g filled. Returns false with why set to an
// English reason; map then holds what was found before the failure (the
// whole file, the bytes from the offset, or the partition; nothing when
// there is none, or for a floppy container).
bool locate(const place& p, const medium& m, std::unique_ptr<volumemap>* map, geometry* g,
            std::string* why);

}  // namespace platform
