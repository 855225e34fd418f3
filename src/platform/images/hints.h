// What a detection that found no volume says: its reason, and what the
// medium holds instead with how to map that. The probes (locate.cc) keep
// what they saw in a record; the texts are made from it here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/images/medium.h"
#include "platform/images/place.h"

namespace platform {

// What the probes saw of a medium in which they found no volume.
struct seen {
  std::string reason;    // why sector 0 of the file holds no volume: its BPB's reason
  bool floppy = false;   // a partition was asked of a D88 or NFD image
  std::string partwhy;   // why the partition asked for is none
  found fdi = found::no;  // an Anex86 FDI header: its volume, or why it leads to none
  extent fdie;
  std::string fdiwhy;
  found hd = found::no;  // the disk of a hard-disk image's header or the raw medium, or why none
  disk d;
  std::string hdwhy;
};

// Whether the medium, head its first got bytes, is a D88 or NFD image,
// broken or not.
bool floppyimage(const medium& m, const uint8_t* head, size_t got);

// Why no volume was found at p on m, head its first got bytes, from what the
// probes saw: the reason, with what the medium holds instead.
std::string nothingfound(const place& p, const medium& m, const uint8_t* head, size_t got,
                         const seen& s);

}  // namespace platform
