// The sectors of a floppy container that keeps them record by record (D88,
// NFD): logical sector n of the volume is cylinder n / (sectors * heads),
// head n / sectors mod heads, sector number n mod sectors + 1, by the
// sectors per track and heads of the volume's BPB, and is the record with
// that C, H and R in track cylinder * heads + head, wherever it lies in the
// track's physical order. Reads and writes go to the record's data in
// place.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/images/bpb.h"
#include "platform/images/medium.h"
#include "platform/images/place.h"

namespace platform {

// A sector's record as its container lists it.
struct secrecord {
  uint8_t c = 0, h = 0, r = 0;
  uint32_t size = 0;       // bytes of data
  uint64_t at = 0;         // the medium's byte of the data
  bool deleted = false;    // marked deleted
  uint8_t status = 0;      // an error status; 0 good
  uint64_t header = 0;     // the medium's byte of the record (its data's when it has none apart)
};

// A floppy container's tracks, as its file decoded them.
struct floppy {
  std::string what;           // "D88 image, 2HD, 154 tracks"
  const char* format = "";    // "D88", "NFD": the image's kind in the messages
  std::string protectwhy;     // why it is write-protected; "" when it is not
  std::vector<std::vector<secrecord>> tracks;
  // The medium's bytes of the container's headers that say where the
  // records lie (a D88 disk's header, an NFD image's): with the records,
  // what the volume holds of the file.
  std::vector<extent> headers;
};

// Reads the boot sector from the record of cylinder 0, head 0, sector 1,
// measures the volume and maps its sectors. Returns false with why set when
// there is no boot sector to read or no valid BPB in it, or when two
// records' bytes overlap (a track table that loops).
bool mapsectors(floppy f, const place& p, const medium& m, std::unique_ptr<volumemap>* map,
                geometry* g, std::string* why);

}  // namespace platform
