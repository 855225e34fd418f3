// What --progress gives a log: a copy of a 32 MB volume of 512-byte
// clusters into a file and into a pipe, and on a terminal.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "e2e/dialogue.h"
#include "e2e/harness.h"
#include "e2e/tmuxpane.h"
#include "e2e/volumes.h"

namespace {

using e2e::quote;

struct source {
  e2e::tempdir dir;
  std::string path;
  unsigned last = 0, left = 0;  // the last used cluster, and the clusters above it
};

// The source, made once: 65,000 clusters, a fifth of them in use.
const source& fat16s() {
  static source* s = [] {
    source* m = new source;
    m->path = m->dir / "source.img";
    e2e::format(m->path, 32768, "-F 16 -s 1", "1234ABCD");
    e2e::fillfragmented(m->path, m->dir / "stage", 12000000, 5);
    const std::string image = e2e::readfile(m->path);
    const e2e::layout l = e2e::readlayout(image);
    m->last = e2e::used(image, l).back();
    m->left = l.maxclu - m->last;
    return m;
  }();
  return *s;
}

std::string progressline(unsigned c, unsigned left, const char* verb) {
  char line[160];
  std::snprintf(line, sizeof line, "クラスタ %5u を%s（残り %5u クラスタ）\n", c, verb, left);
  return line;
}

// The dialogue of a pass with /P: its head, the block's lines (given), the result.
std::string dialogue(const std::string& block, const std::vector<const char*>& verbs,
                     const char* done) {
  std::string s;
  for (const std::string& l : e2e::passhead(verbs, std::string(done).rfind("照合", 0) == 0)) s += l + "\n";
  return s + block + done + "\n";
}

// Into a file or a pipe: last gives each line of the progress block once,
// in its last state, between the phase lines and the result; none gives the
// rest alone; all gives every line with its cursor-up, as a file always got
// it.
TEST(Progress, LogsOfACopy) {
  E2E_REQUIRE_TOOL("mkfs.fat");
  E2E_REQUIRE_TOOL("mcopy");
  const source& src = fat16s();
  e2e::tempdir tmp;
  const std::string dst = tmp / "dest.img", log = tmp / "log";
  struct commandcase {
    const char* option;
    std::vector<const char*> verbs;
    const char* done;
  };
  const commandcase commands[] = {
      {"", {"読込中", "書込中", "照合中"}, "コピーは終了しました"},
      {"/N", {"読込中", "書込中"}, "コピーは終了しました"},
      {"/V", {"読込中", "照合中"}, "照合は終了しました"},
  };
  e2e::format(dst, 32768, "-F 16 -s 1", "5678EF01");
  e2e::sh(std::string(VOLCLONE_BIN) + " --drive A=" + quote(src.path) + " --drive B=" + quote(dst) +
          " A: B: /P >/dev/null");
  for (const commandcase& c : commands) {
    SCOPED_TRACE(std::string("option \"") + c.option + "\"");
    std::string block;
    for (const char* verb : c.verbs) block += progressline(src.last, src.left, verb);
    const std::string base = "LC_ALL=C.UTF-8 " + std::string(VOLCLONE_BIN) + " --drive A=" +
                             quote(src.path) + " --drive B=" + quote(dst) + " A: B: /P " + c.option;
    auto tofile = [&](const std::string& progress) {
      if (std::string(c.option) != "/V") e2e::format(dst, 32768, "-F 16 -s 1", "5678EF01");
      e2e::sh(base + " " + progress + " >" + quote(log));
      return e2e::readfile(log);
    };
    auto topipe = [&](const std::string& progress) {
      if (std::string(c.option) != "/V") e2e::format(dst, 32768, "-F 16 -s 1", "5678EF01");
      const e2e::result r = e2e::run({"sh", "-c", base + " " + progress + " | cat"});
      EXPECT_EQ(r.status, 0) << r.err;
      return r.out;
    };
    const std::string all = tofile("--progress=all");
    EXPECT_EQ(all, tofile(""));
    const std::string last = tofile("--progress=last"), none = tofile("--progress=none");
    EXPECT_EQ(last, dialogue(block, c.verbs, c.done));
    EXPECT_EQ(none, dialogue("", c.verbs, c.done));
    EXPECT_EQ(topipe("--progress=last"), last);
    EXPECT_EQ(topipe("--progress=none"), none);
    // The file that gets every byte has every line of the block, each with
    // its cursor-up.
    size_t ups = 0;
    for (size_t at = all.find("\033[A"); at != std::string::npos; at = all.find("\033[A", at + 1)) ++ups;
    EXPECT_GT(ups, 10000u * c.verbs.size());
  }
}

// On a terminal, last and none are auto: the same screens at the key wait,
// at the repeat question and at the end.
TEST(Progress, TerminalIsAsAuto) {
  E2E_REQUIRE_TOOL("tmux");
  E2E_REQUIRE_TOOL("mkfs.fat");
  E2E_REQUIRE_TOOL("mcopy");
  const source& src = fat16s();
  e2e::tempdir tmp;
  const std::string dst = tmp / "dest.img";
  const char* const done = "<<volclone ended>>";
  std::vector<std::string> seen[3];
  const char* const modes[] = {"", "--progress=last", "--progress=none"};
  for (int m = 0; m < 3; ++m) {
    SCOPED_TRACE(modes[m]);
    e2e::format(dst, 32768, "-F 16 -s 1", "5678EF01");
    e2e::tmuxpane p(tmp / "tmux.sock", "LC_ALL=C.UTF-8 " + std::string(VOLCLONE_BIN) + " " +
                                           modes[m] + " --drive A=" + quote(src.path) +
                                           " --drive B=" + quote(dst) + " A: B:; echo '" + done +
                                           "'; sleep 600");
    seen[m].push_back(p.waitfor("準備ができたらキーを押して下さい"));
    p.keys({"x"});
    seen[m].push_back(p.waitfor("しますか(y/n)"));
    p.keys({"n", "Enter"});
    seen[m].push_back(p.waitfor(done));
  }
  ASSERT_EQ(seen[0].size(), 3u);
  EXPECT_NE(seen[0][1].find(progressline(src.last, src.left, "照合中").substr(0, 20)),
            std::string::npos)
      << seen[0][1];
  EXPECT_NE(seen[0][2].find(done), std::string::npos) << seen[0][2];
  for (int m = 1; m < 3; ++m)
    for (size_t k = 0; k < 3; ++k) EXPECT_EQ(seen[m][k], seen[0][k]) << modes[m] << ", capture " << k;
}

}  // namespace
