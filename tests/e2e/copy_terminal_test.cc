// What a terminal shows of a real copy, read from tmux: the progress block
// stays on its two or three lines, each showing the last used cluster, and
// the completion message stands on the line below it.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <sstream>
#include <thread>

#include "e2e/harness.h"
#include "e2e/volumes.h"

namespace {

using e2e::quote;

const char* const kDone = "<<volclone ended>>";

// Runs the command line in a detached 100 x 40 tmux session on a private
// server and returns the screen once the command has ended.
std::string screen(const e2e::tempdir& tmp, const std::string& cmdline) {
  const std::string tmux = "tmux -f /dev/null -u -S " + quote(tmp / "tmux.sock") + " ";
  const std::string inner = cmdline + "; echo '" + kDone + "'; sleep 600";
  e2e::sh(tmux + "new-session -d -x 100 -y 40 " + quote(inner));
  std::string shown;
  for (int tries = 0; tries < 600; ++tries) {
    shown = e2e::sh(tmux + "capture-pane -p");
    if (shown.find(kDone) != std::string::npos) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  e2e::run({"sh", "-c", tmux + "kill-server"});
  return shown;
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> v;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) v.push_back(l);
  return v;
}

struct blockcase {
  const char* option;  // "" for a copy with read-back
  std::vector<const char*> verbs;
  const char* lastphase;  // the last message of the system areas
  const char* done;
};

TEST(Terminal, ProgressBlockStaysOnItsLines) {
  E2E_REQUIRE_TOOL("tmux");
  E2E_REQUIRE_TOOL("mkfs.fat");
  E2E_REQUIRE_TOOL("mcopy");
  const blockcase cases[] = {
      {"", {"読込中", "書込中", "照合中"}, "ＦＡＴ照合中", "コピーは終了しました"},
      {"/N", {"読込中", "書込中"}, "ＦＡＴ書込中", "コピーは終了しました"},
      {"/V", {"読込中", "照合中"}, "ＦＡＴ照合中", "照合は終了しました"},
  };
  e2e::tempdir tmp;
  const std::string src = tmp / "source.img";
  e2e::format(src, 1440, "", "1234ABCD");
  e2e::fillfragmented(src, tmp / "stage", 900000, 3);
  const std::string image = e2e::readfile(src);
  const e2e::layout l = e2e::readlayout(image);
  const std::vector<uint32_t> used = e2e::used(image, l);
  ASSERT_FALSE(used.empty());
  const uint32_t last = used.back();
  ASSERT_GT(last, 100u);

  for (const blockcase& c : cases) {
    SCOPED_TRACE(std::string("option \"") + c.option + "\"");
    const std::string dst = tmp / "dest.img";
    e2e::format(dst, 1440, "", "5678EF01");
    const std::string base = std::string(VOLCLONE_BIN) + " --drive A=" + quote(src) +
                             " --drive B=" + quote(dst) + " A: B: /P";
    if (std::string(c.option) == "/V") {
      ASSERT_EQ(e2e::sh(base + " >/dev/null 2>&1; echo $?"), "0\n");
    }
    const std::string shown =
        screen(tmp, "LANG=C.UTF-8 LC_ALL=C.UTF-8 " + base + " " + c.option + " 2>&1");
    std::vector<std::string> rows = lines(shown);

    size_t first = rows.size();
    int progress = 0;
    for (size_t k = 0; k < rows.size(); ++k) {
      if (rows[k].find("クラスタ") == std::string::npos) continue;
      if (first == rows.size()) first = k;
      ++progress;
    }
    ASSERT_EQ(progress, int(c.verbs.size())) << shown;
    ASSERT_GT(first, 0u);
    ASSERT_LT(first + c.verbs.size() + 1, rows.size()) << shown;
    EXPECT_EQ(rows[first - 1], c.lastphase) << shown;
    for (size_t k = 0; k < c.verbs.size(); ++k) {
      char want[160];
      std::snprintf(want, sizeof want, "クラスタ %5u を%s（残り %5u クラスタ）", unsigned(last),
                    c.verbs[k], unsigned(l.maxclu - last));
      EXPECT_EQ(rows[first + k], want) << shown;
    }
    EXPECT_EQ(rows[first + c.verbs.size()], c.done) << shown;
    EXPECT_EQ(rows[first + c.verbs.size() + 1], kDone) << shown;
  }
}

}  // namespace
