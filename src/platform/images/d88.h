// D88 floppy images (also named .d68, .d77, .d98, .88d). A file holds one
// disk or several one after another, each a header and its tracks.
//
// The header, 2B0h bytes (2A0h in images with a table of 160 tracks): the
// name (16 bytes and a NUL) at 00h, the write-protect flag at 1Ah (00h
// writable, any other value protected), the media type at 1Bh (00h 2D, 10h
// 2DD, 20h 2HD, 30h 1D, 40h 1DD), the disk's size with its header at 1Ch
// (double word), and from 20h the offsets of the tracks from the disk's
// start (double words; 0 for a track that is not there). The first offset
// that is not 0 is the header's size.
//
// A track is its sectors, one after another in their physical order, each
// a record of 10h bytes and its data: C, H, R and N at 00h to 03h, the
// sectors in the track at 04h (word), the density at 06h (00h double, 40h
// single, 01h high), the deleted-data mark at 07h (00h normal, 10h
// deleted), the controller's status at 08h (00h good) and the data's size
// at 0Eh (word).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/images/bpb.h"
#include "platform/images/imagebytes.h"
#include "platform/images/medium.h"
#include "platform/images/place.h"

namespace platform::d88 {

constexpr size_t kName = 0x00;
constexpr size_t kNameSize = 17;
constexpr size_t kProtect = 0x1A;
constexpr size_t kMedia = 0x1B;
constexpr size_t kDiskSize = 0x1C;
constexpr size_t kTrackTable = 0x20;
constexpr size_t kHeader = 0x2B0;
constexpr size_t kShortHeader = 0x2A0;
constexpr unsigned kTracks = 164;
constexpr unsigned kShortTracks = 160;

constexpr size_t kC = 0x00;
constexpr size_t kH = 0x01;
constexpr size_t kR = 0x02;
constexpr size_t kN = 0x03;
constexpr size_t kSectors = 0x04;
constexpr size_t kDensity = 0x06;
constexpr size_t kDeleted = 0x07;
constexpr size_t kStatus = 0x08;
constexpr size_t kDataSize = 0x0E;
constexpr size_t kRecord = 0x10;

struct header {
  std::string name;
  uint8_t protect = 0;
  uint8_t media = 0;
  uint32_t disksize = 0;
  unsigned tracks = 0;       // entries in the table: 164, or 160 in a short header
  uint32_t track[kTracks] = {};
};

// The header at s (at least kHeader bytes, or kShortHeader when that is all
// the disk holds). False when it is none: a media type that is not known, a
// disk size shorter than the header, or a first track offset that is
// neither 2A0h nor 2B0h.
bool decode(const uint8_t* s, size_t n, header* h);
// "2HD", or nullptr for a media type that is not known.
const char* medianame(uint8_t media);

struct record {
  uint8_t c = 0, h = 0, r = 0, n = 0;
  uint16_t sectors = 0;
  uint8_t density = 0;
  uint8_t deleted = 0;
  uint8_t status = 0;
  uint16_t datasize = 0;
};

// A sector's record of kRecord bytes.
record decoderecord(const uint8_t* s);

// The media type of a disk of tracks of shape t: 2HD when a track holds more
// than nine sectors of 512 bytes, else 2DD from 43 cylinders on, else 2D.
uint8_t mediafor(const trackshape& t);

}  // namespace platform::d88

namespace platform {

// A D88 file, head its first got bytes (at least 512 or all): found::yes
// with the volume of disk p.disk (1 when p names none) mapped sector by
// sector and measured; found::refused with why set when the file is a D88
// image that holds no such volume; found::no when it is none.
found d88volume(const place& p, const medium& m, const uint8_t* head, size_t got,
                std::unique_ptr<volumemap>* map, geometry* g, std::string* why);

// A D88 file of one writable disk of media type mediafor(t) that holds
// volume in tracks of shape t: track c * heads + h holds the records of
// sectors 1 to t.sectors in order, each with its C, H, R, N and data. False
// with why set when the shape is none a D88 disk holds (more than 164
// tracks or 255 sectors a track).
bool d88image(const imagebytes& volume, const trackshape& t, imagebytes* out, std::string* why);

}  // namespace platform
