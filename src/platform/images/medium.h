// An image file or a block device as the images see it, and how the sectors
// of a volume lie in it: in one run of its bytes (linearmap), or record by
// record in a floppy container (sectormap.h). What every container's file
// shares with the detection above them (locate.h) is here too: how a file
// answers for a medium, and the disk that a hard-disk image or a raw medium
// gives.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace platform {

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

// Reads up to n bytes at at, as much of them as [at, end) holds; *got is
// how many. False with why set when the read fails.
bool readupto(const medium& m, uint64_t at, uint64_t end, uint8_t* buf, size_t n, size_t* got,
              std::string* why);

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
  // The medium's bytes that the volume holds: every byte a transfer of its
  // sectors may reach, and the container's records that say where those
  // lie. In ascending order, none touching the next; the last may run past
  // the medium's end.
  virtual std::vector<extent> held() const = 0;
  // What holds the volume, for diagnostics ("D88 image, disk 1 of 2, 2HD,
  // 154 tracks"); "" for a raw volume.
  virtual std::string what() const { return ""; }
};

// Bytes [offset, offset + length) of the medium. A transfer past their end
// names them as label ("partition 1"), or as the medium itself when label is
// empty.
std::unique_ptr<volumemap> linearmap(uint64_t offset, uint64_t length, std::string label);

// The bytes of ranges, in ascending order, those that overlap or touch
// joined into one and the empty ones left out.
std::vector<extent> joined(std::vector<extent> ranges);

// The bytes of ranges (ascending) that lie before byte size of a medium.
std::vector<extent> within(std::vector<extent> ranges, uint64_t size);

// How a container's file answers for a medium: not one of its kind, the
// volume found, or refused with a reason.
enum class found { no, yes, refused };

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
disk imagedisk(const medium& m, uint64_t offset, uint64_t length, uint32_t secsize,
               uint32_t heads, uint32_t sectors, const char* name);

}  // namespace platform
