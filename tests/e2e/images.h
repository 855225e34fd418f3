// What the tests of volumes inside disk images and floppy containers share:
// volumes made by mkfs.fat and filled by mtools, disk images with a pattern
// around their volumes, and the judges that look at a volume taken out of
// its container.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "e2e/harness.h"

namespace imagetest {

inline const char* const kMtools = "export MTOOLS_SKIP_CHECK=1 MTOOLS_NO_VFAT=1; ";

inline std::string quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// size bytes that no volume holds: every 512-byte sector of a disk image
// carries its own number, so a sector written in the wrong place shows.
inline std::string pattern(uint64_t size) {
  std::string s(size, '\0');
  for (uint64_t i = 0; i < size; ++i)
    s[i] = char(uint8_t(0xA5 ^ (i % 512) ^ ((i / 512) * 31)));
  return s;
}

inline void put32(std::string& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + size_t(i)] = char(uint8_t(v >> (8 * i)));
}

// An Anex86 FDI image of a raw 2HD volume: the 32-byte header (reserved 0,
// drive type 90h, header size, volume bytes, sector size, 8 sectors, 2 sides,
// 77 cylinders) in a header of 4096 bytes, then the volume.
inline std::string fdi(const std::string& volume, uint32_t hsize = 4096) {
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

// Fills the volume that mtools reaches as image (PATH or PATH@@OFFSET) with
// files of about bytes bytes in all, in the root and a subdirectory, staged
// in stage (the judges compare with it).
inline void fill(const std::string& image, const std::string& stage, uint64_t bytes) {
  e2e::sh("mkdir -p " + quote(stage + "/SUB/DEEP"));
  uint64_t total = 0;
  for (unsigned k = 0; total < bytes; ++k) {
    // Sizes from a few bytes to many clusters, none a whole number of them.
    const uint64_t size = (uint64_t(k) * 7919 * 13 + 37) % 150000 + 1;
    std::string data(size, '\0');
    for (uint64_t i = 0; i < size; ++i) data[i] = char(uint8_t((i * (k + 3)) ^ (i >> 9) ^ k));
    const char* sub = k % 3 == 0 ? "" : k % 3 == 1 ? "SUB/" : "SUB/DEEP/";
    e2e::writefile(stage + "/" + sub + "F" + std::to_string(k) + ".BIN", data);
    total += size;
  }
  e2e::sh(std::string(kMtools) + "mcopy -s -i " + quote(image) + " " + quote(stage) + "/* ::/");
}

// The judges: fsck.fat finds the volume clean, and mtools extracts from it
// exactly the files of stage.
inline void judge(const std::string& volume, const std::string& stage, const std::string& out) {
  e2e::result fsck = e2e::run({"fsck.fat", "-n", volume});
  EXPECT_EQ(fsck.status, 0) << fsck.out << fsck.err;
  e2e::sh(std::string(kMtools) + "mkdir -p " + quote(out) + " && mcopy -s -n -m -i " +
          quote(volume) + " ::/* " + quote(out) + "/");
  e2e::result diff = e2e::run({"diff", "-r", stage, out});
  EXPECT_EQ(diff.status, 0) << diff.out << diff.err;
}

// bytes [at, at + n) of s, with s's size checked.
inline std::string slice(const std::string& s, uint64_t at, uint64_t n) {
  EXPECT_LE(at + n, s.size());
  return at < s.size() ? s.substr(at, n) : std::string();
}

// Runs a copy pass and a verify pass of A: onto B: with /P and the options
// in extra; both succeed.
inline void copyandverify(const std::vector<std::string>& drives,
                          const std::vector<std::string>& extra = {}) {
  std::vector<std::string> copy = drives, verify = drives;
  for (const char* a : {"A:", "B:", "/P"}) copy.push_back(a);
  for (const char* a : {"A:", "B:", "/V", "/P"}) verify.push_back(a);
  copy.insert(copy.end(), extra.begin(), extra.end());
  verify.insert(verify.end(), extra.begin(), extra.end());
  e2e::result r = e2e::volclone(copy);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.err, "");
  r = e2e::volclone(verify);
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.err, "");
}

}  // namespace imagetest
