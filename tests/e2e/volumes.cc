/*
 * Builds FAT12 and FAT16 volumes through mkfs.fat and mtools, reads their structures straight from
 * the image bytes, and judges them with fsck.fat and diff. A volume is formatted first, then
 * filled from host files written to a staging directory, which can later be compared with what
 * mtools extracts. readlayout turns the boot sector into the layout that fatentry and used need,
 * so both must get the same image it was read from. Contents and sizes follow from seeds or
 * counters, so equal arguments plan equal files.
 */
#include "e2e/volumes.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <sstream>

#include "e2e/harness.h"

namespace e2e {

namespace {

// Reads little-endian, top byte first: 00 02 gives 0x02, then 0x0200 = 512. at() throws past the
// end of s, so callers check the size beforehand.
uint32_t le(const std::string& s, size_t at, int bytes) {
  uint32_t v = 0;
  for (int k = bytes - 1; k >= 0; --k) v = (v << 8) | uint8_t(s.at(at + size_t(k)));
  return v;
}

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
  // The last text line may overshoot n; this cuts it to the exact size.
  s.resize(size_t(n));
  return s;
}

// Bytes that are never zero, different for every file and every sector.
std::string nonzero(size_t n, unsigned seed) {
  std::string s(n, '\0');
  uint32_t x = seed * 2654435761u + 1;
  for (size_t i = 0; i < n; ++i) {
    x = x * 1103515245u + 12345u;
    // The remainder is 0 to 254, so adding 1 gives 1 to 255 and never zero.
    s[i] = char(1 + (x >> 16) % 255);
  }
  return s;
}

struct planned {
  std::string dos;  // path on the volume
  uint64_t size;
};

}  // namespace

// Inside single quotes the shell has no escape, so each quote closes the word, adds an escaped
// quote and reopens it: it's becomes 'it'\''s'.
std::string quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

layout readlayout(const std::string& image) {
  layout l;
  if (image.size() < 512) {
    ADD_FAILURE() << "no boot sector";
    return l;
  }
  l.secsize = le(image, 0x0B, 2);
  l.clusec = le(image, 0x0D, 1);
  l.ressec = le(image, 0x0E, 2);
  l.fatnum = le(image, 0x10, 1);
  l.rootents = le(image, 0x11, 2);
  l.totsec = le(image, 0x13, 2);
  // A zero 16-bit count means that the total is in the 32-bit field at 20h.
  if (l.totsec == 0) l.totsec = le(image, 0x20, 4);
  l.fatsec = le(image, 0x16, 2);
  // Both are divisors below, so zero has to be turned away first.
  if (l.secsize == 0 || l.clusec == 0) {
    ADD_FAILURE() << "no BPB in the boot sector";
    return layout{};
  }
  l.rootsec = l.ressec + l.fatnum * l.fatsec;
  // Rounds up to whole sectors: 224 entries of 32 bytes are 7168 bytes, 14 sectors of 512.
  l.dirsec = (l.rootents * 32 + l.secsize - 1) / l.secsize;
  l.firstdata = l.rootsec + l.dirsec;
  // Cluster numbers start at 2, so the highest is the count plus 1: 2880 sectors with data from
  // sector 33, one per cluster, give 2847 clusters and maxclu 2848.
  l.maxclu = (l.totsec - l.firstdata) / l.clusec + 1;
  return l;
}

uint32_t fatentry(const std::string& image, const layout& l, uint32_t n) {
  const size_t fat = size_t(l.ressec) * l.secsize;
  if (l.fat16()) return le(image, fat + 2 * size_t(n), 2);
  // FAT12 packs two entries into three bytes. Entry 2 is the low 12 bits of the word at offset 3,
  // entry 3 the high 12 bits of the word at offset 4.
  const uint32_t w = le(image, fat + size_t(n) * 3 / 2, 2);
  return (n & 1) ? w >> 4 : w & 0x0FFF;
}

std::vector<uint32_t> used(const std::string& image, const layout& l) {
  std::vector<uint32_t> out;
  const uint32_t bad = l.fat16() ? 0xFFF7 : 0x0FF7;
  const size_t fat = size_t(l.ressec) * l.secsize;
  for (uint32_t n = 2; n <= l.maxclu; ++n) {
    // Stops when the second byte of an entry would lie past the image, where le would throw.
    if (fat + (l.fat16() ? 2 * size_t(n) : size_t(n) * 3 / 2) + 1 >= image.size()) break;
    const uint32_t e = fatentry(image, l, n);
    if (e != 0 && e != bad) out.push_back(n);
  }
  return out;
}

void format(const std::string& path, unsigned kb, const std::string& options,
            const std::string& volid) {
  // mkfs.fat -C will not replace an existing file, hence the rm. The options stay unquoted so that
  // the shell splits them into words.
  sh("rm -f " + quote(path) + " && mkfs.fat -C --invariant -i " + volid + " " + options + " " +
     quote(path) + " " + std::to_string(kb) + " >/dev/null");
}

// bytes must be at least 27: below that the size range of round one is zero and the modulo divides
// by it.
void fillfragmented(const std::string& path, const std::string& stage, uint64_t bytes,
                    unsigned seed) {
  const std::string img = quote(path);
  sh(std::string(kMtools) + "mkdir -p " + quote(stage) + " && mmd -i " + img +
     " ::SUB ::SUB/DEEP ::EMPTY");
  const char* const dirs[] = {"::", "::SUB/", "::SUB/DEEP/"};
  std::mt19937 r(seed);
  auto put = [&](const std::vector<planned>& files, unsigned base) {
    std::string cmd = kMtools;
    for (size_t k = 0; k < files.size(); ++k) {
      const std::string host = stage + "/f" + std::to_string(base + k);
      // seed * 100 and both bases are even, so k alone decides the kind of content: text for odd
      // k, binary for even.
      writefile(host, content(files[k].size, unsigned(seed * 100 + base + k)));
      cmd += "mcopy -i " + img + " " + quote(host) + " " + quote(files[k].dos) + " && ";
    }
    sh(cmd + "true");
  };

  // Round one: sixteen files of about 3/5 of the total between them.
  std::vector<planned> first;
  for (unsigned k = 0; k < 16; ++k) {
    char name[16];
    std::snprintf(name, sizeof name, "A%02u.%s", k, k % 3 == 0 ? "TXT" : "DAT");
    // Sizes run from half to one and a half times a sixteenth of 3/5 of bytes: 196608 to 589823
    // for 10 MB.
    first.push_back({std::string(dirs[k % 3]) + name, bytes * 3 / 5 / 16 / 2 + r() % (bytes * 3 / 5 / 16)});
  }
  put(first, 0);
  // Every other file goes, leaving holes all over the volume.
  std::string del = std::string(kMtools) + "mdel -i " + img;
  for (unsigned k = 1; k < 16; k += 2) del += " " + quote(first[k].dos);
  sh(del);
  // Round two: files larger than the holes, so that each is spread over several.
  std::vector<planned> second;
  for (unsigned k = 0; k < 5; ++k) {
    char name[16];
    std::snprintf(name, sizeof name, "B%02u.%s", k, k == 0 ? "TXT" : "BIN");
    // For 10 MB the smallest is 629145 bytes, more than the largest file of round one, so the room
    // of one deleted file cannot hold it.
    second.push_back({std::string(dirs[(k + 1) % 3]) + name, bytes * 3 / 10 / 5 + r() % (bytes / 10)});
  }
  // An empty file owns no cluster, and a single byte takes a whole one.
  second.push_back({"::SUB/DEEP/ZERO.DAT", 0});
  second.push_back({"::SMALL.TXT", 1});
  // Base 100 keeps these host files apart from f0 to f15 of round one.
  put(second, 100);
}

void fillfew(const std::string& image, const std::string& stage, unsigned seed) {
  sh("mkdir -p " + quote(stage));
  writefile(stage + "/big.bin", nonzero(20480, seed));
  writefile(stage + "/b.txt", nonzero(1500, seed + 1));
  writefile(stage + "/c.txt", nonzero(300, seed + 2));
  const std::string img = " -i " + quote(image) + " ";
  sh(std::string(kMtools) + "mcopy" + img + quote(stage + "/big.bin") + " ::BIG.BIN && mmd" +
     img + "::SUB && mcopy" + img + quote(stage + "/b.txt") + " ::SUB/B.TXT && mcopy" + img +
     quote(stage + "/c.txt") + " ::C.TXT");
}

void pair(const std::string& src, const std::string& dst, const std::string& stage,
          unsigned seed) {
  format(src, 1440, "-n SOURCE", "1234ABCD");
  fillfew(src, stage, seed);
  format(dst, 1440, "-n DEST", "5678EF01");
}

void fillstaged(const std::string& image, const std::string& stage, uint64_t bytes) {
  sh("mkdir -p " + quote(stage + "/SUB/DEEP"));
  uint64_t total = 0;
  // The file that reaches bytes is still written whole, so the total can exceed it by nearly
  // 150000.
  for (unsigned k = 0; total < bytes; ++k) {
    // Sizes from a few bytes to many clusters, none a whole number of them.
    const uint64_t size = (uint64_t(k) * 7919 * 13 + 37) % 150000 + 1;
    std::string data(size, '\0');
    for (uint64_t i = 0; i < size; ++i) data[i] = char(uint8_t((i * (k + 3)) ^ (i >> 9) ^ k));
    const char* sub = k % 3 == 0 ? "" : k % 3 == 1 ? "SUB/" : "SUB/DEEP/";
    writefile(stage + "/" + sub + "F" + std::to_string(k) + ".BIN", data);
    total += size;
  }
  sh(std::string(kMtools) + "mcopy -s -i " + quote(image) + " " + quote(stage) + "/* ::/");
}

void extract(const std::string& image, const std::string& dir) {
  sh(std::string(kMtools) + "mkdir -p " + quote(dir) + " && mcopy -s -n -m -i " + quote(image) +
     " ::/ " + quote(dir + "/"));
}

std::vector<uint32_t> clustersof(const std::string& image, const std::string& file) {
  // "::/SUB/B01.BIN <11-33> <41> <45-79>"
  std::string out = sh(std::string(kMtools) + "mshowfat -i " + quote(image) + " " + quote(file));
  std::vector<uint32_t> v;
  // Without any '<' this starts at out.size(), giving an empty list; substr from npos would throw.
  std::istringstream in(out.substr(out.find('<') == std::string::npos ? out.size() : out.find('<')));
  std::string run;
  while (in >> run) {
    unsigned lo = 0, hi = 0;
    int got = std::sscanf(run.c_str(), "<%u-%u>", &lo, &hi);
    if (got < 1) continue;
    // "<41>" matches only the first number, so the run is that one cluster.
    if (got == 1) hi = lo;
    for (unsigned n = lo; n <= hi; ++n) v.push_back(n);
  }
  return v;
}

// out should start empty: diff -r also reports files found on one side only.
void judge(const std::string& volume, const std::string& stage, const std::string& out) {
  result fsck = run({"fsck.fat", "-n", volume});
  EXPECT_EQ(fsck.status, 0) << fsck.out << fsck.err;
  extract(volume, out);
  result diff = run({"diff", "-r", stage, out});
  EXPECT_EQ(diff.status, 0) << diff.out << diff.err;
}

std::string diskpattern(uint64_t size) {
  std::string s(size, '\0');
  // 31 is odd, so 256 sectors in a row differ in every byte position; after that the pattern
  // repeats.
  for (uint64_t i = 0; i < size; ++i) s[i] = char(uint8_t(0xA5 ^ (i % 512) ^ ((i / 512) * 31)));
  return s;
}

void put32(std::string& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + size_t(i)] = char(uint8_t(v >> (8 * i)));
}

// hsize must be at least 32, as the last field ends at 20h and put32 does not check bounds.
std::string fdi(const std::string& volume, uint32_t hsize) {
  std::string h(hsize, '\0');
  put32(h, 0x04, 0x90);
  put32(h, 0x08, hsize);
  put32(h, 0x0C, uint32_t(volume.size()));
  put32(h, 0x10, 1024);
  put32(h, 0x14, 8);
  put32(h, 0x18, 2);
  put32(h, 0x1C, 77);
  return h + volume;
}

std::string slice(const std::string& s, uint64_t at, uint64_t n) {
  EXPECT_LE(at + n, s.size());
  // EXPECT_LE does not stop the function, and substr throws when at is past the end.
  return at < s.size() ? s.substr(at, n) : std::string();
}

loopdev::loopdev(const std::string& image, uint64_t offset, bool partitions) {
  result r = run({"losetup", "--find", "--show", "--offset", std::to_string(offset), image});
  if (r.status != 0 || r.out.empty() || r.out.back() != '\n') {
    why_ = "losetup cannot attach a loop device: " + r.err;
    return;
  }
  path_ = r.out.substr(0, r.out.size() - 1);
  if (!partitions) return;
  // partx adds them where the kernel does not scan a loop device's table.
  partitions_ = true;
  r = run({"partx", "--add", path_});
  if (r.status != 0 || run({"test", "-b", path_ + "p1"}).status != 0) {
    why_ = "no partition devices for " + path_ + ": " + r.err;
    // Detached here and path_ cleared, so the destructor does not detach it a second time.
    run({"losetup", "--detach", path_});
    path_.clear();
  }
}

loopdev::~loopdev() {
  if (path_.empty()) return;
  if (partitions_) run({"partx", "--delete", path_});
  run({"losetup", "--detach", path_});
}

void copyandverify(const std::vector<std::string>& drives, const std::vector<std::string>& extra) {
  std::vector<std::string> copy = drives, verify = drives;
  for (const char* a : {"A:", "B:", "/P"}) copy.push_back(a);
  for (const char* a : {"A:", "B:", "/V", "/P"}) verify.push_back(a);
  copy.insert(copy.end(), extra.begin(), extra.end());
  verify.insert(verify.end(), extra.begin(), extra.end());
  result r = volclone(copy);
  // ASSERT_EQ returns from this function only: a failed copy skips the verify pass, but the
  // calling test goes on.
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.err, "");
  r = volclone(verify);
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.err, "");
}

}  // namespace e2e
