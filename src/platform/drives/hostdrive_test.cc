// Drives over image files: opened read-only until the first write, measured
// afresh, exact transfers, direct I/O through the bounce buffer, and the
// reasons a transfer fails.
#include "platform/drives/hostdrive.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "support/hostfiles.h"
#include "support/testmachine.h"

using platform::geometry;
using platform::hostdrive;
using platform::place;
using testing_support::blankvolume;
using testing_support::geom;
using testing_support::openwatch;

namespace {

// The flags of the descriptors held on path, sorted. Beside a drive's own
// descriptors there is always the one its machine's registry holds the
// file's lock on, read-only.
std::vector<int> held(const std::string& path) {
  std::vector<int> flags = testing_support::heldflags(path);
  std::sort(flags.begin(), flags.end());
  return flags;
}

class HostDrive : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/volclone-hostdrive-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
  }
  void TearDown() override { std::filesystem::remove_all(dir); }

  std::string put(const std::string& name, const std::vector<uint8_t>& bytes) {
    std::string path = dir + "/" + name;
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    return path;
  }
  static std::vector<uint8_t> get(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    std::string b = s.str();
    return {b.begin(), b.end()};
  }
  // A volume whose every sector holds its own number in each byte pair.
  static std::vector<uint8_t> numbered(const geometry& g) {
    std::vector<uint8_t> img = blankvolume(g);
    for (size_t i = size_t(g.firstdata) * g.secsize; i + 1 < img.size(); i += 2) {
      img[i] = uint8_t(i / g.secsize);
      img[i + 1] = uint8_t(i / g.secsize >> 8);
    }
    return img;
  }

  std::string dir;
  platform::registry claims;  // the machine's, shared by the drives of a test
};

const geometry k144 = geom(512, 1, 1, 2, 224, 9, 2880, 0xF0);
const geometry k720 = geom(512, 2, 1, 2, 112, 3, 1440, 0xF9);

TEST_F(HostDrive, ReadOnlyUntilTheFirstWrite) {
  std::vector<uint8_t> img = numbered(k144);
  std::string path = put("a.img", img);
  openwatch w(path);
  ASSERT_TRUE(w.ok());
  hostdrive d(&claims, path, false);
  geometry g;
  std::string why;
  ASSERT_TRUE(d.measure(&g, &why)) << why;
  EXPECT_EQ(g.maxclu, 2848);
  std::vector<uint8_t> buf(512 * 4);
  ASSERT_TRUE(d.read(100, 4, 512, buf.data(), &why)) << why;
  EXPECT_TRUE(std::equal(buf.begin(), buf.end(), img.begin() + 100 * 512));
  ASSERT_TRUE(d.measure(&g, &why));
  ASSERT_TRUE(d.read(0, 1, 512, buf.data(), &why));
  ASSERT_TRUE(d.flush(&why));
  openwatch::counts c = w.take();
  ASSERT_EQ(c.opens, 2);  // once per measure
  EXPECT_EQ(c.writableclosed, 0);  // the first, closed, was not writable
  EXPECT_EQ(held(path), (std::vector<int>{O_RDONLY, O_RDONLY}));
  EXPECT_EQ(get(path), img);
  w.take();  // the test's own read

  std::fill(buf.begin(), buf.end(), 0xE5);
  ASSERT_TRUE(d.write(2000, 3, 512, buf.data(), &why)) << why;
  ASSERT_TRUE(d.write(7, 1, 512, buf.data(), &why)) << why;
  c = w.take();
  // The first write reopens, for writing and for direct reads of what it
  // writes; the second does not.
  ASSERT_EQ(c.opens, 2);
  EXPECT_EQ(c.writableclosed, 0);
  EXPECT_EQ(held(path), (std::vector<int>{O_RDONLY, O_RDWR, O_RDONLY | O_DIRECT}));
  // An image file is not held exclusively: another program may open it too.
  const int other = ::open(path.c_str(), O_RDWR);
  EXPECT_GE(other, 0);
  if (other >= 0) ::close(other);
  ASSERT_TRUE(d.flush(&why)) << why;
  std::fill(img.begin() + 2000 * 512, img.begin() + 2003 * 512, 0xE5);
  std::fill(img.begin() + 7 * 512, img.begin() + 8 * 512, 0xE5);
  EXPECT_EQ(get(path), img);

  w.take();
  ASSERT_TRUE(d.measure(&g, &why));  // the next pass starts read-only again
  c = w.take();
  EXPECT_EQ(c.opens, 1);
  EXPECT_EQ(c.writableclosed, 1);  // the writable descriptor went
  EXPECT_EQ(held(path), (std::vector<int>{O_RDONLY, O_RDONLY}));
}

TEST_F(HostDrive, MeasuredAfreshWhenTheImageIsReplaced) {
  std::string path = put("a.img", blankvolume(k144));
  hostdrive d(&claims, path, false);
  geometry g;
  std::string why;
  ASSERT_TRUE(d.measure(&g, &why));
  EXPECT_EQ(g.maxclu, 2848);

  std::string other = put("b.img", blankvolume(k720));
  ASSERT_EQ(std::rename(other.c_str(), path.c_str()), 0);
  std::vector<uint8_t> sec(512, 0x11);
  EXPECT_FALSE(d.write(20, 1, 512, sec.data(), &why));  // not the volume measured
  EXPECT_NE(why.find("replaced"), std::string::npos) << why;
  EXPECT_EQ(get(path), blankvolume(k720));

  ASSERT_TRUE(d.measure(&g, &why));
  EXPECT_EQ(g.maxclu, 714);
  EXPECT_EQ(g.clusec, 2);
  EXPECT_TRUE(d.write(20, 1, 512, sec.data(), &why)) << why;
}

// Why a measure or a transfer fails, in the words the diagnostic shows.
TEST_F(HostDrive, Reasons) {
  std::vector<uint8_t> small(100, 0);
  std::vector<uint8_t> truncated = blankvolume(k144);
  truncated.resize(1000 * 512);  // the BPB says 2880 sectors
  put("small.img", small);
  put("truncated.img", truncated);
  ASSERT_EQ(mkfifo((dir + "/fifo").c_str(), 0600), 0);
  std::filesystem::create_directory(dir + "/sub");

  struct measured {
    const char* name;
    const char* says;
  };
  const measured bad[] = {
      {"missing.img", "cannot open: No such file or directory"},
      {"sub", "is a directory"},
      {"fifo", "neither an image file nor a block device"},
      {"small.img", "short boot sector: got 100 bytes instead of 512"},
  };
  for (const measured& c : bad) {
    hostdrive d(&claims, dir + "/" + c.name, false);
    geometry g;
    std::string why;
    EXPECT_FALSE(d.measure(&g, &why)) << c.name;
    EXPECT_NE(why.find(c.says), std::string::npos) << c.name << ": " << why;
  }

  hostdrive d(&claims, dir + "/truncated.img", false);
  geometry g;
  std::string why;
  ASSERT_TRUE(d.measure(&g, &why)) << why;
  std::vector<uint8_t> buf(512 * 2);
  EXPECT_TRUE(d.read(998, 2, 512, buf.data(), &why));
  EXPECT_FALSE(d.read(999, 2, 512, buf.data(), &why));
  EXPECT_EQ(why, "past the end of the image (512000 bytes: 1000 sectors of 512 bytes)");
  why.clear();
  EXPECT_FALSE(d.write(2879, 1, 512, buf.data(), &why));
  EXPECT_NE(why.find("past the end of the image"), std::string::npos) << why;
  EXPECT_EQ(get(dir + "/truncated.img").size(), 512000u);  // the image did not grow
}

// Direct I/O with sectors smaller than the alignment: a write of part of an
// alignment block reads the block first and keeps its other sectors, and the
// last bytes of an image whose size is not a whole number of blocks are
// written without growing it.
TEST_F(HostDrive, DirectTransfersKeepNeighbouringSectors) {
  const geometry g128 = geom(128, 4, 1, 2, 64, 12, 4000, 0xF8);
  std::vector<uint8_t> img = numbered(g128);
  img.resize(img.size() - 200);  // the BPB's last sectors are cut, mid-sector
  std::string path = put("small-sectors.img", img);
  hostdrive d(&claims, path, true);
  geometry g;
  std::string why;
  if (!d.measure(&g, &why) && why.find("direct I/O") != std::string::npos)
    GTEST_SKIP() << "skipped: no direct I/O on /tmp: " << why;
  // The first open, the measure's, asks for direct I/O, and the image's file
  // system takes direct transfers of whole 512-byte blocks at the least, so
  // that every 128-byte sector is part of a block.
  ASSERT_EQ(held(path), (std::vector<int>{O_RDONLY, O_RDONLY | O_DIRECT})) << why;
  ASSERT_GE(testing_support::directalign(path), 512u);

  const uint32_t last = uint32_t(img.size() / 128) - 1;  // the last whole sector
  struct span {
    uint32_t first, count;
  };
  const span spans[] = {{1, 2}, {3, 6}, {40, 1}, {63, 33}, {last - 1, 2}};
  uint8_t fill = 0xA0;
  for (const span& s : spans) {
    std::vector<uint8_t> buf(size_t(s.count) * 128, fill);
    ASSERT_TRUE(d.write(s.first, s.count, 128, buf.data(), &why)) << s.first << ": " << why;
    std::fill(img.begin() + s.first * 128, img.begin() + (s.first + s.count) * 128, fill);
    std::vector<uint8_t> back(buf.size());
    ASSERT_TRUE(d.read(s.first, s.count, 128, back.data(), &why)) << why;
    EXPECT_EQ(back, buf);
    ++fill;
  }
  std::vector<uint8_t> two(256);
  EXPECT_FALSE(d.read(last, 2, 128, two.data(), &why));
  EXPECT_NE(why.find("past the end"), std::string::npos) << why;
  ASSERT_TRUE(d.flush(&why)) << why;
  EXPECT_EQ(get(path), img);
  EXPECT_EQ(held(path), (std::vector<int>{O_RDONLY, O_RDWR | O_DIRECT}));
}

// A volume inside a larger disk image, mapped by partition and by offset:
// sectors count from the volume's first byte, the partition's end (or at an
// offset, the BPB's) bounds every transfer, and no byte outside the volume
// is read into a sector or changed. Under direct I/O too, where the volume does not start on an
// alignment boundary.
TEST_F(HostDrive, VolumeInsideADiskImage) {
  const uint32_t start = 67, count = 1000;  // sectors of the disk; the BPB says 2880
  std::vector<uint8_t> disk(4000 * 512);
  for (size_t i = 0; i < disk.size(); ++i) disk[i] = uint8_t(i * 7 + i / 512);
  std::vector<uint8_t> vol = numbered(k144);
  std::copy(vol.begin(), vol.begin() + count * 512, disk.begin() + start * 512);
  std::fill(disk.begin(), disk.begin() + 512, 0);
  disk[0x1BE + 4] = 0x06;
  for (int i = 0; i < 4; ++i) {
    disk[0x1BE + 8 + i] = uint8_t(start >> (8 * i));
    disk[0x1BE + 12 + i] = uint8_t(count >> (8 * i));
  }
  disk[510] = 0x55;
  disk[511] = 0xAA;

  place p1, at;
  p1.how = place::kind::partition;
  p1.partition = 1;
  at.how = place::kind::offset;
  at.offset = start * 512;
  struct mapping {
    place where;
    bool direct;
    const char* name;
    const char* end;  // what a transfer past the end says
  };
  const mapping mappings[] = {
      {p1, false, "d.img@@p1", "past the end of partition 1 (512000 bytes: 1000 sectors of 512 bytes)"},
      {at, false, "d.img@@34304", "past the end of the volume (1474560 bytes: 2880 sectors of 512 bytes)"},
      {p1, true, "d.img@@p1", "past the end of partition 1"},
  };
  for (const mapping& c : mappings) {
    SCOPED_TRACE(std::string(c.name) + (c.direct ? " direct" : ""));
    std::vector<uint8_t> expect = disk;
    std::string path = put("d.img", disk);
    hostdrive d(&claims, path, c.direct, c.where);
    EXPECT_EQ(d.name(), dir + "/" + c.name);
    geometry g;
    std::string why;
    if (!d.measure(&g, &why) && c.direct && why.find("direct I/O") != std::string::npos)
      GTEST_SKIP() << "skipped: no direct I/O on /tmp: " << why;
    ASSERT_TRUE(d.measure(&g, &why)) << why;
    const std::vector<int> flags = held(path);
    ASSERT_EQ(flags.size(), 2u);
    EXPECT_EQ((flags[1] & O_DIRECT) != 0, c.direct);
    EXPECT_EQ(g.totsec, 2880u);
    std::vector<uint8_t> buf(3 * 512);
    ASSERT_TRUE(d.read(40, 3, 512, buf.data(), &why)) << why;
    EXPECT_TRUE(std::equal(buf.begin(), buf.end(), vol.begin() + 40 * 512));

    // The first and the last sectors of the partition, and across its end.
    std::fill(buf.begin(), buf.end(), 0x5C);
    ASSERT_TRUE(d.write(0, 1, 512, buf.data(), &why)) << why;
    ASSERT_TRUE(d.write(count - 2, 2, 512, buf.data(), &why)) << why;
    std::fill(expect.begin() + start * 512, expect.begin() + (start + 1) * 512, 0x5C);
    std::fill(expect.begin() + (start + count - 2) * 512, expect.begin() + (start + count) * 512, 0x5C);
    const bool bounded = c.where.how == place::kind::partition;
    why.clear();
    EXPECT_EQ(d.read(count - 1, 2, 512, buf.data(), &why), !bounded);
    std::fill(buf.begin(), buf.end(), 0x5C);
    EXPECT_EQ(d.write(count - 1, 2, 512, buf.data(), &why), !bounded);
    if (bounded) {
      EXPECT_EQ(why.rfind(c.end, 0), 0u) << why;
    } else {
      std::fill(expect.begin() + (start + count - 1) * 512, expect.begin() + (start + count + 1) * 512, 0x5C);
      EXPECT_FALSE(d.read(2880 - 1, 2, 512, buf.data(), &why));
      EXPECT_EQ(why, c.end);
    }
    ASSERT_TRUE(d.flush(&why)) << why;
    EXPECT_TRUE(get(path) == expect);
  }
}

// A drive only read is watched from its measure to the end of the pass: an
// image whose modification time or size moved is reported once, and a
// drive that was written is not watched.
TEST_F(HostDrive, SourceThatChangedUnderThePassIsReported) {
  std::string path = put("src.img", numbered(k144));
  hostdrive d(&claims, path, false);
  geometry g;
  std::string why;
  ASSERT_TRUE(d.measure(&g, &why)) << why;
  EXPECT_TRUE(d.unchanged(&why)) << why;  // nothing moved; the watch ends here
  ASSERT_TRUE(d.measure(&g, &why)) << why;
  std::vector<uint8_t> buf(512);
  ASSERT_TRUE(d.read(40, 1, 512, buf.data(), &why));
  const struct timespec times[2] = {{0, UTIME_OMIT}, {12345, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  EXPECT_FALSE(d.unchanged(&why));
  EXPECT_NE(why.find("changed while it was read"), std::string::npos) << why;
  EXPECT_NE(why.find("the copy may not match it"), std::string::npos) << why;
  why.clear();
  EXPECT_TRUE(d.unchanged(&why)) << "reported twice: " << why;

  std::string dst = put("dst.img", numbered(k144));
  hostdrive w(&claims, dst, false);
  ASSERT_TRUE(w.measure(&g, &why)) << why;
  ASSERT_TRUE(w.write(40, 1, 512, buf.data(), &why)) << why;
  EXPECT_TRUE(w.unchanged(&why)) << why;
}

// What a write can be judged by at once fails the write itself: the image
// cut short under the drive, the file-size limit. A flush after the image
// was cut short fails too.
TEST_F(HostDrive, WritesJudgedAtOnceAndImageCutShort) {
  std::string path = put("dst.img", numbered(k144));
  hostdrive d(&claims, path, false);
  geometry g;
  std::string why;
  ASSERT_TRUE(d.measure(&g, &why)) << why;
  std::vector<uint8_t> buf(512, 0x5A);
  // The file-size limit in force when the drive is opened for writing.
  struct rlimit old;
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
  struct rlimit small = old;
  small.rlim_cur = 512 * 1000;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  const bool past = d.check(1000, 1, 512, &why);
  const std::string pastwhy = why;
  const bool within = d.check(990, 10, 512, &why);
  // After a write found good, each later one is judged as the first was:
  // within the limit it passes, and one that reaches past it fails.
  const bool stillwithin = d.check(995, 5, 512, &why);
  why.clear();
  const bool pastagain = d.check(999, 2, 512, &why);
  ::setrlimit(RLIMIT_FSIZE, &old);
  EXPECT_FALSE(past);
  EXPECT_NE(pastwhy.find("File too large (the file-size limit is 512000 bytes)"),
            std::string::npos)
      << pastwhy;
  EXPECT_TRUE(within);
  EXPECT_TRUE(stillwithin);
  EXPECT_FALSE(pastagain);
  EXPECT_NE(why.find("File too large"), std::string::npos) << why;
  ASSERT_TRUE(d.measure(&g, &why)) << why;  // opened for writing again, without the limit
  ASSERT_TRUE(d.write(40, 1, 512, buf.data(), &why)) << why;

  ASSERT_EQ(::truncate(path.c_str(), 512 * 100), 0);
  why.clear();
  EXPECT_FALSE(d.write(2000, 1, 512, buf.data(), &why));
  EXPECT_NE(why.find("past the end of the image as it is now (51200 bytes"), std::string::npos)
      << why;
  EXPECT_EQ(get(path).size(), 51200u);  // it did not grow again
  EXPECT_FALSE(d.flush(&why));
  EXPECT_NE(why.find("the image was cut from 1474560 to 51200 bytes while it was written"),
            std::string::npos)
      << why;
}

// A sparse image gets its space as it is written, in windows that grow while
// the writes go on where the last one ended and start small again elsewhere:
// never more than about twice what a run wrote, never past the image's end.
TEST_F(HostDrive, SparseImageSpaceComesInWindowsThatGrowWithTheRun) {
  const geometry g16 = geom(512, 4, 1, 2, 512, 32, 32768, 0xF8);
  std::vector<uint8_t> sys = blankvolume(g16);
  sys.resize(size_t(g16.firstdata) * 512);
  std::string path = put("sparse.img", sys);
  ASSERT_EQ(::truncate(path.c_str(), off_t(g16.totsec) * 512), 0);
  auto allocated = [&] {
    struct stat st;
    EXPECT_EQ(::stat(path.c_str(), &st), 0);
    return uint64_t(st.st_blocks) * 512;
  };
  hostdrive d(&claims, path, false);
  geometry g;
  std::string why;
  ASSERT_TRUE(d.measure(&g, &why)) << why;
  const uint64_t before = allocated();
  std::vector<uint8_t> buf(4 * 512);
  constexpr uint32_t kWrites = 512;  // 1 MB in clusters of 2 KB, one after another
  for (uint32_t k = 0; k < kWrites; ++k) {
    std::fill(buf.begin(), buf.end(), uint8_t(k));
    ASSERT_TRUE(d.write(g.firstdata + 4 * k, 4, 512, buf.data(), &why)) << why;
    if (k == 0 && allocated() - before < 64 * 1024)
      GTEST_SKIP() << "skipped: the file system here gives no space ahead (no fallocate)";
  }
  const uint64_t run = uint64_t(kWrites) * buf.size();
  const uint64_t afterrun = allocated() - before;
  EXPECT_GT(afterrun, run + 64 * 1024);  // the windows grew past 64 KB
  EXPECT_LE(afterrun, 2 * run + 64 * 1024);
  // Elsewhere the window is small again.
  ASSERT_TRUE(d.write(30000, 4, 512, buf.data(), &why)) << why;
  EXPECT_LE(allocated() - before - afterrun, 64 * 1024 + 4096u);
  ASSERT_TRUE(d.flush(&why)) << why;
  EXPECT_EQ(get(path).size(), size_t(g16.totsec) * 512);
  for (uint32_t k : {0u, 255u, kWrites - 1}) {
    ASSERT_TRUE(d.read(g.firstdata + 4 * k, 4, 512, buf.data(), &why)) << why;
    EXPECT_EQ(buf, std::vector<uint8_t>(buf.size(), uint8_t(k)));
  }
}

// Two drives over one file: the one that is written last refuses its first
// write, on the descriptor it has just opened, and the file keeps its bytes.
TEST_F(HostDrive, TwoDrivesOverOneFileAreRefusedAtTheFirstWrite) {
  std::vector<uint8_t> img = numbered(k144);
  std::string path = put("one.img", img);
  ASSERT_EQ(::link(path.c_str(), (dir + "/other.img").c_str()), 0);
  hostdrive a(&claims, path, false), b(&claims, dir + "/other.img", false);
  geometry g;
  std::string why;
  ASSERT_TRUE(a.measure(&g, &why)) << why;
  ASSERT_TRUE(b.measure(&g, &why)) << why;
  std::vector<uint8_t> buf(512, 0x77);
  EXPECT_FALSE(b.write(40, 1, 512, buf.data(), &why));
  EXPECT_NE(why.find("its bytes are those of another mapped drive ('" + path + "')"),
            std::string::npos)
      << why;
  EXPECT_EQ(get(path), img);
}

// Two volumes of one sparse file, each as long as its BPB: the first is
// written while the second is read, and the space the first asks for ahead
// of its writes stays inside its own bytes, leaving the holes of the second
// as they were.
TEST_F(HostDrive, TwoVolumesOfOneFileKeepToTheirOwnBytes) {
  const uint64_t second = uint64_t(k720.totsec) * 512;
  std::vector<uint8_t> sys = blankvolume(k720);
  sys.resize(size_t(k720.firstdata) * 512);
  std::string path = put("two.img", sys);
  ASSERT_EQ(::truncate(path.c_str(), off_t(2 * second)), 0);
  {
    std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(std::streamoff(second));
    f.write(reinterpret_cast<const char*>(sys.data()), std::streamsize(sys.size()));
  }
  auto allocated = [&] {
    struct stat st;
    EXPECT_EQ(::stat(path.c_str(), &st), 0);
    return uint64_t(st.st_blocks) * 512;
  };
  place at;
  at.how = place::kind::offset;
  at.offset = second;
  hostdrive dst(&claims, path, false), src(&claims, path, false, at);
  geometry g;
  std::string why;
  ASSERT_TRUE(src.measure(&g, &why)) << why;
  ASSERT_TRUE(dst.measure(&g, &why)) << why;
  std::vector<uint8_t> buf(2 * 512, 0x6B);
  uint64_t before = allocated();
  ASSERT_TRUE(dst.write(g.firstdata, 2, 512, buf.data(), &why)) << why;
  if (allocated() - before < 64 * 1024)
    GTEST_SKIP() << "skipped: the file system here gives no space ahead (no fallocate)";
  // The last cluster of the first volume: no window reaches past it.
  before = allocated();
  ASSERT_TRUE(dst.write(k720.totsec - 2, 2, 512, buf.data(), &why)) << why;
  EXPECT_LE(allocated() - before, 8192u);
  ASSERT_TRUE(src.read(0, 1, 512, buf.data(), &why)) << why;
  EXPECT_TRUE(std::equal(sys.begin(), sys.begin() + 512, buf.begin()));
  EXPECT_TRUE(src.unchanged(&why)) << why;  // the times the writes moved are the writer's
  ASSERT_TRUE(dst.flush(&why)) << why;
  const std::vector<uint8_t> now = get(path);
  EXPECT_TRUE(std::equal(sys.begin(), sys.end(), now.begin() + long(second)));
  EXPECT_TRUE(std::all_of(now.begin() + long(second + sys.size()), now.end(),
                          [](uint8_t b) { return b == 0; }));
}

}  // namespace
