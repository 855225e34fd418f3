// Real volumes for the end-to-end tests: made by mkfs.fat, filled by mtools,
// wrapped in disk images and floppy containers, read back here only as far
// as the tests need to find their areas and clusters, and judged by fsck.fat
// and mtools.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace e2e {

// In front of every mtools command: no check of the BPB against a drive's
// geometry, and no long names beside the 8.3 names the fixtures use.
inline const char* const kMtools = "export MTOOLS_SKIP_CHECK=1 MTOOLS_NO_VFAT=1; ";

// s as one word of a shell command line.
std::string quote(const std::string& s);

// The figures of a boot sector's BPB and where they put the volume's areas,
// in sectors of secsize bytes.
struct layout {
  uint32_t secsize = 0, clusec = 0, ressec = 0, fatnum = 0, rootents = 0, fatsec = 0, totsec = 0;
  uint32_t rootsec = 0, dirsec = 0, firstdata = 0, maxclu = 0;

  bool fat16() const { return maxclu > 0x0FF6; }
  uint32_t clusize() const { return secsize * clusec; }
  // The first sector of FAT copy `copy` (0 for the first) and of cluster n.
  uint32_t fat(uint32_t copy) const { return ressec + copy * fatsec; }
  uint32_t cluster(uint32_t n) const { return firstdata + (n - 2) * clusec; }
  // Sector s (count sectors) of an image of this volume.
  std::string sectors(const std::string& image, uint32_t s, uint32_t count = 1) const {
    return image.substr(size_t(s) * secsize, size_t(count) * secsize);
  }
};
// The layout of the volume whose bytes image holds from its boot sector on;
// an empty layout, and a test failure, when image holds no BPB.
layout readlayout(const std::string& image);
// Entry n of the image's first FAT.
uint32_t fatentry(const std::string& image, const layout& l, uint32_t n);
// The clusters that the first FAT marks as in use (neither free nor bad), in
// ascending order.
std::vector<uint32_t> used(const std::string& image, const layout& l);

// Makes a formatted image of kb kilobytes in place of any file at path:
// mkfs.fat -C --invariant with a fixed volume id and the options.
void format(const std::string& path, unsigned kb, const std::string& options,
            const std::string& volid);
// Fills the volume with files of about bytes bytes in all, in the root and
// two levels of directories, fragmented: files written, every other one
// deleted, then larger files written into the holes. Host files are staged
// in stage.
void fillfragmented(const std::string& path, const std::string& stage, uint64_t bytes,
                    unsigned seed);
// Puts a few files into the volume: a 20 KB file, a directory with a file in
// it, and a small file; every byte of them is non-zero. Host files go to stage.
void fillfew(const std::string& image, const std::string& stage, unsigned seed);
// A 1.44 MB source filled by fillfew (with seed) and a formatted 1.44 MB
// destination, as most fault tests want them: volume ids 1234ABCD and
// 5678EF01, labels SOURCE and DEST.
void pair(const std::string& src, const std::string& dst, const std::string& stage,
          unsigned seed);
// Fills the volume that mtools reaches as image (PATH or PATH@@OFFSET) with
// files of about bytes bytes in all, in the root and two levels of
// directories, staged in stage as they are on the volume (judge compares
// with it).
void fillstaged(const std::string& image, const std::string& stage, uint64_t bytes);

// Extracts every file and directory of the volume into dir (mcopy -s).
void extract(const std::string& image, const std::string& dir);
// The clusters of a file of the volume, in chain order (mshowfat).
std::vector<uint32_t> clustersof(const std::string& image, const std::string& file);
// The judges: fsck.fat finds the volume clean, and mtools extracts from it
// into out exactly the files of stage.
void judge(const std::string& volume, const std::string& stage, const std::string& out);

// size bytes that no volume holds: every 512-byte sector of a disk image
// carries its own number, so a sector written in the wrong place shows.
std::string diskpattern(uint64_t size);
// Stores v little-endian at b[at].
void put32(std::string& b, size_t at, uint32_t v);
// An Anex86 FDI image of a raw 2HD volume: the 32-byte header (reserved 0,
// drive type 90h, header size, volume bytes, sector size, 8 sectors, 2 sides,
// 77 cylinders) in a header of hsize bytes, then the volume.
std::string fdi(const std::string& volume, uint32_t hsize = 4096);
// Bytes [at, at + n) of s; a test failure when s is shorter.
std::string slice(const std::string& s, uint64_t at, uint64_t n);

// A loop device over an image file from a byte offset, detached when the
// object dies; with partitions, the partitions of its table are added as
// devices of their own (PATHpN), and taken away before it is detached.
class loopdev {
 public:
  explicit loopdev(const std::string& image, uint64_t offset = 0, bool partitions = false);
  ~loopdev();
  loopdev(const loopdev&) = delete;
  loopdev& operator=(const loopdev&) = delete;
  // The device, or "" when none could be attached (why() says why).
  const std::string& path() const { return path_; }
  const std::string& why() const { return why_; }

 private:
  std::string path_, why_;
  bool partitions_ = false;
};

// Runs a copy pass and a verify pass of A: onto B: with /P and the options
// in extra, the drives mapped by the arguments given; both succeed with
// nothing on standard error.
void copyandverify(const std::vector<std::string>& drives,
                   const std::vector<std::string>& extra = {});

}  // namespace e2e

// Skips the test unless the tools that make and fill the volumes are
// installed.
#define E2E_REQUIRE_VOLUME_TOOLS() \
  do {                             \
    E2E_REQUIRE_TOOL("mkfs.fat");  \
    E2E_REQUIRE_TOOL("mcopy");     \
  } while (0)
