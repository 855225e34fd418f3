// Real volumes for the copy tests: made by mkfs.fat, filled by mtools, and
// read back here only as far as the tests need to find clusters in them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace copytest {

// The figures of a boot sector's BPB and what follows from them.
struct bpb {
  uint32_t secsize = 0, clusec = 0, ressec = 0, fats = 0, rootents = 0, totsec = 0, fatsec = 0;

  uint32_t firstdata() const { return ressec + fats * fatsec + (rootents * 32 + secsize - 1) / secsize; }
  uint32_t maxclu() const { return (totsec - firstdata()) / clusec + 1; }
  bool fat16() const { return maxclu() > 0x0FF6; }
  uint32_t clusize() const { return secsize * clusec; }
  // Byte offset of cluster n in the image.
  uint64_t clusteroffset(uint32_t n) const {
    return (uint64_t(firstdata()) + uint64_t(n - 2) * clusec) * secsize;
  }
};

bpb readbpb(const std::string& image);  // the image's bytes

// Entry n of the image's first FAT.
uint32_t fatentry(const std::string& image, const bpb& b, uint32_t n);
// The highest cluster that the first FAT marks as in use (not free, not bad).
uint32_t lastused(const std::string& image, const bpb& b);

// Makes a formatted image of kb kilobytes in place of any file at path:
// mkfs.fat -C with a fixed volume id.
void format(const std::string& path, unsigned kb, const std::string& options,
            const std::string& volid);
// Fills the volume with files of about bytes bytes in all, in the root and
// two levels of directories, fragmented: files written, every other one
// deleted, then larger files written into the holes. Host files are staged
// in stage.
void fill(const std::string& path, const std::string& stage, uint64_t bytes, unsigned seed);
// Extracts every file and directory of the volume into dir (mcopy -s).
void extract(const std::string& image, const std::string& dir);
// The clusters of a file of the volume, in chain order (mshowfat).
std::vector<uint32_t> clustersof(const std::string& image, const std::string& file);

// What mtools and fsck.fat need: image paths are passed to the shell quoted.
std::string quote(const std::string& s);

}  // namespace copytest
