// NFD floppy images of T98-Next, revisions 0 and 1. Both start with the
// signature "T98FDDIMAGE.R0" or ".R1" and a NUL in 16 bytes, a comment of
// 256 bytes, the header size at 110h (double word), the write-protect flag
// at 114h (not 0: protected) and the heads at 115h. The sectors' data
// follows the header, in the order in which the header lists the sectors.
//
// Revision 0 lists 163 tracks of 26 sector IDs from 120h. Revision 1 keeps
// from 120h the offsets (from the file's start) of 164 track tables, 0 for a
// track that is not there; a track table is 10h bytes (the sector IDs that
// follow it at 00h, the special read entries after those at 02h, words),
// its sector IDs and its special read entries, 10h bytes each. The data of
// a revision 1 track is its sectors' data, then the special entries' data.
//
// A sector ID: C, H, R and N at 00h to 03h (C FFh: no sector, in revision 0),
// MFM at 04h, the deleted-data mark at 05h (1: deleted), the BIOS's result
// at 06h (00h good); in revision 1 the retries at 0Ah (not 0: the data was
// read unstable). A special read entry keeps its retries at 09h and the
// bytes of each read at 0Ah (double word); it has retries + 1 reads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/images/bpb.h"
#include "platform/images/imagebytes.h"
#include "platform/images/medium.h"
#include "platform/images/place.h"

namespace platform::nfd {

constexpr char kSignature[] = "T98FDDIMAGE.R";  // then '0' or '1'
constexpr size_t kRevision = 13;
constexpr size_t kHeaderSize = 0x110;
constexpr size_t kProtect = 0x114;
constexpr size_t kHeads = 0x115;
constexpr size_t kFixed = 0x120;

constexpr size_t kComment = 0x10;  // 256 bytes
constexpr size_t kR0Ids = 0x120;
constexpr unsigned kR0Tracks = 163;
constexpr unsigned kR0Sectors = 26;
constexpr size_t kR0Header = 0x10A10;  // the IDs and 10h bytes after them

constexpr size_t kR1TrackTable = 0x120;
constexpr unsigned kR1Tracks = 164;
constexpr size_t kR1Fixed = 0x3C0;
constexpr size_t kTrackSectors = 0x00;
constexpr size_t kTrackSpecials = 0x02;

constexpr size_t kC = 0x00;
constexpr size_t kH = 0x01;
constexpr size_t kR = 0x02;
constexpr size_t kN = 0x03;
constexpr size_t kMfm = 0x04;
constexpr size_t kDdam = 0x05;
constexpr size_t kStatus = 0x06;
constexpr size_t kPda = 0x0A;  // revision 0: the BIOS's device address (90h 2HD, 30h 1.44 MB, 10h 2DD)
constexpr size_t kRetry = 0x0A;
constexpr size_t kSpecialRetry = 0x09;
constexpr size_t kSpecialLength = 0x0A;
constexpr size_t kEntry = 0x10;
constexpr uint8_t kNoSector = 0xFF;

struct header {
  unsigned revision = 0;
  uint32_t hsize = 0;
  uint8_t protect = 0;
  uint8_t heads = 0;
};

// The common header; false when s (n bytes) does not start with the
// signature of a revision 0 or 1 or is too short for the header.
bool decode(const uint8_t* s, size_t n, header* h);

struct sectorid {
  uint8_t c = 0, h = 0, r = 0, n = 0;
  uint8_t ddam = 0;
  uint8_t status = 0;
  uint8_t retry = 0;  // revision 1 only
};

sectorid decodeid(const uint8_t* s, unsigned revision);

}  // namespace platform::nfd

namespace platform {

// An NFD file, head its first got bytes (at least 512 or all): found::yes
// with its volume mapped sector by sector and measured; found::refused with
// why set when the file has the signature but holds no volume; found::no
// without the signature.
found nfdvolume(const place& p, const medium& m, const uint8_t* head, size_t got,
                std::unique_ptr<volumemap>* map, geometry* g, std::string* why);

// An NFD image of revision 0, writable, that holds volume in tracks of
// shape t: track c * heads + h lists sectors 1 to t.sectors in order, so
// that the data after the header is the volume's sectors in their order.
// False with why set when the shape is none that revision 0 lists (more than
// 163 tracks or 26 sectors a track).
bool nfdimage(const imagebytes& volume, const trackshape& t, imagebytes* out, std::string* why);

}  // namespace platform
