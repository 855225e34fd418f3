// The bytes of an image being made: the few that are not zero (a header, a
// partition table, a boot sector, the first sector of each FAT) as pieces,
// and zeros everywhere else. A blank of 2 GB is a handful of small pieces;
// whoever writes it out asks for its bytes a window at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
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

// Boot code for a disk with no system to start: it waits, interrupts on,
// for the user to restart the machine (sti; hlt; a jump back to the hlt),
// and calls no BIOS, which a PC and a PC-98 differ in.
inline constexpr uint8_t kHaltCode[] = {0xFB, 0xF4, 0xEB, 0xFD};

// The shape of a floppy's tracks: logical sector n is cylinder
// n / (sectors * heads), head n / sectors mod heads, sector number
// n mod sectors + 1.
struct trackshape {
  uint16_t secsize = 0;
  uint16_t sectors = 0;  // a track
  uint16_t heads = 0;
  uint32_t cylinders = 0;
};

// Whether t's tracks hold more than nine sectors of 512 bytes: a 2HD or 2HC
// floppy's high density, against a 2D or 2DD floppy's.
inline bool highdensity(const trackshape& t) { return uint32_t(t.sectors) * t.secsize > 9 * 512; }

// The size code N of t's sectors (128 << N bytes, N 0 to 7) in the records
// of a floppy container that lists at most maxtracks tracks of at most
// maxsectors sectors, with a byte for each record's cylinder and head.
// False, with why set to what the container holds ("a D88 disk holds")
// followed by its limits and t's figures, when t does not fit.
bool recordcode(const trackshape& t, uint32_t maxtracks, uint32_t maxsectors, const char* holds,
                uint8_t* n, std::string* why);

}  // namespace platform
