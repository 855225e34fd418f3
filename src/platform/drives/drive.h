// A drive of our DOS: a volume on an image file, a block device or in memory.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/images/bpb.h"

namespace platform {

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
