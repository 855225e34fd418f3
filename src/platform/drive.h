// A drive of our DOS: a volume on an image file, a block device or in memory.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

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
};

// Fills g from the BPB's figures, deriving the root's first sector, the first
// data sector (the root rounded up to whole sectors) and the highest cluster.
// False with why set when they describe no FAT12/FAT16 volume.
bool makegeometry(uint16_t secsize, uint16_t clusec, uint16_t ressec, uint8_t fatnum,
                  uint16_t rootents, uint16_t fatsec, uint32_t totsec, uint8_t media,
                  geometry* g, std::string* why);

// Decodes the BPB of a boot sector (at least 36 bytes). Returns true with g
// filled, or false with why set to an English reason ("no valid BPB: ...").
bool parsebpb(const uint8_t* sector, size_t size, geometry* g, std::string* why);

// What a drive reports of the medium under it once measured, for the layer
// in front of it to size its transfers by.
struct drivereport {
  bool device = false;  // a block device
  bool direct = false;  // transfers bypass the host's page cache: each one waits on the medium
  uint32_t align = 1;   // offset and length alignment of its transfers, in bytes
  // Once written, its reads bypass the page cache and wait on the medium,
  // so that a read-back shows what the medium holds.
  bool readsback = false;
};

class drive {
 public:
  virtual ~drive() = default;

  // Opens the volume afresh and measures it from its boot sector. Returns
  // true with g filled, or false with why set to an English reason.
  virtual bool measure(geometry* g, std::string* why) = 0;

  // Move count sectors of secsize bytes at sector * secsize. Return true when
  // all bytes moved; false with why set (a transfer past the end, a short
  // transfer or an OS error).
  virtual bool read(uint32_t sector, uint32_t count, uint16_t secsize, uint8_t* buf,
                    std::string* why) = 0;
  virtual bool write(uint32_t sector, uint32_t count, uint16_t secsize, const uint8_t* buf,
                     std::string* why) = 0;

  // Makes everything written so far reach the medium. Returns false with why
  // set when it could not.
  virtual bool flush(std::string* why) = 0;

  // Writes out what the drive holds back of earlier writes, without waiting
  // for the medium (a drive that holds nothing back has nothing to do).
  // Returns false with why set when that fails.
  virtual bool writeheld(std::string* why) {
    (void)why;
    return true;
  }

  // Whether a write of these sectors would fail at once, without writing
  // anything: a layer that holds writes back judges each one by this first.
  virtual bool check(uint32_t sector, uint32_t count, uint16_t secsize, std::string* why) {
    (void)sector, (void)count, (void)secsize, (void)why;
    return true;
  }

  // False with why set when the medium of a drive only read since its
  // measure has changed since; each measure is watched once.
  virtual bool unchanged(std::string* why) {
    (void)why;
    return true;
  }

  // The medium as of the last measure (a drive in memory: a file in the page
  // cache, any alignment).
  virtual drivereport report() const { return {}; }

  // The path or name the drive is mapped to, for diagnostics.
  virtual std::string name() const = 0;
};

}  // namespace platform
