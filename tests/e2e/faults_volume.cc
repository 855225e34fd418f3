/*
 * Builds FAT12 diskette images with command-line tools and reads them back as plain bytes. Setup
 * goes through format and then fill; pair does both for a source but leaves its destination empty.
 * For inspection, readlayout decodes the boot sector into a layout, which used needs to find the
 * first FAT.
 */
#include "e2e/faults_volume.h"

#include <cstdio>

#include "e2e/harness.h"

namespace faults {

namespace {

// Little-endian, as FAT stores its numbers; at + 1 must lie inside b, since nothing here checks
// it.
uint32_t le16(const std::string& b, size_t at) {
  return uint32_t(uint8_t(b[at])) | uint32_t(uint8_t(b[at + 1])) << 8;
}

// Makes one shell word: a'b becomes 'a'\''b', closing the quotes around an escaped one.
std::string quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// Bytes that are never zero, different for every file and every sector.
std::string pattern(size_t n, unsigned seed) {
  std::string s(n, '\0');
  uint32_t x = seed * 2654435761u + 1;
  for (size_t i = 0; i < n; ++i) {
    x = x * 1103515245u + 12345u;
    // The remainder is 0 to 254, so adding 1 gives 1 to 255 and never a zero byte.
    s[i] = char(1 + (x >> 16) % 255);
  }
  return s;
}

}  // namespace

layout readlayout(const std::string& image) {
  layout l;
  if (image.size() < kSector) return l;
  l.clusec = uint8_t(image[13]);
  l.ressec = le16(image, 14);
  l.fatnum = uint8_t(image[16]);
  const uint32_t rootents = le16(image, 17);
  l.totsec = le16(image, 19);
  l.fatsec = le16(image, 22);
  const uint32_t secsize = le16(image, 11);
  // The same all-zero layout as for a short image; it also keeps a zero clusec out of the division
  // below.
  if (secsize != kSector || l.clusec == 0) return layout{};
  l.rootsec = l.ressec + l.fatnum * l.fatsec;
  // Rounds up to whole sectors: 224 entries take 7168 bytes, so 14 sectors.
  l.dirsec = (rootents * 32 + secsize - 1) / secsize;
  l.firstdata = l.rootsec + l.dirsec;
  // Clusters are numbered from 2, so the highest number is the count plus 1: 2880 sectors with
  // data from 33, one a cluster, give 2848.
  l.maxclu = (l.totsec - l.firstdata) / l.clusec + 1;
  return l;
}

void format(const std::string& path, const std::string& volid, const std::string& label) {
  // mkfs.fat -C refuses a file that already exists.
  std::remove(path.c_str());
  e2e::sh("mkfs.fat -C -i " + volid + " -n " + label + " " + quote(path) + " 1440 >/dev/null");
}

void pair(const std::string& src, const std::string& dst, const std::string& stage,
          unsigned seed) {
  format(src, "1234ABCD", "SOURCE");
  fill(src, stage, seed);
  format(dst, "5678EF01", "DEST");
}

void fill(const std::string& image, const std::string& stage, unsigned seed) {
  e2e::sh("mkdir -p " + quote(stage));
  e2e::writefile(stage + "/big.bin", pattern(20480, seed));
  e2e::writefile(stage + "/b.txt", pattern(1500, seed + 1));
  e2e::writefile(stage + "/c.txt", pattern(300, seed + 2));
  const std::string i = "MTOOLS_SKIP_CHECK=1 m";
  const std::string img = " -i " + quote(image) + " ";
  // The && chain makes sh report a failure of any step, and SUB must exist before B.TXT goes into
  // it.
  e2e::sh(i + "copy" + img + quote(stage + "/big.bin") + " ::BIG.BIN && " + i + "md" + img +
          "::SUB && " + i + "copy" + img + quote(stage + "/b.txt") + " ::SUB/B.TXT && " + i +
          "copy" + img + quote(stage + "/c.txt") + " ::C.TXT");
}

std::vector<uint32_t> used(const std::string& image, const layout& l) {
  std::vector<uint32_t> out;
  const size_t fat = size_t(l.ressec) * kSector;
  for (uint32_t n = 2; n <= l.maxclu; ++n) {
    // Entries are 12 bits, two in three bytes. Cluster 2 starts at byte 3 and takes the low 12
    // bits of the word; cluster 3 starts at byte 4 and takes the high 12.
    const size_t at = fat + n * 3 / 2;
    if (at + 1 >= image.size()) break;
    uint32_t w = le16(image, at);
    uint32_t e = n & 1 ? w >> 4 : w & 0x0FFF;
    if (e != 0 && e != 0x0FF7) out.push_back(n);
  }
  return out;
}

std::string sectors(const std::string& image, uint32_t s, uint32_t count) {
  return image.substr(size_t(s) * kSector, size_t(count) * kSector);
}

}  // namespace faults
