/*
 * Builds FAT volumes by running mkfs.fat and mtools through the shell, and decodes boot sector and
 * FAT fields from image bytes held in memory. An image is formatted first and then filled; to
 * inspect it, its bytes go to readbpb, whose result is passed with the same bytes to fatentry or
 * lastused. extract and clustersof take the image's path instead and leave the decoding to mtools.
 * File sizes and contents come from seeded generators, so equal arguments stage the same files
 * again.
 */
#include "e2e/copy_fixture.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <sstream>

#include "e2e/harness.h"

namespace copytest {

namespace {

uint32_t le(const std::string& s, size_t at, int bytes) {
  uint32_t v = 0;
  for (int k = bytes - 1; k >= 0; --k) v = (v << 8) | uint8_t(s.at(at + size_t(k)));
  return v;
}

// Exported rather than set for one command, so that it holds for each mtools command chained after
// it in the same shell.
const char* const kMtools = "export MTOOLS_SKIP_CHECK=1; ";

// A file of n bytes: text lines where seed is odd, bytes of every value where
// it is even.
std::string content(uint64_t n, unsigned seed) {
  std::mt19937 r(seed);
  std::string s;
  s.reserve(size_t(n));
  while (s.size() < n) {
    if (seed & 1) {
      char line[40];
      std::snprintf(line, sizeof line, "%08u line %u of file %u\r\n", unsigned(r()),
                    unsigned(s.size() / 32), seed);
      s += line;
    } else {
      s += char(r());
    }
  }
  // The last line may overshoot n, so a text file can end in the middle of a line.
  s.resize(size_t(n));
  return s;
}

struct planned {
  std::string dos;  // path on the volume
  uint64_t size;
};

}  // namespace

std::string quote(const std::string& s) {
  std::string q = "'";
  // Inside single quotes the shell has no escape, so a quote closes the string, adds an escaped
  // quote and reopens it: a'b becomes 'a'\''b'.
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

bpb readbpb(const std::string& image) {
  bpb b;
  if (image.size() < 512) {
    ADD_FAILURE() << "no boot sector";
    return b;
  }
  b.secsize = le(image, 0x0B, 2);
  b.clusec = le(image, 0x0D, 1);
  b.ressec = le(image, 0x0E, 2);
  b.fats = le(image, 0x10, 1);
  b.rootents = le(image, 0x11, 2);
  b.totsec = le(image, 0x13, 2);
  // A sector count too large for 16 bits is held in the 32-bit field: 32768 KB in 512-byte sectors
  // is 65536, one too many.
  if (b.totsec == 0) b.totsec = le(image, 0x20, 4);
  b.fatsec = le(image, 0x16, 2);
  return b;
}

uint32_t fatentry(const std::string& image, const bpb& b, uint32_t n) {
  const size_t fat = size_t(b.ressec) * b.secsize;
  if (b.fat16()) return le(image, fat + 2 * size_t(n), 2);
  // Two FAT12 entries share three bytes: entry 2 is the low 12 bits of the word at offset 3, entry
  // 3 the high 12 bits of the word at offset 4.
  const uint32_t w = le(image, fat + size_t(n) * 3 / 2, 2);
  return (n & 1) ? w >> 4 : w & 0x0FFF;
}

uint32_t lastused(const std::string& image, const bpb& b) {
  const uint32_t bad = b.fat16() ? 0xFFF7 : 0x0FF7;
  for (uint32_t n = b.maxclu(); n >= 2; --n) {
    uint32_t e = fatentry(image, b, n);
    if (e != 0 && e != bad) return n;
  }
  // Clusters are numbered from 2, so 0 can only mean that none is in use.
  return 0;
}

void format(const std::string& path, unsigned kb, const std::string& options,
            const std::string& volid) {
  // The options stay unquoted so that the shell splits them into words; a path among them must
  // come already quoted.
  e2e::sh("rm -f " + quote(path) + " && mkfs.fat -C --invariant -i " + volid + " " + options + " " + quote(path) + " " +
          std::to_string(kb) + " >/dev/null");
}

void fill(const std::string& path, const std::string& stage, uint64_t bytes, unsigned seed) {
  const std::string img = quote(path);
  e2e::sh(std::string(kMtools) + "mkdir -p " + quote(stage) + " && mmd -i " + img +
          " ::SUB ::SUB/DEEP ::EMPTY");
  const char* const dirs[] = {"::", "::SUB/", "::SUB/DEEP/"};
  std::mt19937 r(seed);
  auto put = [&](const std::vector<planned>& files, unsigned base) {
    std::string cmd = kMtools;
    for (size_t k = 0; k < files.size(); ++k) {
      const std::string host = stage + "/f" + std::to_string(base + k);
      // Both bases are even, so odd k gives text and even k gives binary, whatever the seed.
      e2e::writefile(host, content(files[k].size, unsigned(seed * 100 + base + k)));
      cmd += "mcopy -i " + img + " " + quote(host) + " " + quote(files[k].dos) + " && ";
    }
    e2e::sh(cmd + "true");
  };

  // Round one: sixteen files of about 3/5 of the total between them.
  std::vector<planned> first;
  for (unsigned k = 0; k < 16; ++k) {
    char name[16];
    std::snprintf(name, sizeof name, "A%02u.%s", k, k % 3 == 0 ? "TXT" : "DAT");
    // For 900000 bytes this gives 16875 to 50624 each. Below 27 bytes the divisor would be zero.
    first.push_back({std::string(dirs[k % 3]) + name, bytes * 3 / 5 / 16 / 2 + r() % (bytes * 3 / 5 / 16)});
  }
  put(first, 0);
  // Every other file goes, leaving holes all over the volume.
  std::string del = std::string(kMtools) + "mdel -i " + img;
  for (unsigned k = 1; k < 16; k += 2) del += " " + quote(first[k].dos);
  e2e::sh(del);
  // Round two: files larger than the holes, so that each is spread over several.
  std::vector<planned> second;
  for (unsigned k = 0; k < 5; ++k) {
    char name[16];
    std::snprintf(name, sizeof name, "B%02u.%s", k, k == 0 ? "TXT" : "BIN");
    // For 900000 bytes the smallest is 54000, more than any single file deleted above.
    second.push_back({std::string(dirs[(k + 1) % 3]) + name, bytes * 3 / 10 / 5 + r() % (bytes / 10)});
  }
  second.push_back({"::SUB/DEEP/ZERO.DAT", 0});
  second.push_back({"::SMALL.TXT", 1});
  put(second, 100);
}

void extract(const std::string& image, const std::string& dir) {
  e2e::sh(std::string(kMtools) + "mkdir -p " + quote(dir) + " && mcopy -s -n -m -i " +
          quote(image) + " ::/ " + quote(dir + "/"));
}

std::vector<uint32_t> clustersof(const std::string& image, const std::string& file) {
  // "::/SUB/B01.BIN <11-33> <41> <45-79>"
  std::string out = e2e::sh(std::string(kMtools) + "mshowfat -i " + quote(image) + " " + quote(file));
  std::vector<uint32_t> v;
  // An output without '<', as for a file that has no clusters, leaves nothing to parse and gives
  // an empty list.
  std::istringstream in(out.substr(out.find('<') == std::string::npos ? out.size() : out.find('<')));
  std::string run;
  while (in >> run) {
    unsigned lo = 0, hi = 0;
    int got = std::sscanf(run.c_str(), "<%u-%u>", &lo, &hi);
    if (got < 1) continue;
    // A run of one cluster, such as <41>, has no upper bound to read.
    if (got == 1) hi = lo;
    for (unsigned n = lo; n <= hi; ++n) v.push_back(n);
  }
  return v;
}

}  // namespace copytest
