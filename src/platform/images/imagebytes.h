// The bytes of an image being made: the few that are not zero (a header, a
// partition table, a boot sector, the first sector of each FAT) as pieces,
// and zeros everywhere else. A blank of 2 GB is a handful of small pieces;
// whoever writes it out asks for its bytes a window at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace platform {

struct imagebytes {
  struct piece {
    uint64_t at = 0;
    std::vector<uint8_t> bytes;
  };
  uint64_t size = 0;          // bytes of the whole image
  std::vector<piece> pieces;  // none past size, none over another

  // Puts bytes at byte at, growing size to hold them.
  void put(uint64_t at, std::vector<uint8_t> bytes);
  // Puts every piece of inner at byte at, growing size to hold all of inner.
  void put(uint64_t at, const imagebytes& inner);
  // Bytes [at, at + n) of the image into buf: the pieces' bytes, zeros
  // elsewhere (and past size).
  void copy(uint64_t at, uint8_t* buf, size_t n) const;
};

// The shape of a floppy's tracks: logical sector n is cylinder
// n / (sectors * heads), head n / sectors mod heads, sector number
// n mod sectors + 1.
struct trackshape {
  uint16_t secsize = 0;
  uint16_t sectors = 0;  // a track
  uint16_t heads = 0;
  uint32_t cylinders = 0;
};

}  // namespace platform
