// Finding a drive's volume in its medium: primary partitions of a master
// boot record and of a PC-98 partition table, explicit offsets, Anex86 FDI
// headers, and the floppy containers that are recognised by their headers.
#include "platform/images/locate.h"

#include <gtest/gtest.h>

#include <cstring>

#include "platform/base/byteorder.h"
#include "platform/images/anex86.h"
#include "platform/images/bpb.h"
#include "platform/images/d88.h"
#include "platform/images/fatvolume.h"
#include "platform/images/mbrpartition.h"
#include "platform/images/nfd.h"
#include "platform/images/nhd.h"
#include "platform/images/pc98.h"
#include "support/testmachine.h"

using platform::extent;
using platform::geometry;
using platform::locate;
using platform::place;
using testing_support::blankvolume;
using testing_support::geom;

namespace {

const geometry kSmall = geom(512, 1, 1, 2, 64, 2, 400, 0xF8);
const geometry kKilo = geom(1024, 1, 1, 2, 192, 2, 1232, 0xFE);  // a 2HD floppy

void put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + size_t(i)] = uint8_t(v >> (8 * i));
}

// A medium in memory that records the bytes every read touched.
struct medium {
  std::vector<uint8_t> bytes;
  uint64_t lowest = UINT64_MAX;

  platform::mediumreader reader() {
    return [this](uint64_t at, uint8_t* buf, size_t n, std::string* why) {
      if (at + n > bytes.size()) {
        *why = "read past the end";
        return false;
      }
      lowest = std::min(lowest, at);
      std::memcpy(buf, bytes.data() + at, n);
      return true;
    };
  }
  bool find(const place& p, extent* e, geometry* g, std::string* why) {
    platform::medium m;
    m.size = bytes.size();
    m.read = reader();
    std::unique_ptr<platform::volumemap> map;
    const bool ok = locate(p, m, &map, g, why);
    *e = extent();
    if (map) map->linear(e);
    return ok;
  }
};

place partition(unsigned n) {
  place p;
  p.how = place::kind::partition;
  p.partition = uint8_t(n);
  return p;
}

place offset(uint64_t at) {
  place p;
  p.how = place::kind::offset;
  p.offset = at;
  return p;
}

// A disk of sectors filled with 0xD5 with a master boot record whose entry
// n (1 to 4) is given.
struct mbrentry {
  uint8_t flag, type;
  uint32_t start, count;
};

std::vector<uint8_t> disk(size_t sectors, std::initializer_list<std::pair<unsigned, mbrentry>> entries) {
  std::vector<uint8_t> b(sectors * 512, 0xD5);
  std::fill(b.begin(), b.begin() + 512, 0);
  for (const auto& [n, e] : entries) {
    const size_t at = 0x1BE + 16 * (n - 1);
    b[at] = e.flag;
    b[at + 4] = e.type;
    put32(b, at + 8, e.start);
    put32(b, at + 12, e.count);
  }
  b[510] = 0x55;
  b[511] = 0xAA;
  return b;
}

void place_volume(std::vector<uint8_t>& b, size_t at, const geometry& g) {
  std::vector<uint8_t> v = blankvolume(g);
  std::copy(v.begin(), v.end(), b.begin() + long(at));
}

// An Anex86 FDI image: the 32-byte header in a header of hsize bytes, then
// the volume.
std::vector<uint8_t> fdi(const geometry& g, uint32_t hsize) {
  std::vector<uint8_t> v = blankvolume(g);
  std::vector<uint8_t> b(hsize, 0);
  put32(b, 0x04, 0x90);
  put32(b, 0x08, hsize);
  put32(b, 0x0C, uint32_t(v.size()));
  put32(b, 0x10, g.secsize);
  put32(b, 0x14, 8);
  put32(b, 0x18, 2);
  put32(b, 0x1C, 77);
  b.insert(b.end(), v.begin(), v.end());
  return b;
}

TEST(Locate, PrimaryPartitions) {
  medium m;
  // 1: FAT16 at sector 64, 2: hidden FAT12, 3: Linux, 4: empty.
  m.bytes = disk(1200, {{1, {0x80, 0x06, 64, 400}}, {2, {0x00, 0x11, 600, 500}}, {3, {0, 0x83, 1100, 100}}});
  place_volume(m.bytes, 64 * 512, kSmall);
  place_volume(m.bytes, 600 * 512, kSmall);
  extent e;
  geometry g;
  std::string why;
  ASSERT_TRUE(m.find(partition(1), &e, &g, &why)) << why;
  EXPECT_EQ(e.offset, 64u * 512);
  EXPECT_EQ(e.length, 400u * 512);
  EXPECT_EQ(g.maxclu, kSmall.maxclu);
  ASSERT_TRUE(m.find(partition(2), &e, &g, &why)) << why;
  EXPECT_EQ(e.offset, 600u * 512);
  EXPECT_EQ(e.length, 500u * 512);  // the partition, not the BPB, bounds the drive

  // mkfs.fat --mbr: one partition from sector 0, which is also the boot sector.
  m.bytes.assign(400 * 512, 0);
  place_volume(m.bytes, 0, kSmall);
  const size_t at = 0x1BE;
  m.bytes[at + 4] = 0x04;
  put32(m.bytes, at + 12, 400);
  ASSERT_TRUE(m.find(partition(1), &e, &g, &why)) << why;
  EXPECT_EQ(e.offset, 0u);
  EXPECT_EQ(e.length, 400u * 512);
}

// Partitions that are refused, each with the reason that names what is
// there.
TEST(Locate, RefusedPartitions) {
  struct bad {
    const char* name;
    std::vector<uint8_t> bytes;
    unsigned n;
    const char* says;
  };
  std::vector<uint8_t> nosig = disk(1200, {{1, {0, 0x06, 64, 400}}});
  nosig[511] = 0x00;
  std::vector<uint8_t> floppy = blankvolume(kSmall);
  std::vector<uint8_t> nobpb = disk(1200, {{1, {0, 0x06, 64, 400}}});
  const bad cases[] = {
      {"no signature", nosig, 1,
       "no master boot record: sector 0 does not end in the signature 55h AAh (it ends in 55h 00h)"},
      {"boot code in the table", disk(1200, {{2, {0x3C, 0x06, 64, 400}}}), 2,
       "sector 0 holds no partition table: the boot flag of entry 2 is 3Ch, not 00h or 80h"},
      {"empty", disk(1200, {{1, {0, 0x06, 64, 400}}}), 3, "partition 3 is empty (type 00h)"},
      {"extended", disk(1200, {{2, {0, 0x05, 64, 400}}}), 2,
       "partition 2 is an extended partition (type 05h (extended)), which holds logical "
       "partitions; only the primary partitions 1 to 4 can be mapped"},
      {"extended LBA", disk(1200, {{4, {0, 0x0F, 64, 400}}}), 4, "type 0Fh (extended, LBA)"},
      {"FAT32", disk(1200, {{1, {0, 0x0B, 64, 400}}}), 1,
       "partition 1 is of type 0Bh (FAT32), not FAT12 or FAT16"},
      {"FAT32 LBA", disk(1200, {{1, {0, 0x0C, 64, 400}}}), 1, "type 0Ch (FAT32, LBA), not FAT12"},
      {"NTFS", disk(1200, {{1, {0, 0x07, 64, 400}}}), 1, "type 07h (NTFS, exFAT or HPFS)"},
      {"Linux", disk(1200, {{1, {0, 0x83, 64, 400}}}), 1, "partition 1 is of type 83h (Linux)"},
      {"GPT", disk(1200, {{1, {0, 0xEE, 1, 1199}}}), 1, "type EEh (GPT protective"},
      {"unnamed type", disk(1200, {{1, {0, 0x5A, 64, 400}}}), 1,
       "partition 1 is of type 5Ah, not FAT12 or FAT16"},
      {"no sectors", disk(1200, {{1, {0, 0x06, 64, 0}}}), 1, "partition 1 (type 06h (FAT16)) has no sectors"},
      {"past the end", disk(1200, {{1, {0, 0x06, 1000, 201}}}), 1,
       "partition 1 (sectors 1000 to 1200) runs past the end of the image (1200 sectors of 512 bytes)"},
      {"short image", std::vector<uint8_t>(300, 0), 1,
       "the image is too short for a master boot record (300 bytes)"},
      {"a floppy", floppy, 1,
       "partition 1 is empty (type 00h); sector 0 holds a FAT volume itself: map the file without @@p1"},
      {"no volume inside", nobpb, 1, "partition 1: no valid BPB: sector size 54741"},
  };
  for (const bad& c : cases) {
    SCOPED_TRACE(c.name);
    medium m;
    m.bytes = c.bytes;
    extent e;
    geometry g;
    std::string why;
    EXPECT_FALSE(m.find(partition(c.n), &e, &g, &why));
    EXPECT_NE(why.find(c.says), std::string::npos) << why;
  }
}

// An explicit offset: nothing before it is read, the volume's BPB bounds
// the drive, and an FDI header there is not looked for.
TEST(Locate, ExplicitOffset) {
  medium m;
  m.bytes = disk(1200, {{1, {0, 0x06, 64, 400}}});
  place_volume(m.bytes, 64 * 512, kSmall);
  extent e;
  geometry g;
  std::string why;
  ASSERT_TRUE(m.find(offset(64 * 512), &e, &g, &why)) << why;
  EXPECT_EQ(e.offset, 64u * 512);
  EXPECT_EQ(e.length, kSmall.totsec * 512);
  EXPECT_EQ(m.lowest, 64u * 512);

  m.lowest = UINT64_MAX;
  EXPECT_FALSE(m.find(offset(65 * 512), &e, &g, &why));
  EXPECT_EQ(why.rfind("at offset 33280: no valid BPB: ", 0), 0u) << why;
  EXPECT_EQ(m.lowest, 65u * 512);
  EXPECT_FALSE(m.find(offset(1200 * 512), &e, &g, &why));
  EXPECT_EQ(why, "offset 614400 is past the end of the image (614400 bytes)");
  EXPECT_EQ(e.length, 0u);
  EXPECT_FALSE(m.find(offset(1200 * 512 - 100), &e, &g, &why));
  EXPECT_NE(why.find("short boot sector: got 100 bytes instead of 512"), std::string::npos) << why;

  // The whole disk, or offset 0: a partition table, with a word on how to
  // name the partition.
  for (const place& p : {place(), offset(0)}) {
    EXPECT_FALSE(m.find(p, &e, &g, &why));
    EXPECT_NE(why.find("a master boot record (partition table), not a FAT volume; its partition 1 "
                       "is of type 06h (FAT16): map it as PATH@@p1"),
              std::string::npos)
        << why;
  }
}

TEST(Locate, FdiHeader) {
  for (uint32_t hsize : {4096u, 512u, 8192u}) {
    SCOPED_TRACE(hsize);
    medium m;
    m.bytes = fdi(kKilo, hsize);
    extent e;
    geometry g;
    std::string why;
    ASSERT_TRUE(m.find(place(), &e, &g, &why)) << why;
    EXPECT_EQ(e.offset, hsize);
    EXPECT_EQ(e.length, 1232u * 1024);
    EXPECT_EQ(g.secsize, 1024);
    EXPECT_EQ(g.maxclu, kKilo.maxclu);
    // An explicit offset is taken as it is: the header's own, or 0.
    ASSERT_TRUE(m.find(offset(hsize), &e, &g, &why)) << why;
    EXPECT_EQ(e.offset, hsize);
    EXPECT_FALSE(m.find(offset(0), &e, &g, &why));
    EXPECT_NE(why.find("no valid BPB: "), std::string::npos) << why;
    EXPECT_NE(why.find("; the file is an Anex86 FDI image whose volume starts at byte " +
                       std::to_string(hsize) + " (map it without @@0)"),
              std::string::npos)
        << why;
    // A header of many cylinders (at 1Ch) and zeros after it is no D88
    // header of a disk shorter than the file.
    put32(m.bytes, 0x1C, 1024);
    ASSERT_TRUE(m.find(place(), &e, &g, &why)) << why;
    EXPECT_EQ(e.offset, hsize);
  }

  struct bad {
    const char* name;
    uint32_t at, value;  // a double word of the header changed
    bool blankvolume;
    const char* says;
  };
  const bad cases[] = {
      {"no volume after the header", 0, 0, true,
       "an Anex86 FDI image; after its 4096-byte header: no valid BPB: sector size 0"},
      {"header size past the end", 0x08, 1u << 30, false,
       "an Anex86 FDI image whose header size (1073741824 bytes) is not inside the file (1265664 "
       "bytes)"},
      {"header size inside the volume", 0x08, 4096 + 1024, false,
       "an Anex86 FDI image; after its 5120-byte header: no valid BPB"},
      // Not an FDI header (the reserved word is not 0): the plain reason.
      {"not a header", 0x00, 7, true, "no valid BPB: sector size 0"},
  };
  for (const bad& c : cases) {
    SCOPED_TRACE(c.name);
    medium m;
    m.bytes = fdi(kKilo, 4096);
    put32(m.bytes, c.at, c.value);
    if (c.blankvolume) std::fill(m.bytes.begin() + 4096, m.bytes.end(), 0);
    extent e;
    geometry g;
    std::string why;
    EXPECT_FALSE(m.find(place(), &e, &g, &why));
    EXPECT_EQ(why.rfind(c.says, 0), 0u) << why;
    EXPECT_EQ(e.offset, 0u);
  }
}

// D88 and NFD images are recognised by their headers, and a broken one is
// refused with what is wrong in it; near misses are no container.
TEST(Locate, FloppyContainersRecognisedByTheirHeaders) {
  auto d88 = [](uint8_t media, uint32_t disksize, uint32_t track0) {
    std::vector<uint8_t> b(0x2B0 + 8 * 1024, 0x40);
    std::fill(b.begin(), b.begin() + 0x2B0, 0);
    std::memcpy(b.data(), "GAMEDISK", 8);
    b[0x1B] = media;
    put32(b, 0x1C, disksize);
    put32(b, 0x20, track0);
    return b;
  };
  auto nfd = [](char revision) {
    std::vector<uint8_t> b(0x10000, 0);
    std::memcpy(b.data(), "T98FDDIMAGE.R", 13);
    b[13] = uint8_t(revision);
    return b;
  };
  const uint32_t size = 0x2B0 + 8 * 1024;
  struct named {
    const char* name;
    std::vector<uint8_t> bytes;
    const char* says;
  };
  const named cases[] = {
      {"D88 2HD", d88(0x20, size, 0x2B0),
       "D88 image, 2HD, 1 track: track 0 claims 16448 sectors (at most 255)"},
      {"D88 2DD, no tracks", d88(0x10, size, 0),
       "D88 image, 2DD, 0 tracks: track 0 has no record of cylinder 0, head 0, sector 1: no "
       "boot sector"},
      {"D88 of 160 tracks", d88(0x00, size, 0x2A0), "D88 image, 2D, 1 track: track 0 claims 0"},
      {"NFD r0", nfd('0'),
       "NFD image (revision 0): its header size (0 bytes) is not inside the file (65536 bytes)"},
      {"NFD r1", nfd('1'), "NFD image (revision 1): its header size (0 bytes)"},
      // Bytes after the disk: still D88, and a refusal names both sizes.
      {"D88 shorter than the file", d88(0x20, size - 1000, 0x2B0),
       "D88 image, 2HD, 1 track: track 0 claims 16448 sectors (at most 255); its header gives a "
       "disk of 7880 bytes, and the image holds 8880 bytes"},
      // Near misses keep the plain reason.
      {"unknown media", d88(0x50, size, 0x2B0), "no valid BPB: "},
      {"track past the end", d88(0x20, size, size + 16), "no valid BPB: "},
      {"NFD r2", nfd('2'), "no valid BPB: "},
  };
  for (const named& c : cases) {
    SCOPED_TRACE(c.name);
    medium m;
    m.bytes = c.bytes;
    extent e;
    geometry g;
    std::string why;
    EXPECT_FALSE(m.find(place(), &e, &g, &why));
    EXPECT_EQ(why.rfind(c.says, 0), 0u) << why;
  }
}

// A PC-98 disk of 2 heads and 8 sectors a track (a cylinder of 16 sectors):
// an IPL (with or without its signature "IPL1") in sector 0, the table in
// sector 1, a FAT16 partition over cylinders 2 to 26 and another of system
// 61h (FAT32) after it; mbr adds a master boot record in use to sector 0.
std::vector<uint8_t> pc98disk(bool ipl, bool mbr) {
  std::vector<uint8_t> b(60 * 16 * 512, 0xD5);
  std::fill(b.begin(), b.begin() + 1024, 0);
  if (ipl) std::memcpy(&b[4], "IPL1", 4);
  if (mbr) {
    b[0x1BE + 4] = 0x06;
    put32(b, 0x1BE + 8, 64);
    put32(b, 0x1BE + 12, 400);
  }
  b[510] = 0x55;
  b[511] = 0xAA;
  auto entry = [&](unsigned i, uint8_t sid, uint16_t scyl, uint16_t ecyl) {
    uint8_t* e = &b[512 + platform::pc98::kEntrySize * i];
    e[platform::pc98::kMid] = 0xA0;
    e[platform::pc98::kSid] = sid;
    e[platform::pc98::kStartCyl] = uint8_t(scyl);
    e[platform::pc98::kEndCyl] = uint8_t(ecyl);
    std::memcpy(e + platform::pc98::kName, "MS-DOS          ", 16);
  };
  entry(0, 0xA1, 2, 26);
  entry(1, 0xE1, 27, 40);
  place_volume(b, 2 * 16 * 512, kSmall);
  place_volume(b, 64 * 512, kSmall);
  return b;
}

TEST(Locate, Pc98Partitions) {
  place p1 = partition(1);
  p1.heads = 2;
  p1.sectors = 8;
  extent e;
  geometry g;
  std::string why;
  medium m;
  for (bool ipl : {false, true}) {
    SCOPED_TRACE(ipl ? "IPL" : "no IPL signature");
    m.bytes = pc98disk(ipl, false);
    ASSERT_TRUE(m.find(p1, &e, &g, &why)) << why;
    EXPECT_EQ(e.offset, 2u * 16 * 512);
    EXPECT_EQ(e.length, 25u * 16 * 512);  // to the end of the last cylinder
    EXPECT_EQ(g.maxclu, kSmall.maxclu);
  }
  // A master boot record in use wins over a table in sector 1, unless sector
  // 0 is a NEC IPL.
  m.bytes = pc98disk(false, true);
  ASSERT_TRUE(m.find(p1, &e, &g, &why)) << why;
  EXPECT_EQ(e.offset, 64u * 512);
  m.bytes = pc98disk(true, true);
  ASSERT_TRUE(m.find(p1, &e, &g, &why)) << why;
  EXPECT_EQ(e.offset, 2u * 16 * 512);

  m.bytes = pc98disk(true, false);
  struct bad {
    const char* name;
    place p;
    const char* says;
  };
  place p2 = p1, p3 = p1;
  p2.partition = 2;
  p3.partition = 3;
  const bad cases[] = {
      {"no geometry", partition(1),
       "the disk has a PC-98 partition table, which gives cylinders, but its heads and sectors "
       "a track are not known: give them with --geometry L=HEADS/SECTORS"},
      {"FAT32", p2, "partition 2 ('MS-DOS') is of system E1h (FAT32), not FAT12 or FAT16"},
      {"empty", p3, "partition 3 of the PC-98 partition table is empty"},
      {"whole", place(),
       "no valid BPB: sector size 0 is not a power of two from 128 to 32768; the disk has a PC-98 "
       "partition table, whose partition 1 is of system A1h (FAT16): map it as PATH@@p1"},
  };
  for (const bad& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(m.find(c.p, &e, &g, &why));
    EXPECT_EQ(why, c.says);
  }

  // Partition 2 moved over partition 1: after a NEC IPL the table is still
  // the disk's, and each of the two is refused naming the other; without the
  // IPL's signature such entries are no table, and the MBR is read.
  m.bytes[512 + platform::pc98::kEntrySize + platform::pc98::kStartCyl] = 20;
  const bad overlapping[] = {
      {"first", p1,
       "partition 1 ('MS-DOS', cylinders 2 to 26) overlaps partition 2 ('MS-DOS', cylinders 20 "
       "to 40) in the PC-98 partition table"},
      {"second", p2,
       "partition 2 ('MS-DOS', cylinders 20 to 40) overlaps partition 1 ('MS-DOS', cylinders 2 "
       "to 26) in the PC-98 partition table"},
      {"whole", place(),
       "no valid BPB: sector size 0 is not a power of two from 128 to 32768; the disk has a PC-98 "
       "partition table, whose partition 1 ('MS-DOS', cylinders 2 to 26) overlaps partition 2 "
       "('MS-DOS', cylinders 20 to 40)"},
  };
  for (const bad& c : overlapping) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(m.find(c.p, &e, &g, &why));
    EXPECT_EQ(why, c.says);
  }
  std::memset(&m.bytes[4], 0, 4);
  EXPECT_FALSE(m.find(p2, &e, &g, &why));
  EXPECT_EQ(why, "partition 2 is empty (type 00h)");
}

// Every container that the writers make, around a new volume, is found and
// measured by the reader as it was written: the volume's geometry, where it
// lies, and its boot sector's bytes through the map.
TEST(Locate, WrittenContainersAreFoundAsWritten) {
  using platform::imagebytes;
  using platform::trackshape;
  platform::newvolume floppy;  // 1.23 MB of 1024-byte sectors
  floppy.secsize = 1024;
  floppy.rootents = 192;
  floppy.totsec = 1232;
  floppy.media = 0xFE;
  floppy.spt = 8;
  floppy.heads = 2;
  ASSERT_TRUE(platform::sizefats(&floppy));
  const trackshape tracks{1024, 8, 2, 77};
  platform::newvolume part;  // FAT16 in a partition from sector 3 * 8 * 17
  part.clusec = 4;
  part.rootents = 512;
  part.totsec = 40 * 8 * 17;
  part.fatbits = 16;
  part.hidden = 3 * 8 * 17;
  ASSERT_TRUE(platform::sizefats(&part));
  const trackshape disk{512, 17, 8, 43};
  uint8_t pc98entry[32] = {0xA0, 0xA1};
  platform::st16(pc98entry + platform::pc98::kStartCyl, 3);
  platform::st16(pc98entry + platform::pc98::kEndCyl, 42);
  platform::mbr::entry mbrentry{0x80, 0x06, 3 * 8 * 17, 40 * 8 * 17};
  const imagebytes fv = platform::volumebytes(floppy), pv = platform::volumebytes(part);
  const imagebytes mbr = platform::mbrdisk(pv, mbrentry, disk, 43 * 8 * 17, 0x1234ABCD);
  const imagebytes pc98 = platform::pc98tabledisk(pv, pc98entry, disk);

  struct written {
    const char* name;
    imagebytes image;
    place p;
    const platform::newvolume* v;
    int64_t offset;  // of a volume in one run of bytes; -1 for a sector map
  };
  imagebytes d88, nfd;
  std::string why;
  ASSERT_TRUE(platform::d88image(fv, tracks, &d88, &why)) << why;
  ASSERT_TRUE(platform::nfdimage(fv, tracks, &nfd, &why)) << why;
  place p1 = partition(1), p1geometry = partition(1);
  p1geometry.heads = 8;
  p1geometry.sectors = 17;
  const written cases[] = {
      {"raw", fv, place(), &floppy, 0},
      {"FDI", platform::anex86image(fv, platform::fditype(tracks), tracks), place(), &floppy, 4096},
      {"HDI of a volume", platform::anex86image(fv, platform::anex86::kTypeHDI, tracks), place(),
       &floppy, 4096},
      {"NHD of a volume", platform::nhdimage(fv, tracks), place(), &floppy, 512},
      {"D88", d88, place(), &floppy, -1},
      {"NFD revision 0", nfd, place(), &floppy, -1},
      {"master boot record", mbr, p1, &part, 3 * 8 * 17 * 512},
      {"master boot record in an HDI image", platform::anex86image(mbr, 0, disk), p1, &part,
       4096 + 3 * 8 * 17 * 512},
      {"PC-98 table with its geometry", pc98, p1geometry, &part, 3 * 8 * 17 * 512},
      {"PC-98 table in an HDI image", platform::anex86image(pc98, 0, disk), p1, &part,
       4096 + 3 * 8 * 17 * 512},
      {"PC-98 table in an NHD image", platform::nhdimage(pc98, disk), p1, &part,
       512 + 3 * 8 * 17 * 512},
  };
  for (const written& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> bytes(size_t(c.image.size));
    c.image.copy(0, bytes.data(), bytes.size());
    medium m;
    m.bytes = bytes;
    platform::medium pm;
    pm.size = bytes.size();
    pm.read = m.reader();
    std::unique_ptr<platform::volumemap> map;
    geometry g;
    ASSERT_TRUE(locate(c.p, pm, &map, &g, &why)) << why;
    EXPECT_EQ(g.secsize, c.v->secsize);
    EXPECT_EQ(g.totsec, c.v->totsec);
    EXPECT_EQ(g.fatsec, c.v->fatsec);
    EXPECT_EQ(uint32_t(g.maxclu - 1), platform::dataclusters(*c.v));
    extent e;
    EXPECT_EQ(map->linear(&e), c.offset >= 0);
    if (c.offset >= 0) {
      EXPECT_EQ(e.offset, uint64_t(c.offset));
    }
    // The boot sector and the first FAT's first sector, through the map.
    std::vector<platform::span> spans;
    ASSERT_TRUE(map->spans(0, 2, g.secsize, true, pm, &spans, &why)) << why;
    std::vector<uint8_t> want(2 * size_t(g.secsize)), got;
    platform::volumebytes(*c.v).copy(0, want.data(), want.size());
    for (const platform::span& s : spans) got.insert(got.end(), bytes.begin() + long(s.at), bytes.begin() + long(s.at + s.length));
    EXPECT_TRUE(got == want);
  }
}

// The bytes each volume's map holds, which keep two drives on one file off
// each other: a raw volume as far as its BPB goes, a partition whole, bytes
// where no volume was found from the place on, and a disk of a D88 file its
// header and its tracks' records, not the gap between them nor the other
// disk.
TEST(Locate, HeldBytes) {
  // A D88 disk of two tracks of four 512-byte sectors, 32 bytes apart.
  const geometry tiny = geom(512, 1, 1, 1, 16, 1, 8, 0xF0);
  std::vector<uint8_t> vol = blankvolume(tiny);
  vol[platform::bpb::kSecPerTrk] = 4;
  vol[platform::bpb::kNumHeads] = 1;
  const uint32_t header = 0x2B0, track = 4 * (16 + 512), gap = 32;
  const uint32_t disksize = header + track + gap + track;
  auto d88disk = [&] {
    std::vector<uint8_t> b(disksize, 0);
    b[0x1B] = 0x20;  // 2HD
    put32(b, 0x1C, disksize);
    put32(b, 0x20, header);
    put32(b, 0x24, header + track + gap);
    for (unsigned t = 0; t < 2; ++t)
      for (unsigned r = 0; r < 4; ++r) {
        // One head: track t is cylinder t.
        uint8_t* rec = &b[header + t * (track + gap) + r * (16 + 512)];
        rec[0] = uint8_t(t);
        rec[2] = uint8_t(r + 1);
        rec[3] = 2;
        rec[4] = 4;
        rec[0x0F] = 0x02;  // 512 bytes of data
        std::copy_n(vol.begin() + (t * 4 + r) * 512, 512, rec + 16);
      }
    return b;
  };
  std::vector<uint8_t> two = d88disk(), second = d88disk();
  two.insert(two.end(), second.begin(), second.end());
  place d1, d2;
  d1.how = d2.how = place::kind::disk;
  d1.disk = 1;
  d2.disk = 2;

  std::vector<uint8_t> raw = blankvolume(kSmall);
  raw.resize(raw.size() * 2, 0xD5);
  std::vector<uint8_t> mbr = disk(1200, {{1, {0, 0x06, 64, 500}}});
  place_volume(mbr, 64 * 512, kSmall);

  struct heldcase {
    const char* name;
    const std::vector<uint8_t>& bytes;
    place p;
    std::vector<extent> held;
  } cases[] = {
      {"raw, whole", raw, place(), {{0, 400 * 512}}},
      {"raw, an offset with no volume", raw, offset(1024), {{1024, raw.size() - 1024}}},
      {"a partition larger than its volume", mbr, partition(1), {{64 * 512, 500 * 512}}},
      {"D88 disk 1", two, d1, {{0, header + track}, {header + track + gap, track}}},
      {"D88 disk 2", two, d2,
       {{disksize, header + track}, {disksize + header + track + gap, track}}},
      {"D88, whole", two, place(), {{0, header + track}, {header + track + gap, track}}},
  };
  for (const heldcase& c : cases) {
    SCOPED_TRACE(c.name);
    platform::medium m;
    m.size = c.bytes.size();
    m.read = [&](uint64_t at, uint8_t* buf, size_t n, std::string*) {
      std::memcpy(buf, c.bytes.data() + at, n);
      return true;
    };
    std::unique_ptr<platform::volumemap> map;
    geometry g;
    std::string why;
    locate(c.p, m, &map, &g, &why);
    const std::vector<extent> held = within(map->held(), m.size);
    ASSERT_EQ(held.size(), c.held.size()) << why;
    for (size_t i = 0; i < held.size(); ++i) {
      EXPECT_EQ(held[i].offset, c.held[i].offset) << i;
      EXPECT_EQ(held[i].length, c.held[i].length) << i;
    }
  }
}

}  // namespace
