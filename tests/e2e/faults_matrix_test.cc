// The fault matrix: real diskettes served through nbdkit and nbdfuse, real
// I/O errors and lost writes injected where a case wants them, and the
// program run in both modes: with --direct, where each fault meets the
// transfer that touches its sectors, and by default, where reads go ahead
// and writes are gathered, so that a refused write is found when its run
// goes out and is told by the read-back of the cluster that owns it (or,
// without read-back, by the flush). Every case checks the program's line on standard
// error and the platform's diagnostics before it, whether the pass completed,
// that the source is byte for byte what it was and was never written, and
// that the destination holds nothing beyond what the failing phase may have
// written.
//
// The diskette is the 1.44 MB layout of mkfs.fat: boot sector 0, FAT copies
// in sectors 1-9 and 10-18, the root directory in 19-32, cluster n in sector
// 31 + n. Direct I/O may move whole 4 KB blocks (8 sectors), reading a block
// before writing part of it, so each fault is placed where the transfer that
// meets it first is the same whether a transfer covers its own sectors or
// whole blocks: cluster 17 (sector 48) begins a block; sectors 24-31 are a
// block of the root alone; faults in blocks shared by two areas wait for a
// trigger.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <sstream>

#include "e2e/harness.h"
#include "e2e/nbd.h"
#include "e2e/volumes.h"

namespace {

constexpr uint32_t kSector = 512;  // the diskette's sectors

// The units of a copy, in the order in which a pass writes them.
enum unit { kBoot, kRoot, kFat1, kFat2, kData, kEnd };

// How far a pass got on the destination: every unit before `at` (and every
// cluster below `cluster` when `at` is kData) is complete; `at` itself may be
// partly written when `partial` is set; everything after it is as it was.
struct reach {
  unit at;
  uint32_t cluster;
  bool partial;
};
constexpr reach kNothing = {kBoot, 0, false};
constexpr reach kAll = {kEnd, 0, false};
constexpr reach upto(unit u, bool partial = false) { return {u, 0, partial}; }
constexpr reach uptocluster(uint32_t n, bool partial) { return {kData, n, partial}; }

// Faults of one drive, as words separated by blanks:
//   fail-read=F-L fail-write=F-L drop-write=F-L  sectors F to L of the plugin's faults
//   trigger              those faults wait for the case's trigger file
//   arm-reads=N arm-writes=N  this drive's N-th read or write creates the trigger
//                        (arm-writes=all: the last write of a complete copy
//                        with --direct; arm-writes=last: the write that
//                        takes the last cluster in use, however writes are
//                        gathered)
//   armed                the trigger exists from the start
//   pread pwrite         the error filter fails every read or write while
//                        the trigger exists
//   fail-flush           every flush to the medium fails (with trigger: while
//                        the trigger exists)
constexpr int kSame = -1;

struct faultcase {
  const char* name;
  const char* options;  // the program's options, besides /P
  const char* source;   // faults of drive A:
  const char* dest;     // faults of drive B:
  bool copydest;        // the destination starts as a byte copy of the source
  int result;           // the pass result, which /P makes the exit status
  const char* message;  // the program's line on standard error; null when the pass completes
  char diag;            // the drive whose I/O errors the platform reports, 0 for none
  reach written;        // what the destination may hold afterwards
  const char* dropped;  // sectors F-L that keep their old bytes in spite of `written`
  bool dialogue;        // without /P: the key, then "n" to the repeat question
  // The default mode, where it differs: the result and the program's line
  // (null for a pass that completes; when the result is not 0 the platform's
  // line that names the sectors is then last). Faults armed by counting
  // requests may come after the page cache has read the bytes they guard:
  // the pass then completes with every byte right.
  int plainresult = kSame;
  const char* plainmessage = nullptr;
};

// Test names and failure reports show a case by its name.
void PrintTo(const faultcase& c, std::ostream* os) { *os << c.name; }

// clang-format off
const faultcase kCases[] = {
  // A control: the fault server with no fault.
  {"NoFault", "", "", "", false, 0, nullptr, 0, kAll, nullptr, false},
  {"NoFaultVerify", "/V", "", "", true, 0, nullptr, 0, kNothing, nullptr, false},

  // Source faults. The source's first FAT sector is read to measure the volume.
  {"SourceFirstFatSector", "", "fail-read=1-1 trigger arm-reads=1", "", false, 2,
   "コピー元ディスクの諸元が得られません", 'A', kNothing, nullptr, false, 0, nullptr},
  {"SourceFirstFatSectorVerify", "/V", "fail-read=1-1 trigger arm-reads=1", "", true, 2,
   "照合元ディスクの諸元が得られません", 'A', kNothing, nullptr, false, 0, nullptr},
  // Faults that start once the destination has been measured.
  {"SourceBootSector", "/B", "fail-read=0-0 trigger", "arm-reads=1", false, 4,
   "コピー元のブートセクタの読込に失敗しました", 'A', kNothing, nullptr, false, 0, nullptr},
  {"SourceEveryReadAfterMeasuring", "", "pread", "arm-reads=1", false, 4,
   "コピー元のルートディレクトリの読込に失敗しました", 'A', kNothing, nullptr, false, 0, nullptr},
  {"SourceRootNoReadBack", "/N", "fail-read=24-31", "", false, 4,
   "コピー元のルートディレクトリの読込に失敗しました", 'A', kNothing, nullptr, false},
  {"SourceRootVerify", "/V", "fail-read=24-31", "", true, 4,
   "照合元のルートディレクトリの読込に失敗しました", 'A', kNothing, nullptr, false},
  {"SourceFat", "", "fail-read=1-9 trigger", "arm-reads=1", false, 4,
   "コピー元のＦＡＴの読込に失敗しました", 'A', upto(kFat1), nullptr, false, 0, nullptr},
  {"SourceFatVerify", "/V", "fail-read=1-9 trigger", "arm-reads=1", true, 4,
   "照合元のＦＡＴの読込に失敗しました", 'A', kNothing, nullptr, false, 0, nullptr},
  {"SourceUsedCluster", "", "fail-read=48-48", "", false, 4,
   "コピー元のクラスタ    17 の読込に失敗しました", 'A', uptocluster(2, false), nullptr, false},
  {"SourceUsedClusterNoReadBack", "/N", "fail-read=48-48", "", false, 4,
   "コピー元のクラスタ    17 の読込に失敗しました", 'A', uptocluster(2, false), nullptr, true},
  {"SourceUsedClusterVerify", "/V", "fail-read=48-48", "", true, 4,
   "照合元のクラスタ    17 の読込に失敗しました", 'A', kNothing, nullptr, false},
  // A free cluster is read only with /F.
  {"SourceFreeCluster", "", "fail-read=232-232", "", false, 0, nullptr, 0, kAll, nullptr, false},
  // Free cluster 47 shares a 4 KB block with used clusters: direct I/O must
  // not widen a transfer to neighbours the program never asked for. In the
  // default mode the page cache reads whole pages, so a read that fails there
  // is made again with direct I/O on its own sectors.
  {"SourceFreeClusterBesideUsed", "", "fail-read=78-78", "", false, 0, nullptr, 0, kAll, nullptr,
   false},
  {"SourceFreeClusterAll", "/F", "fail-read=232-232", "", false, 4,
   "コピー元のクラスタ   201 の読込に失敗しました", 'A', uptocluster(2, false), nullptr, false},

  // The destination's first FAT sector, read to measure it.
  {"DestFirstFatSector", "", "", "fail-read=1-1 trigger arm-reads=1", false, 2,
   "コピー先ディスクの諸元が得られません", 'B', kNothing, nullptr, false, 5, "コピー先のＦＡＴの読込に失敗しました"},
  {"DestFirstFatSectorVerify", "/V", "", "fail-read=1-1 trigger arm-reads=1", true, 2,
   "照合先ディスクの諸元が得られません", 'B', kNothing, nullptr, false, 0, nullptr},

  // The destination refuses writes.
  {"DestRefusesBootSector", "/B", "", "pwrite armed", false, 5,
   "コピー先のブートセクタの書込に失敗しました", 'B', upto(kBoot, true), nullptr, false},
  {"DestRefusesRoot", "", "", "pwrite armed", false, 5,
   "コピー先のルートディレクトリの書込に失敗しました", 'B', upto(kRoot, true), nullptr, true},
  {"DestRefusesRootNoReadBack", "/N", "", "pwrite armed", false, 5,
   "コピー先のルートディレクトリの書込に失敗しました", 'B', upto(kRoot, true), nullptr, false},
  // The write after the boot sector is that of the mark of an unfinished
  // volume, made before the root's and flushed in either mode: the root's
  // write fails with it.
  {"DestRefusesAfterBootSector", "/B", "", "pwrite arm-writes=1", false, 5,
   "コピー先のルートディレクトリの書込に失敗しました", 'B', upto(kRoot, true), nullptr, false},
  {"DestRefusesWritesVerify", "/V /B", "", "pwrite armed", true, 0, nullptr, 0, kNothing, nullptr,
   false},
  {"DestRefusesFirstFat", "", "", "fail-write=1-9", false, 5,
   "コピー先のＦＡＴの書込に失敗しました", 'B', upto(kFat1, true), nullptr, false, 5, "コピー先のＦＡＴの読込に失敗しました"},
  {"DestRefusesSecondFat", "", "", "fail-write=10-18 trigger arm-writes=2", false, 5,
   "コピー先のＦＡＴの書込に失敗しました", 'B', upto(kFat2, true), nullptr, false, 5, "コピー先のＦＡＴの読込に失敗しました"},
  {"DestRefusesCluster", "", "", "fail-write=48-48", false, 5,
   "コピー先のクラスタ    17 の書込に失敗しました", 'B', uptocluster(17, true), nullptr, false, 5, "コピー先のクラスタ    17 の読込に失敗しました"},
  {"DestRefusesClusterNoReadBack", "/N", "", "fail-write=48-48", false, 5,
   "コピー先のクラスタ    17 の書込に失敗しました", 'B', uptocluster(17, true), nullptr, false, 5, nullptr},

  // Reading the destination back fails after it was written.
  {"DestReadBackBootSector", "/B", "", "pread arm-writes=1", false, 5,
   "コピー先のブートセクタの読込に失敗しました", 'B', upto(kRoot), nullptr, false},
  {"DestReadBackRoot", "", "", "pread arm-writes=1", false, 5,
   "コピー先のルートディレクトリの読込に失敗しました", 'B', upto(kFat1), nullptr, false},
  {"DestReadBackRootRange", "", "", "fail-read=24-31 trigger arm-writes=1", false, 5,
   "コピー先のルートディレクトリの読込に失敗しました", 'B', upto(kFat1), nullptr, false},
  {"DestReadBackRootRangeNoReadBack", "/N", "", "fail-read=24-31 trigger arm-writes=1", false, 0,
   nullptr, 0, kAll, nullptr, false},
  {"DestReadBackFat", "", "", "fail-read=1-18 trigger arm-writes=3", false, 5,
   "コピー先のＦＡＴの読込に失敗しました", 'B', upto(kData), nullptr, false},
  {"DestReadBackFatNoReadBack", "/N", "", "fail-read=1-18 trigger arm-writes=3", false, 0,
   nullptr, 0, kAll, nullptr, false},
  {"DestReadBackCluster", "", "", "fail-read=48-48 trigger arm-writes=last", false, 5,
   "コピー先のクラスタ    17 の読込に失敗しました", 'B', kAll, nullptr, false},
  {"DestReadBackClusterNoReadBack", "/N", "", "fail-read=48-48 trigger arm-writes=last", false, 0,
   nullptr, 0, kAll, nullptr, false},

  // Writes that the destination reports done but never makes: only reading
  // the medium back finds them.
  {"DestDropsCluster", "", "", "drop-write=48-48", false, 5,
   "コピー先のクラスタ    17 の照合に失敗しました", 0, kAll, "48-48", true},
  {"DestDropsClusterNoReadBack", "/N", "", "drop-write=48-48", false, 0, nullptr, 0, kAll,
   "48-48", false},
  {"DestDropsClusterVerify", "/V", "", "drop-write=48-48", true, 0, nullptr, 0, kNothing, nullptr,
   false},
  {"DestDropsRoot", "", "", "drop-write=19-19", false, 5,
   "コピー先のルートディレクトリの照合に失敗しました", 0, upto(kFat1), "19-19", false},
  {"DestDropsRootNoReadBack", "/N", "", "drop-write=19-19", false, 0, nullptr, 0, kAll, "19-19",
   false},

  // Verifying against a destination that cannot be read.
  {"DestRootVerify", "/V", "", "fail-read=24-31", true, 5,
   "照合先のルートディレクトリの読込に失敗しました", 'B', kNothing, nullptr, false},
  {"DestFatVerify", "/V", "", "fail-read=10-15", true, 5,
   "照合先のＦＡＴの読込に失敗しました", 'B', kNothing, nullptr, false},
  {"DestClusterVerify", "/V", "", "fail-read=48-48", true, 5,
   "照合先のクラスタ    17 の読込に失敗しました", 'B', kNothing, nullptr, true},
};
// clang-format on

std::vector<std::string> words(const std::string& s) {
  std::istringstream in(s);
  std::vector<std::string> out;
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}

bool has(const std::vector<std::string>& v, const std::string& w) {
  for (const auto& x : v)
    if (x == w) return true;
  return false;
}

std::vector<std::string> lines(const std::string& s) {
  std::vector<std::string> out;
  size_t at = 0;
  while (at < s.size()) {
    size_t nl = s.find('\n', at);
    if (nl == std::string::npos) nl = s.size();
    out.push_back(s.substr(at, nl - at));
    at = nl + 1;
  }
  return out;
}

// "F-L" in sectors.
bool sectorrange(const char* text, uint32_t* first, uint32_t* last) {
  return text && std::sscanf(text, "%u-%u", first, last) == 2 && *first <= *last;
}

// The plugin's and the filter's keys for one drive's fault words.
struct served {
  std::vector<std::string> plugin, filter;
};
served keys(const std::vector<std::string>& w, const std::string& trigger, uint32_t allwrites,
           const std::string& lastcluster = "") {
  served s;
  bool arm = false;
  for (const auto& word : w) {
    const size_t eq = word.find('=');
    const std::string key = word.substr(0, eq),
                      value = eq == std::string::npos ? "" : word.substr(eq + 1);
    uint32_t first, last;
    if ((key == "fail-read" || key == "fail-write" || key == "drop-write") &&
        sectorrange(value.c_str(), &first, &last)) {
      s.plugin.push_back(key + "=" + std::to_string(first * kSector) + "-" +
                         std::to_string((last + 1) * kSector));
    } else if (key == "trigger") {
      s.plugin.push_back("trigger=" + trigger);
    } else if (key == "arm-writes" && value == "last") {
      s.plugin.push_back("arm-write-at=" + lastcluster);
      arm = true;
    } else if (key == "arm-reads" || key == "arm-writes") {
      s.plugin.push_back(key + "=" + (value == "all" ? std::to_string(allwrites) : value));
      arm = true;
    } else if (key == "pread" || key == "pwrite") {
      s.filter.push_back("error-" + key + "-rate=1");
      s.filter.push_back("error-" + key + "-file=" + trigger);
    } else if (key == "fail-flush") {
      s.plugin.push_back("fail-flush=yes");
    } else if (key != "armed") {
      ADD_FAILURE() << "unknown fault word " << word;
    }
  }
  if (arm) s.plugin.push_back("arm=" + trigger);
  return s;
}

// The destination after a complete copy: the source's root directory and
// first FAT (with the destination's media byte) in every FAT copy, its used
// clusters (every cluster with /F), its boot sector with /B.
std::string completecopy(const std::string& src, const std::string& dst, const e2e::layout& l,
                         bool boot, bool all) {
  std::string e = dst;
  auto take = [&](uint32_t s, uint32_t n) {
    e.replace(size_t(s) * kSector, size_t(n) * kSector, l.sectors(src, s, n));
  };
  if (boot) take(0, 1);
  take(l.rootsec, l.dirsec);
  for (uint32_t k = 0; k < l.fatnum; ++k) {
    const size_t at = size_t(l.fat(k)) * kSector;
    e.replace(at, size_t(l.fatsec) * kSector, l.sectors(src, l.fat(0), l.fatsec));
    e[at] = dst[size_t(l.fat(0)) * kSector];
  }
  if (all) {
    for (uint32_t n = 2; n <= l.maxclu; ++n) take(l.cluster(n), l.clusec);
  } else {
    for (uint32_t n : e2e::used(src, l)) take(l.cluster(n), l.clusec);
  }
  return e;
}

// Where a destination sector stands in the order of writing: its unit, and
// its cluster in the data area.
reach position(uint32_t s, const e2e::layout& l) {
  if (s == 0) return {kBoot, 0, false};
  if (s < l.rootsec) return {(s - l.ressec) / l.fatsec == 0 ? kFat1 : kFat2, 0, false};
  if (s < l.firstdata) return {kRoot, 0, false};
  return {kData, (s - l.firstdata) / l.clusec + 2, false};
}

int compare(const reach& a, const reach& b) {
  if (a.at != b.at) return a.at < b.at ? -1 : 1;
  if (a.at != kData || a.cluster == b.cluster) return 0;
  return a.cluster < b.cluster ? -1 : 1;
}

// Serves the images tmp/source.img and tmp/dest.img with their faults as
// drives A: and B:, runs the program on them with --direct and the options,
// and unmounts them; the request logs are tmp/a.log and tmp/b.log.
void runserved(const e2e::tempdir& tmp, const served& sk, const served& dk,
               const std::vector<std::string>& options, const std::string& input, e2e::result* r,
               bool direct = true) {
  e2e::nbdfile a(tmp / "source.img", tmp / "a", tmp / "a.log", sk.plugin, sk.filter);
  e2e::nbdfile b(tmp / "dest.img", tmp / "b", tmp / "b.log", dk.plugin, dk.filter);
  ASSERT_TRUE(a.mounted()) << a.error();
  ASSERT_TRUE(b.mounted()) << b.error();
  std::vector<std::string> args = {"--drive", "A=" + a.path(), "--drive", "B=" + b.path(), "A:",
                                   "B:"};
  if (direct) args.insert(args.begin(), "--direct");
  args.insert(args.end(), options.begin(), options.end());
  *r = e2e::volclone(args, input);
  ASSERT_TRUE(a.unmount()) << a.error();
  ASSERT_TRUE(b.unmount()) << b.error();
}

// The two diskettes of every case, made once: the source with its files,
// and a destination that holds a file of its own (in its root directory, its
// FAT and cluster 2), so that everything a copy writes changes a byte.
const e2e::tempdir& masters() {
  static const e2e::tempdir d;
  static const bool made = [] {
    e2e::format(d / "source.img", 1440, "-n SOURCE", "1234ABCD");
    e2e::fillfew(d / "source.img", d / "stage", 11);
    e2e::format(d / "dest.img", 1440, "-n DEST", "5678EF01");
    e2e::writefile(d / "own.txt", std::string(700, 'd'));
    e2e::sh(std::string(e2e::kMtools) + "mcopy -i " + e2e::quote(d / "dest.img") + " " +
            e2e::quote(d / "own.txt") + " ::OWN.TXT");
    return true;
  }();
  (void)made;
  return d;
}

class FaultMatrix : public testing::TestWithParam<std::tuple<faultcase, bool>> {};

TEST_P(FaultMatrix, FaultIsReportedAndGoesNoFurther) {
  E2E_REQUIRE_TOOL("mkfs.fat");
  E2E_REQUIRE_TOOL("mcopy");
  E2E_REQUIRE_NBD();
  const faultcase c = [] {
    faultcase k = std::get<0>(GetParam());
    // The default mode's column, where it has one.
    if (!std::get<1>(GetParam()) && k.plainresult != kSame) {
      k.result = k.plainresult;
      k.message = k.plainmessage;
      if (k.result == 0) k.diag = 0;
      if (k.message && k.diag == 0) k.diag = std::strstr(k.message, "元") ? 'A' : 'B';
    }
    return k;
  }();
  const bool direct = std::get<1>(GetParam());
  e2e::tempdir tmp;
  const std::string srcimg = tmp / "source.img", dstimg = tmp / "dest.img";
  const std::string trigger = tmp / "trigger";
  const std::string src = e2e::readfile(masters() / "source.img");
  const std::string dst = c.copydest ? src : e2e::readfile(masters() / "dest.img");
  e2e::writefile(srcimg, src);
  e2e::writefile(dstimg, dst);
  const e2e::layout l = e2e::readlayout(src);
  const std::vector<uint32_t> used = e2e::used(src, l);
  ASSERT_EQ(l.rootsec, 19u);
  ASSERT_EQ(l.firstdata, 33u);
  ASSERT_EQ(l.cluster(17), 48u);
  ASSERT_TRUE(std::count(used.begin(), used.end(), 17u) == 1 && used.back() > 24 &&
              used.size() < 250)
      << "the source's clusters do not suit the cases";

  const std::vector<std::string> opts = words(c.options);
  const bool boot = has(opts, "/B"), verify = has(opts, "/V"), all = has(opts, "/F");
  const uint32_t allwrites = (boot ? 1 : 0) + 1 + l.fatnum + uint32_t(used.size());
  const std::vector<std::string> srcwords = words(c.source), dstwords = words(c.dest);
  if (has(srcwords, "armed") || has(dstwords, "armed")) e2e::writefile(trigger, "");
  const std::string lastcluster = std::to_string(l.cluster(used.back()) * kSector) + "-" +
                                  std::to_string((l.cluster(used.back()) + l.clusec) * kSector);
  const served sk = keys(srcwords, trigger, allwrites, lastcluster),
               dk = keys(dstwords, trigger, allwrites, lastcluster);

  e2e::result r;
  std::vector<std::string> args = opts;
  if (!c.dialogue) args.push_back("/P");
  runserved(tmp, sk, dk, args, c.dialogue ? "\nn\n" : "", &r, direct);
  if (HasFatalFailure()) return;
  // The pass: its line last on standard error, the platform's lines before it.
  const std::string word = verify ? "照合" : "コピー";
  EXPECT_EQ(r.status, c.dialogue ? 0 : c.result) << r.err;
  const std::vector<std::string> err = lines(r.err);
  // Without read-back, a refused write of the default mode is told by the
  // flush after the pass: the platform's line is last and names the sectors.
  const bool toldbyflush = !c.message && c.result != 0;
  if (toldbyflush) {
    ASSERT_FALSE(err.empty());
    EXPECT_NE(err.back().find("flush to the medium failed: sector"), std::string::npos) << r.err;
    EXPECT_NE(err.back().find(", reported written earlier, w"), std::string::npos)
        << r.err;
    EXPECT_NE(r.out.find(word + "は終了しました\n"), std::string::npos) << r.out;
  } else if (c.message) {
    ASSERT_FALSE(err.empty());
    EXPECT_EQ(err.back(), c.message) << r.err;
    EXPECT_TRUE(r.err.ends_with("\n")) << r.err;
    EXPECT_EQ(r.out.find(word + "は終了しました"), std::string::npos) << r.out;
  } else {
    EXPECT_EQ(r.err, "");
    EXPECT_NE(r.out.find(word + "は終了しました\n"), std::string::npos) << r.out;
  }
  const size_t diags = err.empty() ? 0 : err.size() - (c.message ? 1 : 0);
  // A late failure of the default mode names the sectors that were refused
  // and says that they were reported written earlier.
  if (!direct && c.message && std::string(c.message).find("書込") == std::string::npos &&
      std::string(c.dest).find("fail-write") != std::string::npos) {
    EXPECT_NE(r.err.find(", reported written earlier, w"), std::string::npos)
        << r.err;
  }
  if (c.diag) {
    EXPECT_GE(diags, 1u) << "no diagnostic for the I/O error: " << r.err;
  } else {
    EXPECT_EQ(diags, 0u) << r.err;
  }
  const std::string prefix = std::string("volclone: drive ") + (c.diag ? c.diag : '?') + ": ('" +
                             (tmp / (c.diag == 'A' ? "a" : "b")) + "'): ";
  for (size_t k = 0; k < diags; ++k) {
    EXPECT_EQ(err[k].rfind(prefix, 0), 0u) << err[k];
    EXPECT_TRUE(err[k].ends_with(": Input/output error")) << err[k];
  }
  if (c.dialogue) {
    EXPECT_TRUE(r.out.ends_with("他のディスクも" + word + "しますか(y/n) ")) << r.out;
  }

  // The source: unchanged, and never written.
  EXPECT_TRUE(e2e::readfile(srcimg) == src) << "the source changed";
  EXPECT_EQ(e2e::readfile(tmp / "a.log").find('W'), std::string::npos) << "the source was written";

  // The destination, sector by sector.
  const std::string now = e2e::readfile(dstimg);
  ASSERT_EQ(now.size(), dst.size());
  if (verify) {
    EXPECT_TRUE(now == dst) << "a verify pass changed the destination";
    EXPECT_EQ(e2e::readfile(tmp / "b.log").find('W'), std::string::npos)
        << "a verify pass wrote the destination";
    return;
  }
  const std::string full = completecopy(src, dst, l, boot, all);
  uint32_t dfirst = 1, dlast = 0;
  if (c.dropped) {
    ASSERT_TRUE(sectorrange(c.dropped, &dfirst, &dlast));
  }
  // A pass in which a transfer failed leaves the mark of an unfinished
  // volume on a destination it wrote beyond the boot sector (bit 0 of byte
  // 25h, which fsck.fat reports); one in which none failed leaves none, a
  // mismatch that the program's comparison finds included.
  const bool marked = (uint8_t(now[0x25]) & 1) != 0;
  const bool wrote = now.compare(kSector, std::string::npos, dst, kSector, std::string::npos) != 0;
  const bool platformfailed = c.diag != 0 || toldbyflush;
  if (!platformfailed) {
    EXPECT_FALSE(marked) << "a copy that no transfer failed is marked as unfinished";
  } else if (wrote) {
    EXPECT_TRUE(marked) << "an unfinished copy is not marked as such";
    const e2e::result f = e2e::run({"fsck.fat", "-n", dstimg});
    EXPECT_EQ(f.status, 1) << f.out;
    EXPECT_NE(f.out.find("Dirty bit is set"), std::string::npos) << f.out;
  }
  int wrong = 0;
  for (uint32_t s = 0; s < l.totsec && wrong < 8; ++s) {
    std::string got = l.sectors(now, s);
    const std::string old = l.sectors(dst, s), copied = l.sectors(full, s);
    if (s == 0 && marked) got[0x25] = char(got[0x25] & ~1);
    const int cmp = compare(position(s, l), c.written);
    const bool kept = s >= dfirst && s <= dlast;
    // Held writes go on past a failure that is found later: in the default
    // mode every sector is as it was or copied, never anything else.
    const bool ok = kept                            ? got == old
                    : !direct                       ? got == old || got == copied
                    : cmp < 0                       ? got == copied
                    : cmp == 0 && c.written.partial ? got == old || got == copied
                                                    : got == old;
    if (!ok) {
      ++wrong;
      ADD_FAILURE() << "destination sector " << s << " is "
                    << (got == copied ? "copied"
                        : got == old  ? "as it was"
                                      : "neither as it was nor copied");
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, FaultMatrix,
                         testing::Combine(testing::ValuesIn(kCases), testing::Bool()),
                         [](const testing::TestParamInfo<std::tuple<faultcase, bool>>& i) {
                           return std::string(std::get<0>(i.param).name) +
                                  (std::get<1>(i.param) ? "Direct" : "Default");
                         });

// The last flush of a written drive fails (from the write of the last
// cluster on): every transfer succeeded and the pass completed, but what was
// written may not be on the medium, so the platform says so, the program
// does not end with status 0, and the destination keeps the mark of an
// unfinished volume. A destination that takes no flush at all cannot be
// marked: the pass fails at its first write, the mark on the medium as far
// as the medium took it. The source, never written, is never flushed.
struct flushcase {
  const char* name;
  const char* source;  // fault words
  const char* dest;
  bool dialogue;  // without /P
  int status;
  bool completes;  // the pass completes
};

const flushcase kFlush[] = {
    {"DestFlushFails", "", "fail-flush trigger arm-writes=last", false, 5, true},
    {"DestFlushFailsInDialogue", "", "fail-flush trigger arm-writes=last", true, 5, true},
    {"DestTakesNoFlush", "", "fail-flush", false, 5, false},
    {"SourceFlushWouldFail", "fail-flush", "", false, 0, true},
};

void PrintTo(const flushcase& c, std::ostream* os) { *os << c.name; }

class FlushFault : public testing::TestWithParam<flushcase> {};

TEST_P(FlushFault, FailedFlushIsReportedAndNotSuccess) {
  E2E_REQUIRE_TOOL("mkfs.fat");
  E2E_REQUIRE_TOOL("mcopy");
  E2E_REQUIRE_NBD();
  const flushcase& c = GetParam();
  e2e::tempdir tmp;
  const std::string src = e2e::readfile(masters() / "source.img");
  const std::string dst = e2e::readfile(masters() / "dest.img");
  e2e::writefile(tmp / "source.img", src);
  e2e::writefile(tmp / "dest.img", dst);
  const e2e::layout l = e2e::readlayout(src);
  const std::vector<uint32_t> used = e2e::used(src, l);
  const std::string lastcluster = std::to_string(l.cluster(used.back()) * kSector) + "-" +
                                  std::to_string((l.cluster(used.back()) + l.clusec) * kSector);
  e2e::result r;
  runserved(tmp, keys(words(c.source), tmp / "trigger", 0),
            keys(words(c.dest), tmp / "trigger", 0, lastcluster),
            c.dialogue ? std::vector<std::string>{} : std::vector<std::string>{"/P"},
            c.dialogue ? "\nn\n" : "", &r);
  if (HasFatalFailure()) return;

  EXPECT_EQ(r.status, c.status) << r.err;
  EXPECT_EQ(r.out.find("コピーは終了しました\n") != std::string::npos, c.completes) << r.out;
  const std::string prefix = "volclone: drive B: ('" + tmp / "b" + "'): ";
  if (!c.completes) {
    EXPECT_EQ(r.err, prefix + "marking the volume as being written failed: fdatasync: "
                              "Input/output error\nコピー先のルートディレクトリの書込に失敗しました\n");
  } else if (c.status != 0) {
    EXPECT_EQ(r.err.rfind(prefix, 0), 0u) << r.err;
    EXPECT_NE(r.err.find("flush"), std::string::npos) << r.err;
    EXPECT_TRUE(r.err.ends_with(": Input/output error\n")) << r.err;
    EXPECT_EQ(lines(r.err).size(), 1u) << r.err;
  } else {
    EXPECT_EQ(r.err, "");
  }
  EXPECT_TRUE(e2e::readfile(tmp / "source.img") == src) << "the source changed";
  const std::string log = e2e::readfile(tmp / "a.log");
  EXPECT_EQ(log.find('W'), std::string::npos) << "the source was written";
  EXPECT_EQ(log.find('F'), std::string::npos) << "the source was flushed";
  std::string now = e2e::readfile(tmp / "dest.img");
  EXPECT_EQ((uint8_t(now[0x25]) & 1) != 0, c.status != 0) << "the mark of an unfinished volume";
  now[0x25] = dst[0x25];
  EXPECT_TRUE(now == (c.completes ? completecopy(src, dst, l, false, false) : dst))
      << "the destination does not hold what it should";
}

INSTANTIATE_TEST_SUITE_P(Cases, FlushFault, testing::ValuesIn(kFlush),
                         [](const testing::TestParamInfo<flushcase>& i) { return i.param.name; });

}  // namespace
