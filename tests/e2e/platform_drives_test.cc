// Drives over real volumes: the geometry that DOS's DPB carries against what
// fsck.fat reads from the same volume; a source read through a read-only
// export; writes and flushes that the medium refuses; a block device.
#include <fcntl.h>
#include <unistd.h>

#include <map>

#include <gtest/gtest.h>

#include "e2e/harness.h"
#include "e2e/platform_probe.h"
#include "e2e/volumes.h"

namespace {

using e2e::probe;

// The key=value fields of the probe's "dpb A:" line.
std::map<std::string, std::string> dpbfields(const std::string& out) {
  std::map<std::string, std::string> f;
  size_t at = out.find("dpb A: ");
  if (at == std::string::npos) return f;
  std::string line = out.substr(at + 7, out.find('\n', at) - at - 7);
  for (size_t p = 0; p < line.size();) {
    size_t end = line.find(' ', p);
    if (end == std::string::npos) end = line.size();
    std::string kv = line.substr(p, end - p);
    size_t eq = kv.find('=');
    if (eq != std::string::npos) f[kv.substr(0, eq)] = kv.substr(eq + 1);
    p = end + 1;
  }
  return f;
}

// A figure that fsck.fat printed; fails the test when it is missing.
unsigned figure(long v, const char* what, const std::string& text) {
  if (v < 0) ADD_FAILURE() << "fsck.fat said nothing of " << what << " in\n" << text;
  return unsigned(v);
}

// dir/vol.img, formatted afresh by mkfs.fat with the options.
std::string mkfs(const e2e::tempdir& dir, const std::string& opts, unsigned kb) {
  const std::string img = dir / "vol.img";
  e2e::format(img, kb, opts, "1234ABCD");
  return img;
}

// The same without its extended BPB's signature, so that no write of the
// mark of a volume being written comes before the writes a case is about.
std::string mkfsplain(const e2e::tempdir& dir, unsigned kb) {
  const std::string img = mkfs(dir, "", kb);
  std::string bytes = e2e::readfile(img);
  bytes[0x26] = 0;
  e2e::writefile(img, bytes);
  return img;
}

// What the DPB carries for volumes of every kind that mkfs.fat makes, under
// both DPB layouts, equals what fsck.fat reads from their boot sectors.
TEST(PlatformDrives, GeometryOfMkfsVolumes) {
  E2E_REQUIRE_TOOL("mkfs.fat");
  E2E_REQUIRE_TOOL("fsck.fat");
  struct volume {
    const char* opts;
    unsigned kb;
  };
  const volume volumes[] = {
      {"", 360},  {"", 720},  {"", 1200}, {"", 1440}, {"", 2880},
      {"-S 1024 -s 1 -r 192 -M 0xFE", 1232},  // 1024-byte sectors
      {"-F 16", 16384},        {"-F 16", 32768},
  };
  e2e::tempdir dir;
  for (const volume& v : volumes) {
    SCOPED_TRACE(std::string("mkfs.fat ") + v.opts + " " + std::to_string(v.kb));
    std::string img = mkfs(dir, v.opts, v.kb);
    e2e::result fsck = e2e::run({"fsck.fat", "-v", "-n", img});
    ASSERT_EQ(fsck.status, 0) << fsck.out << fsck.err;
    const std::string& t = fsck.out;
    const unsigned secsize = figure(e2e::numberbefore(t, " bytes per logical sector"), "sector size", t);
    const unsigned clubytes = figure(e2e::numberbefore(t, " bytes per cluster"), "cluster size", t);
    for (const char* version : {"5.00", "3.30"}) {
      SCOPED_TRACE(version);
      e2e::result r = probe({"--dos-version", version, "--drive", "A=" + img, "dpb", "A"});
      ASSERT_EQ(r.status, 0) << r.err;
      auto f = dpbfields(r.out);
      ASSERT_FALSE(f.empty()) << r.out << r.err;
      EXPECT_EQ(f["drive"], "0");
      EXPECT_EQ(std::stoul(f["secsize"]), secsize);
      EXPECT_EQ(std::stoul(f["clumask"]), clubytes / secsize - 1);
      EXPECT_EQ(std::stoul(f["ressec"]), figure(e2e::numberafter(t, "First FAT starts", "(sector "), "first FAT", t));
      EXPECT_EQ(std::stoul(f["fats"]), figure(e2e::numberbefore(t, " FATs, "), "FATs", t));
      EXPECT_EQ(std::stoul(f["rootents"]), figure(e2e::numberbefore(t, " root directory entries"), "root entries", t));
      EXPECT_EQ(std::stoul(f["fatsec"]), figure(e2e::numberafter(t, "bytes per FAT (= "), "FAT size", t));
      EXPECT_EQ(std::stoul(f["rootsec"]),
                figure(e2e::numberafter(t, "Root directory starts", "(sector "), "root", t));
      EXPECT_EQ(std::stoul(f["firstdata"]),
                figure(e2e::numberafter(t, "Data area starts", "(sector "), "data area", t));
      EXPECT_EQ(std::stoul(f["maxclu"]), figure(e2e::numberbefore(t, " data clusters"), "clusters", t) + 1);
      EXPECT_EQ(std::stoul(f["media"], nullptr, 16), figure(e2e::numberafter(t, "Media byte "), "media byte", t));
    }
  }
}

// A source is only ever opened for reading: every sector of it reads through
// a read-only export, the bytes come out as the image holds them and the
// image is unchanged; a write, which would need a writable open, is refused.
TEST(PlatformDrives, ReadOnlySourceReadsAndStaysUnchanged) {
  E2E_REQUIRE_TOOL("mkfs.fat");
  E2E_REQUIRE_TOOL("mcopy");
  e2e::tempdir dir;
  std::string img = mkfs(dir, "", 1440);
  std::string payload;
  for (int i = 0; i < 30000; ++i) payload += std::to_string(i * 7919) + "\n";
  e2e::writefile(dir / "payload.txt", payload);
  e2e::sh("mcopy -i '" + img + "' '" + dir / "payload.txt" + "' ::/");
  const std::string before = e2e::readfile(img);
  e2e::nbdmount m(dir, "file '" + img + "'", true);
  E2E_REQUIRE_MOUNT(m);

  for (const char* mode : {"", "--direct"}) {
    SCOPED_TRACE(mode);
    std::vector<std::string> args = {"--drive", "A=" + m.path()};
    if (*mode) args.push_back(mode);
    for (const char* c : {"dpb", "A", "readall", "A", "reset"}) args.push_back(c);
    e2e::result r = probe(args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_NE(r.out.find("readall A: 2880 sectors hash=" + e2e::hex8(e2e::fnv(before, 2880 * 512))),
              std::string::npos)
        << r.out;

    args.resize(args.size() - 5);
    for (const char* c : {"dpb", "A", "write", "A", "40", "1", "AB"}) args.push_back(c);
    r = probe(args);
    EXPECT_NE(r.out.find("write A: 40 1 failed"), std::string::npos) << r.out;
    EXPECT_NE(r.err.find("write of 1 sector at sector 40: cannot open for writing: "),
              std::string::npos)
        << r.err;
  }
  EXPECT_TRUE(e2e::readfile(img) == before);
}

// Under --direct a write goes to the medium before the absolute write
// returns, so a write that the medium refuses fails that write. The error
// filter refuses writes while its trigger file exists.
TEST(PlatformDrives, DirectWriteThatTheMediumRefusesFails) {
  E2E_REQUIRE_TOOL("mkfs.fat");
  e2e::tempdir dir;
  std::string img = mkfsplain(dir, 1440);
  std::string trigger = dir / "refuse-writes";
  e2e::nbdmount m(dir, "--filter=error file '" + img +
                           "' error-pwrite=EIO error-pwrite-rate=1 error-pwrite-file='" + trigger + "'");
  E2E_REQUIRE_MOUNT(m);
  const std::vector<std::string> drive = {"--direct", "--drive", "A=" + m.path()};
  auto with = [&](std::vector<std::string> cmds) {
    std::vector<std::string> a = drive;
    a.insert(a.end(), cmds.begin(), cmds.end());
    return a;
  };

  e2e::result r = probe(with({"dpb", "A", "write", "A", "40", "2", "AB", "reset"}));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("write A: 40 2 ok"), std::string::npos) << r.out << r.err;
  EXPECT_EQ(e2e::readfile(img).substr(40 * 512, 1024), std::string(1024, '\xAB'));

  e2e::writefile(trigger, "");
  r = probe(with({"dpb", "A", "write", "A", "40", "2", "CD", "read", "A", "40", "2", "reset"}));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("write A: 40 2 failed ax=000A"), std::string::npos) << r.out;
  EXPECT_NE(r.err.find("volclone: drive A: ('" + m.path() +
                       "'): write of 2 sectors at sector 40: Input/output error"),
            std::string::npos)
      << r.err;
  // The read-back comes from the medium, which kept what it had.
  EXPECT_NE(r.out.find("read A: 40 2 ok hash=" + e2e::hex8(e2e::fnv(std::string(1024, '\xAB'), 1024))),
            std::string::npos)
      << r.out;
  EXPECT_EQ(e2e::readfile(img).substr(40 * 512, 1024), std::string(1024, '\xAB'));
}

// A buffered write that the medium accepts but cannot make durable: the
// disk reset reports the failed flush and the status 0 becomes 5.
TEST(PlatformDrives, FlushThatTheMediumRefusesEndsWithStatus5) {
  E2E_REQUIRE_TOOL("mkfs.fat");
  e2e::tempdir dir;
  std::string img = mkfsplain(dir, 1440);
  std::string plugin = dir / "noflush.sh";
  e2e::writefile(plugin, "#!/bin/sh\n"
                         "f='" + img + "'\n"
                         "case \"$1\" in\n"
                         "  get_size) stat -c %s \"$f\" ;;\n"
                         "  pread) dd if=\"$f\" skip=$4 count=$3 iflag=skip_bytes,count_bytes status=none ;;\n"
                         "  pwrite) dd of=\"$f\" seek=$4 conv=notrunc oflag=seek_bytes status=none ;;\n"
                         "  can_write|can_flush) exit 0 ;;\n"
                         "  flush) echo 'EIO flush refused' >&2; exit 1 ;;\n"
                         "  *) exit 2 ;;\n"
                         "esac\n");
  e2e::sh("chmod +x '" + plugin + "'");
  e2e::nbdmount m(dir, "sh '" + plugin + "'");
  E2E_REQUIRE_MOUNT(m);

  e2e::result r = probe({"--drive", "A=" + m.path(), "dpb", "A", "write", "A", "40", "1", "CD", "reset"});
  EXPECT_NE(r.out.find("write A: 40 1 ok"), std::string::npos) << r.out << r.err;
  EXPECT_EQ(r.status, 5);
  EXPECT_NE(r.err.find("volclone: drive A: ('" + m.path() +
                       "'): flush to the medium failed: fdatasync: Input/output error"),
            std::string::npos)
      << r.err;

  // Reading only: nothing to flush, status 0.
  r = probe({"--drive", "A=" + m.path(), "dpb", "A", "read", "A", "40", "1", "reset"});
  EXPECT_EQ(r.status, 0) << r.err;
}

// A block device: measured through the device, written with direct I/O, and
// refused for writing while another holder has it exclusively (as a mounted
// file system has).
TEST(PlatformDrives, BlockDeviceIsWrittenOnlyWhenNotHeldElsewhere) {
  E2E_REQUIRE_TOOL("mkfs.fat");
  E2E_REQUIRE_TOOL("losetup");
  e2e::tempdir dir;
  std::string img = mkfs(dir, "", 1440);
  e2e::loopdev loop(img);
  if (loop.path().empty()) GTEST_SKIP() << "skipped: " << loop.why();
  const std::string& dev = loop.path();

  e2e::result r = probe({"--drive", "B=" + dev, "dpb", "B", "write", "B", "50", "3", "5A",
                         "read", "B", "50", "3", "reset"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("write B: 50 3 ok"), std::string::npos) << r.out << r.err;
  EXPECT_NE(r.out.find("read B: 50 3 ok hash=" + e2e::hex8(e2e::fnv(std::string(1536, 'Z'), 1536))),
            std::string::npos)
      << r.out;
  EXPECT_EQ(e2e::readfile(img).substr(50 * 512, 1536), std::string(1536, 'Z'));

  const std::string before = e2e::readfile(img);
  int held = open(dev.c_str(), O_RDONLY | O_EXCL);
  ASSERT_GE(held, 0) << dev;
  // Held by another program, it is not even read unless --allow-busy says so:
  // what is read from it may change under the reads.
  r = probe({"--drive", "B=" + dev, "dpb", "B"});
  EXPECT_NE(r.err.find("is held open exclusively by another program, so it may change while it "
                       "is read; --allow-busy reads it all the same"),
            std::string::npos)
      << r.err;
  r = probe({"--allow-busy", "--drive", "B=" + dev, "dpb", "B", "read", "B", "0", "1", "write", "B",
             "50", "1", "00"});
  close(held);
  EXPECT_NE(r.out.find("read B: 0 1 ok"), std::string::npos) << r.out << r.err;
  EXPECT_NE(r.out.find("write B: 50 1 failed"), std::string::npos) << r.out;
  EXPECT_NE(r.err.find("cannot open for writing: Device or resource busy (the device is mounted "
                       "or held open exclusively by another program)"),
            std::string::npos)
      << r.err;
  EXPECT_TRUE(e2e::readfile(img) == before);
}

}  // namespace
