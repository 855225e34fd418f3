// What a copy that did not finish leaves: a copy ended by SIGINT, SIGTERM or
// SIGKILL at a point drawn across the whole pass, on image files and between
// loop devices, leaves a destination that is as it was, holds the whole
// copy, or carries the mark of an unfinished volume, which fsck.fat reports
// as its dirty bit; never a partial copy that passes for a finished one. A
// destination without an extended BPB never has its byte 25h written; a
// finished copy is byte for byte what a reference build of the program
// leaves (VOLCLONE_REFERENCE names it).
//
// VOLCLONE_KILL_RUNS sets the runs of each signal and medium (3 unless
// told), VOLCLONE_KILL_SEED the seed of the kill points; each case prints
// what it found as one line of a table.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "e2e/harness.h"
#include "e2e/nbd.h"
#include "e2e/volumes.h"

namespace {

using clock = std::chrono::steady_clock;

// A FAT16 source of 16 MB, about 10 MB of it in fragmented files, and a
// blank of the same layout, made once.
struct volumes {
  std::string source, blank;
};
const volumes& masters() {
  static const volumes v = [] {
    static e2e::tempdir dir;
    volumes m;
    e2e::format(dir / "source.img", 16384, "-F 16 -s 4 -n SOURCE", "1234ABCD");
    e2e::fillfragmented(dir / "source.img", dir / "stage", 10u << 20, 26);
    e2e::format(dir / "blank.img", 16384, "-F 16 -s 4 -n BLANK", "5678EF01");
    m.source = e2e::readfile(dir / "source.img");
    m.blank = e2e::readfile(dir / "blank.img");
    return m;
  }();
  return v;
}

unsigned envnumber(const char* name, unsigned otherwise) {
  const char* v = std::getenv(name);
  return v && *v ? unsigned(std::strtoul(v, nullptr, 10)) : otherwise;
}

// Starts the program with args, standard input and output on /dev/null,
// standard error into errpath.
pid_t start(const std::vector<std::string>& args, const std::string& errpath) {
  std::vector<std::string> argv = {VOLCLONE_BIN};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> a;
  for (auto& s : argv) a.push_back(s.data());
  a.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int null = ::open("/dev/null", O_RDWR);
    const int err = ::open(errpath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (null < 0 || err < 0) ::_exit(127);
    ::dup2(null, 0);
    ::dup2(null, 1);
    ::dup2(err, 2);
    ::execv(a[0], a.data());
    ::_exit(127);
  }
  return pid;
}

// The status as a shell gives it: 128 + the signal for a process it ended.
int waitfor(pid_t pid) {
  int st = 0;
  if (::waitpid(pid, &st, 0) != pid) return -1;
  return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
}

// Where the drives of one run are: the image files themselves, or loop
// devices over them, attached afresh for each run.
enum class medium { image, loop };

struct drives {
  std::unique_ptr<e2e::loopdev> a, b;
  std::vector<std::string> args;
  std::string why;  // why the drives could not be had
};
drives attach(medium m, const std::string& src, const std::string& dst) {
  drives d;
  if (m == medium::image) {
    d.args = {"--drive", "A=" + src, "--drive", "B=" + dst};
    return d;
  }
  d.a = std::make_unique<e2e::loopdev>(src);
  d.b = std::make_unique<e2e::loopdev>(dst);
  if (d.a->path().empty() || d.b->path().empty()) {
    d.why = d.a->path().empty() ? d.a->why() : d.b->why();
    return d;
  }
  d.args = {"--drive", "A=" + d.a->path(), "--drive", "B=" + d.b->path()};
  return d;
}

// The destination without bit 0 of byte 25h, and whether that bit was set.
std::string unmarked(std::string img, bool* marked) {
  *marked = (uint8_t(img[0x25]) & 1) != 0;
  img[0x25] = char(img[0x25] & ~1);
  return img;
}

struct killcase {
  const char* name;
  medium m;
  int sig;
};
void PrintTo(const killcase& c, std::ostream* os) { *os << c.name; }

const killcase kKills[] = {
    {"ImageSigint", medium::image, SIGINT},  {"ImageSigterm", medium::image, SIGTERM},
    {"ImageSigkill", medium::image, SIGKILL}, {"LoopSigint", medium::loop, SIGINT},
    {"LoopSigterm", medium::loop, SIGTERM},  {"LoopSigkill", medium::loop, SIGKILL},
};

class KillAnywhere : public testing::TestWithParam<killcase> {};

TEST_P(KillAnywhere, UnfinishedCopyIsMarkedAsSuch) {
  E2E_REQUIRE_VOLUME_TOOLS();
  E2E_REQUIRE_TOOL("fsck.fat");
  const killcase& c = GetParam();
  if (c.m == medium::loop && ::geteuid() != 0) GTEST_SKIP() << "skipped: loop devices need root";
  const volumes& v = masters();
  e2e::tempdir tmp;
  const std::string src = tmp / "source.img", dst = tmp / "dest.img";
  e2e::writefile(src, v.source);

  // Whole copies: the bytes every finished copy holds, and how long a run
  // takes on this medium (the shorter of two), over which the kill points
  // are drawn.
  clock::duration pass = clock::duration::max();
  for (int k = 0; k < 2; ++k) {
    e2e::writefile(dst, v.blank);
    drives d = attach(c.m, src, dst);
    if (!d.why.empty()) GTEST_SKIP() << "skipped: " << d.why;
    std::vector<std::string> args = d.args;
    for (const char* a : {"A:", "B:", "/P"}) args.push_back(a);
    const auto t0 = clock::now();
    ASSERT_EQ(waitfor(start(args, tmp / "err")), 0) << e2e::readfile(tmp / "err");
    pass = std::min(pass, clock::now() - t0);
  }
  const std::string whole = e2e::readfile(dst);
  ASSERT_EQ(uint8_t(whole[0x25]) & 1, 0) << "a finished copy is marked as unfinished";

  const unsigned runs = envnumber("VOLCLONE_KILL_RUNS", 3);
  const unsigned seed = envnumber("VOLCLONE_KILL_SEED", unsigned(std::random_device{}()));
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int64_t> at(0, std::chrono::duration_cast<std::chrono::microseconds>(pass).count());
  unsigned untouched = 0, finished = 0, markedwhole = 0, markedpart = 0, bad = 0;
  for (unsigned run = 0; run < runs; ++run) {
    e2e::writefile(dst, v.blank);
    drives d = attach(c.m, src, dst);
    ASSERT_TRUE(d.why.empty()) << d.why;
    std::vector<std::string> args = d.args;
    for (const char* a : {"A:", "B:", "/P"}) args.push_back(a);
    const int64_t us = at(rng);
    const pid_t pid = start(args, tmp / "err");
    std::this_thread::sleep_for(std::chrono::microseconds(us));
    ::kill(pid, c.sig);
    const int status = waitfor(pid);
    d = {};  // the loop devices go before their images are read
    bool marked = false;
    const std::string now = unmarked(e2e::readfile(dst), &marked);
    SCOPED_TRACE("run " + std::to_string(run) + ", killed after " + std::to_string(us) +
                 " us, status " + std::to_string(status) + ": " + e2e::readfile(tmp / "err"));
    if (!marked && now == v.blank) {
      ++untouched;
    } else if (!marked && now == whole) {
      ++finished;
    } else if (marked) {
      ++(now == whole ? markedwhole : markedpart);
      const e2e::result f = e2e::run({"fsck.fat", "-n", dst});
      EXPECT_NE(f.out.find("Dirty bit is set"), std::string::npos) << f.out;
    } else {
      ++bad;
      ADD_FAILURE() << "a partial copy without the mark of an unfinished volume";
    }
    EXPECT_TRUE(e2e::readfile(src) == v.source) << "the source changed";
  }
  std::printf("| %s | %u | %.0f ms | %u | %u | %u | %u | %u | seed %u\n", c.name, runs,
              std::chrono::duration<double, std::milli>(pass).count(), untouched, markedpart,
              markedwhole, finished, bad, seed);
}

INSTANTIATE_TEST_SUITE_P(Signals, KillAnywhere, testing::ValuesIn(kKills),
                         [](const testing::TestParamInfo<killcase>& i) { return i.param.name; });

// A destination whose boot sector has no extended BPB (byte 25h may be boot
// code there) is never marked: without /B its boot sector is never written,
// with /B (of a source that has none either) only by the program's own
// write of it; in both modes.
TEST(Unfinished, NoExtendedBpbIsNeverTouched) {
  E2E_REQUIRE_VOLUME_TOOLS();
  E2E_REQUIRE_NBD();
  e2e::tempdir tmp;
  e2e::pair(tmp / "source.img", tmp / "blank.img", tmp / "stage", 7);
  std::string blank = e2e::readfile(tmp / "blank.img"), source = e2e::readfile(tmp / "source.img");
  blank[0x25] = '\x5A';
  blank[0x26] = '\x00';
  source[0x26] = '\x00';  // what /B copies has none either
  e2e::writefile(tmp / "source.img", source);
  for (const bool direct : {false, true}) {
    for (const bool boot : {false, true}) {
      SCOPED_TRACE(std::string(direct ? "--direct" : "default") + (boot ? " /B" : ""));
      e2e::writefile(tmp / "dest.img", blank);
      ::unlink((tmp / "b.log").c_str());
      e2e::nbdfile b(tmp / "dest.img", tmp / "b", tmp / "b.log", {});
      ASSERT_TRUE(b.mounted()) << b.error();
      std::vector<std::string> args = {"--drive", "A=" + tmp / "source.img", "--drive",
                                       "B=" + b.path(), "A:", "B:", "/P"};
      if (direct) args.insert(args.begin(), "--direct");
      if (boot) args.push_back("/B");
      const e2e::result r = e2e::volclone(args);
      EXPECT_EQ(r.status, 0) << r.err;
      ASSERT_TRUE(b.unmount()) << b.error();
      // Writes that reach byte 25h, as the server logged them.
      int boots = 0;
      std::istringstream log(e2e::readfile(tmp / "b.log"));
      for (std::string kind, off, count, res; log >> kind;) {
        if (kind == "F") {
          log >> res;
          continue;
        }
        log >> off >> count >> res;
        if (kind == "W" && std::stoull(off) <= 0x25) ++boots;
      }
      EXPECT_EQ(boots, boot ? 1 : 0);
      if (!boot) {
        EXPECT_EQ(e2e::readfile(tmp / "dest.img")[0x25], '\x5A');
      }
    }
  }
}

// A finished copy, with and without /B, on image files and with --direct,
// is byte for byte what the reference build leaves on the same volumes.
TEST(Unfinished, FinishedCopyIsWhatTheReferenceLeaves) {
  E2E_REQUIRE_VOLUME_TOOLS();
  const char* ref = std::getenv("VOLCLONE_REFERENCE");
  if (!ref || !*ref) GTEST_SKIP() << "skipped: VOLCLONE_REFERENCE names no reference build";
  e2e::tempdir tmp;
  e2e::pair(tmp / "source.img", tmp / "blank.img", tmp / "stage", 9);
  const std::string blank = e2e::readfile(tmp / "blank.img");
  for (const bool direct : {false, true}) {
    for (const bool boot : {false, true}) {
      SCOPED_TRACE(std::string(direct ? "--direct" : "default") + (boot ? " /B" : ""));
      std::string made[2];
      for (int k = 0; k < 2; ++k) {
        e2e::writefile(tmp / "dest.img", blank);
        std::vector<std::string> args = {k == 0 ? std::string(ref) : std::string(VOLCLONE_BIN),
                                         "--drive", "A=" + tmp / "source.img", "--drive",
                                         "B=" + tmp / "dest.img", "A:", "B:", "/P"};
        if (direct) args.insert(args.begin() + 1, "--direct");
        if (boot) args.push_back("/B");
        const e2e::result r = e2e::run(args);
        EXPECT_EQ(r.status, 0) << r.err;
        made[k] = e2e::readfile(tmp / "dest.img");
      }
      EXPECT_TRUE(made[0] == made[1]);
      EXPECT_NE(made[1], blank);
    }
  }
}

}  // namespace
