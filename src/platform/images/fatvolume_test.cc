// New volumes: the layout of a blank that fits a source, the standard
// formats it takes at their sizes, the limits of the FAT widths with the
// sizes its refusals name, and the bytes of the volume as the project's own
// BPB reader sees them.
#include "platform/images/fatvolume.h"

#include <gtest/gtest.h>

#include "platform/images/bpb.h"

using platform::blanksource;
using platform::floppyformat;
using platform::newvolume;

namespace {

// A source with the figures of a volume that mkfs.fat lays out.
blanksource sourceof(uint16_t secsize, uint16_t clusec, uint8_t fatbits, uint16_t rootents,
                     uint32_t clusters, uint32_t totsec) {
  blanksource s;
  s.secsize = secsize;
  s.clusec = clusec;
  s.fatbits = fatbits;
  s.rootents = rootents;
  s.clusters = clusters;
  s.totsec = totsec;
  s.media = 0xF8;
  s.spt = 32;
  s.heads = 64;
  return s;
}

// The bytes of v, whole.
std::vector<uint8_t> bytesof(const newvolume& v) {
  const platform::imagebytes b = platform::volumebytes(v);
  std::vector<uint8_t> out(size_t(b.size));
  b.copy(0, out.data(), out.size());
  return out;
}

// Each standard format, fitted to a source of its own cluster size at its
// size, comes out as the machines' formatters write it (the layouts of the
// manual's BLANK DESTINATIONS).
TEST(FatVolume, StandardFormatsAsTheirFormattersWriteThem) {
  struct format {
    const char* name;  // what --size takes
    uint32_t kb;
    uint16_t secsize, cylinders, heads, sectors;
    uint8_t media;
    uint16_t clusec, rootents, fatsec;
  };
  const format formats[] = {
      {"360K", 360, 512, 40, 2, 9, 0xFD, 2, 112, 2},
      {"720K", 720, 512, 80, 2, 9, 0xF9, 2, 112, 3},
      {"1.2M", 1200, 512, 80, 2, 15, 0xF9, 1, 224, 7},
      {"1.44M", 1440, 512, 80, 2, 18, 0xF0, 1, 224, 9},
      {"2.88M", 2880, 512, 80, 2, 36, 0xF0, 2, 240, 9},
      {"640K", 640, 512, 80, 2, 8, 0xFB, 2, 112, 2},
      {"1.23M", 1232, 1024, 77, 2, 8, 0xFE, 1, 192, 2},
  };
  for (const format& f : formats) {
    SCOPED_TRACE(f.name);
    const uint32_t totsec = f.kb * 1024 / f.secsize;
    ASSERT_EQ(uint32_t(f.cylinders) * f.heads * f.sectors, totsec);
    // A source of another geometry but the format's cluster size, with a
    // smaller root and fewer clusters.
    blanksource s = sourceof(f.secsize, f.clusec, 12, 16, 300, totsec);
    newvolume v;
    const floppyformat* got = nullptr;
    std::string why;
    ASSERT_TRUE(platform::fitblank(s, 0, &v, &got, &why)) << why;
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(got, platform::floppyformatof(uint64_t(f.kb) * 1024, f.secsize));
    EXPECT_STREQ(got->sizename, f.name);
    EXPECT_EQ(v.totsec, totsec);
    EXPECT_EQ(v.spt, f.sectors);
    EXPECT_EQ(v.heads, f.heads);
    EXPECT_EQ(v.media, f.media);
    EXPECT_EQ(v.rootents, f.rootents);
    EXPECT_EQ(v.fatsec, f.fatsec);
    EXPECT_EQ(v.ressec, 1);
    EXPECT_EQ(v.fatnum, 2);
    // The same size named by --size.
    uint64_t bytes = 0;
    ASSERT_TRUE(platform::parsesize(f.name, &bytes, &why)) << why;
    EXPECT_EQ(bytes, uint64_t(f.kb) * 1024);
  }
}

// What the blank keeps of its source: cluster size, FAT width and count, at
// least its root (in whole sectors) and clusters; a standard size whose root
// would leave too few clusters keeps the source's root.
TEST(FatVolume, FollowsTheSource) {
  struct fit {
    const char* name;
    blanksource src;
    uint64_t bytes;
    uint16_t rootents;
    bool standard;
  };
  blanksource onefat = sourceof(512, 4, 16, 512, 16343, 65536);
  onefat.fatnum = 1;
  const fit cases[] = {
      {"a root of 100 entries takes whole sectors", sourceof(512, 4, 16, 100, 8000, 32768), 0, 112,
       false},
      {"a larger root than the format's stays", sourceof(512, 1, 12, 320, 2800, 2880), 0, 320, true},
      // 1.44 MB with a root of 16 entries has 2860 clusters; the format's
      // root of 224 would leave 2847.
      {"the format's root leaves too few clusters", sourceof(512, 1, 12, 16, 2860, 2880), 0, 16,
       true},
      {"one FAT", onefat, 0, 512, false},
      {"larger, the same cluster size", sourceof(1024, 1, 12, 192, 1221, 1232), 1600 * 1024, 192,
       false},
  };
  for (const fit& c : cases) {
    SCOPED_TRACE(c.name);
    newvolume v;
    const floppyformat* got = nullptr;
    std::string why;
    ASSERT_TRUE(platform::fitblank(c.src, c.bytes, &v, &got, &why)) << why;
    EXPECT_EQ(v.secsize, c.src.secsize);
    EXPECT_EQ(v.clusec, c.src.clusec);
    EXPECT_EQ(v.fatbits, c.src.fatbits);
    EXPECT_EQ(v.fatnum, c.src.fatnum);
    EXPECT_EQ(v.rootents, c.rootents);
    EXPECT_GE(platform::dataclusters(v), c.src.clusters);
    EXPECT_EQ(got != nullptr, c.standard);
    EXPECT_EQ(uint64_t(v.totsec) * v.secsize, c.bytes ? c.bytes : uint64_t(c.src.totsec) * c.src.secsize);
  }
}

// "sizes from 1440K to 2061K would do": the two sizes of a refusal.
bool namedsizes(const std::string& why, uint64_t* from, uint64_t* to) {
  const size_t at = why.find("sizes from ");
  unsigned long long a = 0, b = 0;
  if (at == std::string::npos ||
      std::sscanf(why.c_str() + at, "sizes from %lluK to %lluK would do", &a, &b) != 2)
    return false;
  *from = a * 1024;
  *to = b * 1024;
  return true;
}

// Sizes too small for the source or too large for its FAT width are refused
// with the sizes that would do: both ends of them fit, and a cluster beyond
// either end does not. FAT12 stops at 4084 clusters (where the program and
// fsck.fat agree); FAT16 runs from 4086 (where the program sees it) to 65524.
TEST(FatVolume, RefusedSizesNameTheSizesThatDo) {
  struct limit {
    const char* name;
    blanksource src;
    uint64_t refused;  // a size the blank cannot have
    uint32_t least, most;  // clusters at the ends of the sizes that do
  };
  const limit cases[] = {
      {"FAT12 of 1 sector, too large", sourceof(512, 1, 12, 224, 2847, 2880), 4 << 20, 2847, 4084},
      {"FAT12 of 1 sector, too small", sourceof(512, 1, 12, 224, 2847, 2880), 1 << 20, 2847, 4084},
      {"FAT12 of 2 sectors of 1024 bytes", sourceof(1024, 2, 12, 192, 600, 1232), 16 << 20, 600, 4084},
      {"FAT16 of 4 sectors, too large", sourceof(512, 4, 16, 512, 16343, 65536), 200 << 20, 16343,
       65524},
      {"FAT16 just above FAT12", sourceof(512, 1, 16, 512, 4086, 4200), 2 << 20, 4086, 65524},
  };
  for (const limit& c : cases) {
    SCOPED_TRACE(c.name);
    newvolume v;
    const floppyformat* got = nullptr;
    std::string why;
    ASSERT_FALSE(platform::fitblank(c.src, c.refused, &v, &got, &why));
    uint64_t from = 0, to = 0;
    ASSERT_TRUE(namedsizes(why, &from, &to)) << why;
    for (uint64_t size : {from, to}) {
      ASSERT_TRUE(platform::fitblank(c.src, size, &v, &got, &why)) << size << ": " << why;
      EXPECT_GE(platform::dataclusters(v), c.least);
      EXPECT_LE(platform::dataclusters(v), c.most);
    }
    const uint64_t cluster = uint64_t(c.src.secsize) * c.src.clusec;
    const uint64_t below = (from - cluster - 1024) / 1024 * 1024, above = to + cluster + 1024;
    EXPECT_FALSE(platform::fitblank(c.src, below, &v, &got, &why)) << below;
    EXPECT_FALSE(platform::fitblank(c.src, above, &v, &got, &why)) << above;
  }
  // No size holds more clusters than the width does.
  newvolume v;
  const floppyformat* got = nullptr;
  std::string why;
  EXPECT_FALSE(platform::fitblank(sourceof(512, 1, 12, 224, 4085, 4200), 0, &v, &got, &why));
  EXPECT_EQ(why, "a FAT12 blank of 512-byte sectors and 1 sector a cluster holds at most 4084 "
                 "clusters, fewer than the source's 4085");
  // A size of no whole sectors.
  EXPECT_FALSE(platform::fitblank(sourceof(1024, 1, 12, 192, 1221, 1232), 1474560 + 512, &v, &got, &why));
  EXPECT_EQ(why, "1475072 bytes are no whole number of 1024-byte sectors, the source's");
}

// At the source's own size, a source whose FAT is larger than it needs to
// be may leave fewer clusters than a tight FAT would: the blank's FAT grows
// to stay within FAT12.
TEST(FatVolume, TheSourcesSizeStaysWithinItsWidth) {
  // 4084 clusters of 512 bytes with a FAT of 13 sectors: 12 would hold them.
  const blanksource s = sourceof(512, 1, 12, 224, 4084, 1 + 2 * 13 + 14 + 4084);
  newvolume v;
  const floppyformat* got = nullptr;
  std::string why;
  ASSERT_TRUE(platform::fitblank(s, 0, &v, &got, &why)) << why;
  EXPECT_EQ(platform::dataclusters(v), 4084u);
  EXPECT_EQ(v.fatsec, 13);
}

// The bytes: a BPB that the project's reader measures as laid out, the
// extended BPB and the signature, each FAT's first entries, nothing else.
TEST(FatVolume, BytesMeasureAsLaidOut) {
  struct made {
    const char* name;
    blanksource src;
    const char* fstype;
    uint8_t fat[4];
  };
  const made cases[] = {
      // 1.23 MB: the format's media byte FEh.
      {"FAT12 of 1024-byte sectors", sourceof(1024, 1, 12, 192, 1221, 1232), "FAT12   ", {0xFE, 0xFF, 0xFF, 0x00}},
      {"FAT16", sourceof(512, 4, 16, 512, 16343, 65536), "FAT16   ", {0xF8, 0xFF, 0xFF, 0xFF}},
      {"FAT16 of more than 65535 sectors", sourceof(512, 4, 16, 512, 20000, 81920), "FAT16   ",
       {0xF8, 0xFF, 0xFF, 0xFF}},
  };
  for (const made& c : cases) {
    SCOPED_TRACE(c.name);
    newvolume v;
    const floppyformat* got = nullptr;
    std::string why;
    ASSERT_TRUE(platform::fitblank(c.src, 0, &v, &got, &why)) << why;
    v.serial = 0x1234ABCD;
    const std::vector<uint8_t> b = bytesof(v);
    ASSERT_EQ(b.size(), size_t(v.totsec) * v.secsize);
    platform::geometry g;
    ASSERT_TRUE(platform::parsebpb(b.data(), b.size(), &g, &why)) << why;
    EXPECT_EQ(g.secsize, v.secsize);
    EXPECT_EQ(g.clusec, v.clusec);
    EXPECT_EQ(g.totsec, v.totsec);
    EXPECT_EQ(g.fatsec, v.fatsec);
    EXPECT_EQ(g.rootents, v.rootents);
    EXPECT_EQ(uint32_t(g.maxclu - 1), platform::dataclusters(v));
    EXPECT_EQ(g.maxclu > 0xFF6, v.fatbits == 16);
    EXPECT_EQ(b[0x1FE], 0x55);
    EXPECT_EQ(b[0x1FF], 0xAA);
    EXPECT_EQ(b[platform::bpb::kBootSig], 0x29);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&b[platform::bpb::kFilSysType]), 8), c.fstype);
    EXPECT_EQ(b[platform::bpb::kVolId], 0xCD);
    EXPECT_EQ(b[platform::bpb::kState], 0);  // clean
    size_t nonzero = 0;
    for (unsigned k = 0; k < v.fatnum; ++k) {
      const size_t fat = (v.ressec + size_t(k) * v.fatsec) * v.secsize;
      for (size_t i = 0; i < 4; ++i) EXPECT_EQ(b[fat + i], c.fat[i]) << "FAT " << k << " byte " << i;
      for (size_t i = fat; i < fat + size_t(v.fatsec) * v.secsize; ++i) nonzero += b[i] != 0;
    }
    EXPECT_EQ(nonzero, v.fatnum * (v.fatbits == 16 ? 4u : 3u));
    // The root and the data area are empty.
    const size_t root = (v.ressec + size_t(v.fatnum) * v.fatsec) * v.secsize;
    EXPECT_TRUE(std::all_of(b.begin() + long(root), b.end(), [](uint8_t x) { return x == 0; }));
  }
}

TEST(FatVolume, Sizes) {
  struct size {
    const char* text;
    uint64_t bytes;  // 0: refused
  };
  const size cases[] = {
      {"1474560", 1474560}, {"1440K", 1474560}, {"1440k", 1474560}, {"1.44M", 1474560},
      {"1.23m", 1261568},   {"64M", 64 << 20},  {"2G", uint64_t(2) << 30}, {"1.2M", 1228800},
      {"", 0},              {"K", 0},           {"1.5M", 0},          {"12KB", 0},
      {"-1", 0},            {"0", 0},           {"99999999999999999999", 0},
  };
  for (const size& c : cases) {
    SCOPED_TRACE(c.text);
    uint64_t bytes = 0;
    std::string why;
    EXPECT_EQ(platform::parsesize(c.text, &bytes, &why), c.bytes != 0) << why;
    if (c.bytes) {
      EXPECT_EQ(bytes, c.bytes);
    }
  }
  EXPECT_EQ(platform::sizetext(1474560), "1440 KB");
  EXPECT_EQ(platform::sizetext(64 << 20), "64 MB");
  EXPECT_EQ(platform::sizetext(67075072), "63.97 MB");
  EXPECT_EQ(platform::sizetext(uint64_t(3) << 29), "1.5 GB");
}

}  // namespace
