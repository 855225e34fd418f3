// Where a drive's volume lies in its image file or device: the whole file,
// from a byte offset, or in a primary partition of a master boot record. And
// the containers that are known around a volume: Anex86 FDI floppy images,
// whose volume follows a header, and D88 and NFD floppy images, which hold no
// volume in one piece and are named when they are refused.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "platform/drive.h"

namespace platform {

// Where a mapping puts the volume: what follows "@@" in PATH@@WHERE.
struct place {
  enum class kind : uint8_t { whole, offset, partition };
  kind how = kind::whole;
  uint64_t offset = 0;    // bytes, for kind::offset
  uint8_t partition = 0;  // 1 to 4, for kind::partition

  bool operator==(const place&) const = default;
};

// Splits a mapping, PATH or PATH@@WHERE, at its last "@@". WHERE is a byte
// offset (decimal, with an optional suffix K, M or G for units of 1024,
// 1024^2 or 1024^3 bytes, or S for 512-byte sectors; either case) or pN for
// primary partition N, 1 to 4. Returns true with path and p filled, or false
// with why set to an English reason (no "volclone: " prefix).
bool parseplace(const std::string& mapping, std::string* path, place* p, std::string* why);

// "@@WHERE" as parseplace reads it: "" for the whole file, "@@32256", "@@p1".
std::string placetext(const place& p);

// The bytes of a medium that hold a volume.
struct extent {
  uint64_t offset = 0;
  uint64_t length = 0;
};

// Reads n bytes at byte at of the medium into buf; false with why set.
using mediumreader = std::function<bool(uint64_t at, uint8_t* buf, size_t n, std::string* why)>;

// Finds the volume at p on a medium of size bytes ("image" or "device" in
// the messages) and measures it from its boot sector. An Anex86 FDI header
// is looked for only when the whole file is mapped and its sector 0 holds no
// valid BPB. Returns true with e and g filled. Returns false with why set to
// an English reason; e then holds what was found before the failure (the
// whole file, the bytes from the offset, or the partition; length 0 when
// there are none).
bool locate(const place& p, uint64_t size, const char* medium, const mediumreader& read,
            extent* e, geometry* g, std::string* why);

}  // namespace platform
