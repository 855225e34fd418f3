// Interrupted copies on a terminal: a signal that arrives while the program
// waits on a write of a chosen area of the destination (the fault server
// holds that write until the test lets it go) ends the run with one line
// that names the destination, the area of its last write and the last data
// cluster that reached it, as the server's request log shows them, with
// status 128 + the signal, after the written sectors were flushed; the
// terminal is left as it was and the source is untouched.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "e2e/dialogue.h"
#include "e2e/harness.h"
#include "e2e/nbd.h"
#include "e2e/platform_probe.h"
#include "e2e/tmuxpane.h"
#include "e2e/volumes.h"

namespace {

constexpr uint32_t kSector = 512;

enum class phase { root, fat, clusters };
const char* phasename(phase p) {
  return p == phase::root ? "root directory" : p == phase::fat ? "FAT" : "data clusters";
}

bool exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

// Waits up to 30 seconds for path to appear.
bool appears(const std::string& path) {
  for (int i = 0; i < 1500 && !exists(path); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  return exists(path);
}

// The source and the blank destination, made once.
struct volumes {
  std::string source, dest;
  e2e::layout l;
  std::vector<uint32_t> used;
};
const volumes& masters() {
  static const volumes v = [] {
    volumes m;
    static e2e::tempdir dir;
    e2e::format(dir / "source.img", 1440, "-n SOURCE", "1234ABCD");
    e2e::fillfew(dir / "source.img", dir / "stage", 7);
    e2e::format(dir / "dest.img", 1440, "-n DEST", "5678EF01");
    m.source = e2e::readfile(dir / "source.img");
    m.dest = e2e::readfile(dir / "dest.img");
    m.l = e2e::readlayout(m.source);
    m.used = e2e::used(m.source, m.l);
    return m;
  }();
  return v;
}

// The end (exclusive, in sectors) of the last write in a request log.
uint32_t lastwriteend(const std::string& log) {
  std::istringstream in(log);
  uint32_t end = 0;
  for (std::string kind, off, count, res; in >> kind;) {
    if (kind == "F") {
      in >> res;
      continue;
    }
    in >> off >> count >> res;
    if (kind == "W" && res == "ok") end = uint32_t((std::stoull(off) + std::stoull(count)) / kSector);
  }
  return end;
}

struct outcome {
  int status = -1;
  std::string err, log, before, after;
};

// Runs a copy onto the served destination on a tmux terminal: the key is
// pressed at the key wait, and once the write that touches sector stallat
// waits at the server, sig is sent and the write let go. With atrepeat the
// signal comes as Ctrl-C at the repeat question instead. Extra server keys
// in keys.
outcome interrupted(const e2e::tempdir& tmp, int sig, uint32_t stallat, bool direct,
                    const std::vector<std::string>& keys = {}, bool atrepeat = false) {
  outcome o;
  const volumes& v = masters();
  e2e::writefile(tmp / "source.img", v.source);
  e2e::writefile(tmp / "dest.img", v.dest);
  std::vector<std::string> k = keys;
  if (!atrepeat) {
    const uint64_t at = uint64_t(stallat) * kSector;
    k.push_back("stall-write=" + std::to_string(at) + "-" + std::to_string(at + 1));
    k.push_back("stall=" + tmp / "stall");
  }
  e2e::nbdfile dest(tmp / "dest.img", tmp / "b", tmp / "b.log", k);
  EXPECT_TRUE(dest.mounted()) << dest.error();
  if (!dest.mounted()) return o;
  const std::string cmd = std::string("echo $$ >") + tmp / "pid" + "; exec " + VOLCLONE_BIN +
                          (direct ? " --direct" : "") + " --drive A=" + tmp / "source.img" +
                          " --drive B=" + tmp / "b" + " A: B:";
  // The pane's shell outlives a Ctrl-C, and starts the program once the
  // terminal's settings have been taken.
  e2e::writefile(tmp / "pane.sh", "trap : INT\nread go\nLC_ALL=C.UTF-8 sh -c '" + cmd + "' 2>" +
                                      tmp / "err" +
                                      "\necho $? >" + tmp / "status.tmp" + "; mv " +
                                      tmp / "status.tmp " + tmp / "status" + "\nsleep 600\n");
  e2e::tmuxpane pane(tmp / "tmux.sock", "sh " + tmp / "pane.sh");
  o.before = pane.stty();
  pane.keys({"Enter"});
  pane.waitfor("準備ができたらキーを押して下さい");
  pane.keys({"Enter"});
  if (atrepeat) {
    pane.waitfor("しますか(y/n)");
    pane.keys({"C-c"});
  } else {
    EXPECT_TRUE(appears(tmp / "stall")) << "the write of sector " << stallat << " never came";
    const pid_t pid = pid_t(std::stol(e2e::readfile(tmp / "pid")));
    ::kill(pid, sig);
    // The signal is noted while the write waits; the program acts on it
    // once the write has returned.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ::unlink((tmp / "stall").c_str());
  }
  EXPECT_TRUE(appears(tmp / "status")) << pane.screen();
  o.status = std::stoi("0" + e2e::readfile(tmp / "status"));
  o.err = e2e::readfile(tmp / "err");
  o.after = pane.stty();
  EXPECT_TRUE(dest.unmount()) << dest.error();
  o.log = e2e::readfile(tmp / "b.log");
  EXPECT_TRUE(e2e::readfile(tmp / "source.img") == v.source) << "the source changed";
  return o;
}

// The line for a destination whose last write ended before sector end.
std::string expected(const char* signal, const std::string& path, phase p, uint32_t end) {
  const e2e::layout& l = masters().l;
  std::string s = std::string("volclone: interrupted by ") + signal +
                  "; the pass did not end, and drive B: ('" + path +
                  "') is incomplete: it was last written in its " + phasename(p) + " (sector " +
                  std::to_string(end - 1) + "), and ";
  if (p != phase::clusters) return s + "no data cluster has reached it\n";
  return s + "the last cluster that reached it is " +
         std::to_string((end - l.firstdata) / l.clusec + 1) + "\n";
}

struct phasecase {
  const char* name;
  int sig;
  const char* signal;
  phase p;
  bool direct;
};
void PrintTo(const phasecase& c, std::ostream* os) { *os << c.name; }

// Every signal in every phase with --direct, where every write reaches the
// server when it is made; and each phase once with writes held back.
const phasecase kPhases[] = {
    {"IntRoot", SIGINT, "SIGINT", phase::root, true},
    {"IntFat", SIGINT, "SIGINT", phase::fat, true},
    {"IntClusters", SIGINT, "SIGINT", phase::clusters, true},
    {"TermRoot", SIGTERM, "SIGTERM", phase::root, true},
    {"TermFat", SIGTERM, "SIGTERM", phase::fat, true},
    {"TermClusters", SIGTERM, "SIGTERM", phase::clusters, true},
    {"HupRoot", SIGHUP, "SIGHUP", phase::root, true},
    {"HupFat", SIGHUP, "SIGHUP", phase::fat, true},
    {"HupClusters", SIGHUP, "SIGHUP", phase::clusters, true},
    {"QuitRoot", SIGQUIT, "SIGQUIT", phase::root, true},
    {"QuitFat", SIGQUIT, "SIGQUIT", phase::fat, true},
    {"QuitClusters", SIGQUIT, "SIGQUIT", phase::clusters, true},
    {"IntRootHeld", SIGINT, "SIGINT", phase::root, false},
    {"TermFatHeld", SIGTERM, "SIGTERM", phase::fat, false},
    {"HupClustersHeld", SIGHUP, "SIGHUP", phase::clusters, false},
};

class InterruptPhase : public testing::TestWithParam<phasecase> {};

TEST_P(InterruptPhase, LineStatusTerminalAndSource) {
  E2E_REQUIRE_TOOL("tmux");
  E2E_REQUIRE_TOOL("mkfs.fat");
  E2E_REQUIRE_TOOL("mcopy");
  E2E_REQUIRE_NBD();
  const phasecase& c = GetParam();
  const volumes& v = masters();
  ASSERT_GT(v.used.size(), 8u);
  const uint32_t stallat = c.p == phase::root ? v.l.rootsec
                           : c.p == phase::fat ? v.l.fat(1)  // the first copy is written by then
                                               : v.l.cluster(v.used[v.used.size() / 2]);
  e2e::tempdir tmp;
  const outcome o = interrupted(tmp, c.sig, stallat, c.direct);
  if (HasFatalFailure()) return;
  EXPECT_EQ(o.status, 128 + c.sig) << o.err;
  const uint32_t end = lastwriteend(o.log);
  EXPECT_GT(end, stallat) << o.log;
  if (c.direct) {
    // The last write logged is the last one the program made.
    EXPECT_EQ(o.err, expected(c.signal, tmp / "b", c.p, end)) << o.log;
  } else {
    // Held writes go out when the program ends, merged: the line names the
    // last write the program made, which the log need not show as such.
    EXPECT_TRUE(e2e::oneline(o.err, std::string("volclone: interrupted by ") + c.signal +
                                        "; the pass did not end, and drive B: ('" + tmp / "b" +
                                        "') is incomplete: it was last written in its "))
        << o.err;
  }
  // What was written was flushed after the last write.
  EXPECT_NE(o.log.rfind("F ok"), std::string::npos) << o.log;
  EXPECT_GT(o.log.rfind("F ok"), o.log.rfind("W ")) << o.log;
  EXPECT_EQ(o.after, o.before);
  if (c.p == phase::clusters && c.direct) {
    // The clusters after the one that was waiting never reached the
    // destination: the last used one is still blank there.
    const std::string dst = e2e::readfile(tmp / "dest.img");
    EXPECT_TRUE(v.l.sectors(dst, v.l.cluster(v.used.back())) ==
                v.l.sectors(v.dest, v.l.cluster(v.used.back())));
  }
}

INSTANTIATE_TEST_SUITE_P(Signals, InterruptPhase, testing::ValuesIn(kPhases),
                         [](const testing::TestParamInfo<phasecase>& i) { return i.param.name; });

// A flush that fails when a break comes is reported before the line of the
// break; Ctrl-C at the repeat question after a copy whose flush failed at
// the end of the pass has the failure told before it. The flushes fail from
// the write of the sector the break comes at (the last cluster in use for
// Ctrl-C at the question) on: a destination that takes no flush at all
// cannot be marked as being written, and no pass gets as far.
TEST(Interrupt, FailedFlushIsStillReported) {
  E2E_REQUIRE_TOOL("tmux");
  E2E_REQUIRE_TOOL("mkfs.fat");
  E2E_REQUIRE_TOOL("mcopy");
  E2E_REQUIRE_NBD();
  const volumes& v = masters();
  for (const bool atrepeat : {false, true}) {
    SCOPED_TRACE(atrepeat ? "Ctrl-C at the repeat question" : "SIGTERM in the data clusters");
    e2e::tempdir tmp;
    const uint32_t at = atrepeat ? v.l.cluster(v.used.back()) : v.l.cluster(v.used[v.used.size() / 2]);
    const std::string range =
        std::to_string(uint64_t(at) * kSector) + "-" + std::to_string(uint64_t(at) * kSector + 1);
    const outcome o = interrupted(tmp, atrepeat ? SIGINT : SIGTERM, at, true,
                                  {"fail-flush=yes", "trigger=" + tmp / "flushes-fail",
                                   "arm=" + tmp / "flushes-fail",
                                   "arm-write-at=" + range},
                                  atrepeat);
    if (HasFatalFailure()) return;
    EXPECT_EQ(o.status, atrepeat ? 130 : 143) << o.err;
    const std::string flushline = "volclone: drive B: ('" + tmp / "b" +
                                  "'): flush to the medium failed: fdatasync: "
                                  "Input/output error\n";
    EXPECT_EQ(o.err.rfind(flushline, 0), 0u) << o.err;
    const std::string rest = o.err.substr(o.err.find('\n') + 1);
    if (atrepeat) {
      EXPECT_EQ(rest, "volclone: interrupted by SIGINT; no pass was running\n");
    } else {
      EXPECT_EQ(rest, expected("SIGTERM", tmp / "b", phase::clusters, lastwriteend(o.log)));
    }
    EXPECT_NE(o.log.find("F EIO"), std::string::npos) << o.log;
    EXPECT_EQ(o.after, o.before);
  }
}

}  // namespace

namespace {

// A source that stops answering: the server holds a read of a cluster in
// the middle of the copy, after the first batches were written, and never
// lets it go while the program runs, so the program's thread waits in the
// kernel for a page of the source. The first Ctrl-C is noted and cannot be
// acted on; the second ends the program within 3 seconds of it with the
// break line (the pass did not end, the destination incomplete, nothing
// more flushed), status 130, and the terminal as it was. (The wait for a
// page is one that the kernel gives up when the process must end; a request
// that the server has taken of a direct transfer or of a write to a FUSE
// file is not, and holds the process until the server answers.)
TEST(Interrupt, SecondCtrlCEndsAProgramHeldByADrive) {
  E2E_REQUIRE_TOOL("tmux");
  E2E_REQUIRE_TOOL("mkfs.fat");
  E2E_REQUIRE_TOOL("mcopy");
  E2E_REQUIRE_NBD();
  e2e::tempdir tmp;
  e2e::format(tmp / "source.img", 1440, "-n SOURCE", "1234ABCD");
  e2e::fillstaged(tmp / "source.img", tmp / "stage", 900 * 1024);
  e2e::format(tmp / "dest.img", 1440, "-n DEST", "5678EF01");
  const std::string source = e2e::readfile(tmp / "source.img");
  const e2e::layout l = e2e::readlayout(source);
  const std::vector<uint32_t> used = e2e::used(source, l);
  ASSERT_GT(used.size(), 600u);
  const uint64_t at = uint64_t(l.cluster(used[used.size() * 3 / 4])) * kSector;
  e2e::nbdfile src(tmp / "source.img", tmp / "a", tmp / "a.log",
                   {"stall-read=" + std::to_string(at) + "-" + std::to_string(at + 1),
                    "stall=" + tmp / "stall"});
  ASSERT_TRUE(src.mounted()) << src.error();
  const std::string cmd = std::string("exec ") + VOLCLONE_BIN + " --drive A=" + tmp / "a" +
                          " --drive B=" + tmp / "dest.img" + " A: B: /P";
  e2e::writefile(tmp / "pane.sh", "trap : INT\nread go\nLC_ALL=C.UTF-8 sh -c '" + cmd + "' 2>" +
                                      tmp / "err" + "\necho $? >" + tmp / "status.tmp" +
                                      "; mv " + tmp / "status.tmp " + tmp / "status" +
                                      "\nsleep 600\n");
  e2e::tmuxpane pane(tmp / "tmux.sock", "sh " + tmp / "pane.sh");
  const std::string before = pane.stty();
  pane.keys({"Enter"});
  ASSERT_TRUE(appears(tmp / "stall")) << pane.screen();
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  pane.keys({"C-c"});
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_FALSE(exists(tmp / "status")) << "the first break ended a held program";
  const auto second = std::chrono::steady_clock::now();
  pane.keys({"C-c"});
  for (int i = 0; i < 250 && !exists(tmp / "status"); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  const auto took = std::chrono::steady_clock::now() - second;
  const bool ended = exists(tmp / "status");
  ::unlink((tmp / "stall").c_str());
  ASSERT_TRUE(ended) << pane.screen();
  EXPECT_LT(took, std::chrono::seconds(3));
  EXPECT_EQ(e2e::readfile(tmp / "status"), "130\n");
  const std::string err = e2e::readfile(tmp / "err");
  EXPECT_TRUE(e2e::oneline(err, "volclone: interrupted by SIGINT; the pass did not end, and "
                                "drive B: ('" + tmp / "dest.img" + "') is incomplete: it was "
                                "last written in its data clusters"))
      << err;
  EXPECT_TRUE(err.ends_with("; a second break ended it at once, with nothing more flushed\n"))
      << err;
  EXPECT_EQ(pane.stty(), before);
  EXPECT_TRUE(src.unmount()) << src.error();
  EXPECT_TRUE(e2e::readfile(tmp / "source.img") == source) << "the source changed";
  // What was written stays marked as an unfinished copy.
  EXPECT_EQ(uint8_t(e2e::readfile(tmp / "dest.img")[0x25]) & 1, 1);
}

}  // namespace

namespace {

std::vector<std::string> rowsof(const std::string& screen) {
  std::vector<std::string> rows;
  std::istringstream in(screen);
  for (std::string l; std::getline(in, l);) rows.push_back(l);
  while (!rows.empty() && rows.back().empty()) rows.pop_back();
  return rows;
}

// What a terminal shows after a break in a copy in frames, its standard
// error on the terminal too: the progress block as the last frame left it,
// the break line below it, and nothing else, whether the signal was sent by
// kill or typed as Ctrl-C, whose echo (^C) stands where the cursor was. The
// break comes while a write of the data clusters waits at the server.
TEST(Interrupt, TerminalShowsTheBlockThenTheLine) {
  E2E_REQUIRE_TOOL("tmux");
  E2E_REQUIRE_TOOL("mkfs.fat");
  E2E_REQUIRE_TOOL("mcopy");
  E2E_REQUIRE_NBD();
  const volumes& v = masters();
  for (const bool typed : {false, true}) {
    SCOPED_TRACE(typed ? "Ctrl-C typed" : "SIGINT sent");
    e2e::tempdir tmp;
    e2e::writefile(tmp / "source.img", v.source);
    e2e::writefile(tmp / "dest.img", v.dest);
    const uint64_t at = uint64_t(v.l.cluster(v.used[v.used.size() / 2])) * kSector;
    e2e::nbdfile dest(tmp / "dest.img", tmp / "b", tmp / "b.log",
                      {"stall-write=" + std::to_string(at) + "-" + std::to_string(at + 1),
                       "stall=" + tmp / "stall"});
    ASSERT_TRUE(dest.mounted()) << dest.error();
    e2e::writefile(tmp / "pane.sh", "trap : INT\nread go\nLC_ALL=C.UTF-8 sh -c 'echo $$ >" +
                                        tmp / "pid" + "; exec " + VOLCLONE_BIN +
                                        " --direct --drive A=" + tmp / "source.img" +
                                        " --drive B=" + tmp / "b" +
                                        " A: B: /P'\necho \"<<status $?>>\"\nsleep 600\n");
    e2e::tmuxpane pane(tmp / "tmux.sock", "sh " + tmp / "pane.sh");
    pane.keys({"Enter"});
    ASSERT_TRUE(appears(tmp / "stall")) << pane.screen();
    if (typed)
      pane.keys({"C-c"});
    else
      ::kill(pid_t(std::stol(e2e::readfile(tmp / "pid"))), SIGINT);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ::unlink((tmp / "stall").c_str());
    pane.waitfor("<<status");
    // Lines that the terminal wrapped are joined, their blanks kept.
    const std::string shown = pane.tmux({"capture-pane", "-p", "-J", "-t", "0"});
    EXPECT_TRUE(dest.unmount()) << dest.error();
    const std::vector<std::string> rows = rowsof(shown);
    std::vector<std::string> head = e2e::passhead({"読込中", "書込中", "照合中"}, false);
    head.insert(head.begin(), "");  // the key that started the program
    ASSERT_GE(rows.size(), head.size() + 4) << shown;
    for (size_t k = 0; k < head.size(); ++k) EXPECT_EQ(rows[k], head[k]) << shown;
    // The block: the reading line, the writing line of the batch that the
    // break came in, and the verifying line of the batch before, if any.
    size_t k = head.size();
    for (const char* verb : {"を読込中（残り", "を書込中（残り", "を照合中（残り"}) {
      if (k + 2 < rows.size() && rows[k].rfind("クラスタ ", 0) == 0) {
        EXPECT_NE(rows[k].find(verb), std::string::npos) << shown;
        ++k;
      }
    }
    EXPECT_GE(k, head.size() + 2) << shown;
    ASSERT_EQ(rows.size(), k + 2) << shown;
    const std::string line =
        expected("SIGINT", tmp / "b", phase::clusters, lastwriteend(e2e::readfile(tmp / "b.log")));
    EXPECT_EQ(rows[k], line.substr(0, line.size() - 1)) << shown;
    EXPECT_EQ(rows[k + 1], "<<status 130>>") << shown;
    EXPECT_EQ(shown.find("^C"), std::string::npos) << shown;
  }
}

}  // namespace
