// What a terminal shows of a real copy, read from tmux: the progress block
// stays on its two or three lines, each showing the last used cluster, and
// the completion message stands on the line below it.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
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

// Locales made for the test in dir (LOCPATH), so that the machine need not
// have them installed; false when localedef cannot make them.
bool makelocales(const std::string& dir) {
  for (const char* name : {"en_US", "ja_JP"}) {
    const e2e::result r =
        e2e::run({"localedef", "-i", name, "-f", "UTF-8", dir + "/" + name + ".UTF-8"});
    if (r.status != 0) return false;
  }
  return true;
}

// The whole dialogue of a copy with its prompts, in the language the locale
// asks for: English under an English locale, under a Japanese one and the C
// locale the program's own texts, as they were.
TEST(Terminal, DialogueInTheLocalesLanguage) {
  E2E_REQUIRE_TOOL("tmux");
  E2E_REQUIRE_TOOL("mkfs.fat");
  E2E_REQUIRE_TOOL("mcopy");
  E2E_REQUIRE_TOOL("localedef");
  e2e::tempdir tmp;
  if (!makelocales(tmp.path())) GTEST_SKIP() << "skipped: localedef cannot make en_US.UTF-8";
  const std::string src = tmp / "source.img", dst = tmp / "dest.img";
  e2e::format(src, 720, "", "1234ABCD");
  e2e::fillfragmented(src, tmp / "stage", 300000, 3);
  const std::string image = e2e::readfile(src);
  const e2e::layout l = e2e::readlayout(image);
  const unsigned last = e2e::used(image, l).back(), left = l.maxclu - last;

  struct localecase {
    const char* vars;
    std::vector<std::string> rows;  // the screen from its first row
  };
  char progress[3][160];
  const char* const en[] = {"Reading  ", "Writing  ", "Verifying"};
  for (int k = 0; k < 3; ++k)
    std::snprintf(progress[k], sizeof progress[k], "%s cluster %5u (%5u clusters left)", en[k],
                  last, left);
  char progressja[3][160];
  const char* const ja[] = {"読込中", "書込中", "照合中"};
  for (int k = 0; k < 3; ++k)
    std::snprintf(progressja[k], sizeof progressja[k], "クラスタ %5u を%s（残り %5u クラスタ）",
                  last, ja[k], left);
  const std::vector<std::string> japanese = {
      "VOLCLONE V1.11  ディスクのコピー・照合  2026/12/20",
      "ディスクのコピーを行います",
      "コピー元ディスクをドライブ A: にセットして下さい",
      "コピー先ディスクをドライブ B: にセットして下さい",
      "準備ができたらキーを押して下さい",
      "ルートディレクトリ読込中",
      "ルートディレクトリ書込中",
      "ルートディレクトリ照合中",
      "ＦＡＴ読込中",
      "ＦＡＴ書込中",
      "ＦＡＴ照合中",
      progressja[0],
      progressja[1],
      progressja[2],
      "コピーは終了しました",
      std::string("他のディスクもコピーしますか(y/n) ") + kDone,
  };
  const localecase cases[] = {
      {"LANG=en_US.UTF-8",
       {
           "VOLCLONE V1.11  Disk copy and verify  2026/12/20",
           "Copying the disk",
           "Insert the copy source disk in drive A:",
           "Insert the copy destination disk in drive B:",
           "Press a key when ready",
           "Reading the root directory",
           "Writing the root directory",
           "Verifying the root directory",
           "Reading the FAT",
           "Writing the FAT",
           "Verifying the FAT",
           progress[0],
           progress[1],
           progress[2],
           "The copy is complete",
           std::string("Copy other disks too (y/n)? ") + kDone,
       }},
      {"LANG=ja_JP.UTF-8", japanese},
      {"LANG=en_US.UTF-8 LC_ALL=C", japanese},
  };
  for (const localecase& c : cases) {
    SCOPED_TRACE(c.vars);
    e2e::format(dst, 720, "", "5678EF01");
    // The key and the answers come from a pipe; what the program writes goes
    // to the terminal.
    const std::string cmd = "printf 'kxx\\nn\\n' | env -u LANGUAGE -u LC_ALL -u LC_MESSAGES "
                            "LOCPATH=" + quote(tmp.path()) + " " + c.vars + " " + VOLCLONE_BIN +
                            " --drive A=" + quote(src) + " --drive B=" + quote(dst) + " A: B: 2>&1";
    std::vector<std::string> rows = lines(screen(tmp, cmd));
    while (!rows.empty() && rows.back().empty()) rows.pop_back();
    // "xx" asks the question again: the first asking shares its row with the
    // second.
    ASSERT_EQ(rows.size(), c.rows.size()) << screen(tmp, cmd);
    for (size_t k = 0; k + 1 < rows.size(); ++k) EXPECT_EQ(rows[k], c.rows[k]) << k;
    const std::string& q = c.rows.back();
    const std::string question = q.substr(0, q.size() - std::strlen(kDone));
    EXPECT_EQ(rows.back(), question + question + kDone);
  }
}

}  // namespace
