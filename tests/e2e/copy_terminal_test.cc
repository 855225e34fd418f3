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
#include "e2e/tmuxpane.h"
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

namespace {

// In frames or byte by byte, a terminal shows the same at the key wait, at
// the repeat question and at exit: a copy, a copy without read-back and a
// verify of a 32 MB volume with 512-byte clusters.
TEST(Terminal, FramesShowWhatEveryByteShows) {
  E2E_REQUIRE_TOOL("tmux");
  E2E_REQUIRE_TOOL("mkfs.fat");
  E2E_REQUIRE_TOOL("mcopy");
  e2e::tempdir tmp;
  const std::string src = tmp / "source.img";
  e2e::format(src, 32768, "-F 16 -s 1", "1234ABCD");
  e2e::fillfragmented(src, tmp / "stage", 12000000, 5);
  const std::string dst = tmp / "dest.img";
  for (const char* option : {"", "/N", "/V"}) {
    SCOPED_TRACE(std::string("option \"") + option + "\"");
    std::vector<std::string> seen[2];
    for (int frames = 0; frames < 2; ++frames) {
      e2e::format(dst, 32768, "-F 16 -s 1", "5678EF01");
      const std::string base = std::string(VOLCLONE_BIN) + " --drive A=" + quote(src) +
                               " --drive B=" + quote(dst);
      if (std::string(option) == "/V") {
        ASSERT_EQ(e2e::sh(base + " A: B: /P >/dev/null 2>&1; echo $?"), "0\n");
      }
      e2e::tmuxpane p(tmp / "tmux.sock", "LC_ALL=C.UTF-8 " + base +
                                             (frames ? "" : " --no-frames") + " A: B: " + option +
                                             "; echo '" + kDone + "'; sleep 600");
      // Every byte of the copy's progress through tmux takes seconds on a
      // busy machine: each screen is waited for up to a minute.
      auto shown = [&p](const std::string& what) {
        std::string s;
        for (int k = 0; k < 6 && s.find(what) == std::string::npos; ++k) s = p.waitfor(what);
        return s;
      };
      seen[frames].push_back(shown("準備ができたらキーを押して下さい"));
      p.keys({"x"});
      seen[frames].push_back(shown("しますか(y/n)"));
      p.keys({"n", "Enter"});
      seen[frames].push_back(shown(kDone));
    }
    ASSERT_EQ(seen[0].size(), 3u);
    EXPECT_NE(seen[0][1].find("は終了しました"), std::string::npos) << seen[0][1];
    EXPECT_NE(seen[0][2].find(kDone), std::string::npos) << seen[0][2];
    for (size_t k = 0; k < 3; ++k) EXPECT_EQ(seen[1][k], seen[0][k]) << "capture " << k;
  }
}

}  // namespace

namespace {

// Under an EUC-JP locale the dialogue is EUC-JP, and an answer typed in
// EUC-JP is the program's CP932: a full-width "Ａ" for the source drive is
// refused as a drive letter exactly as its CP932 form is under sjis.
TEST(Terminal, EucJpLocaleBothWays) {
  E2E_REQUIRE_TOOL("mkfs.fat");
  E2E_REQUIRE_TOOL("mcopy");
  E2E_REQUIRE_TOOL("iconv");
  e2e::tempdir tmp;
  const std::string locales = tmp / "locales";
  e2e::sh("mkdir " + quote(locales));
  if (e2e::run({"localedef", "-i", "ja_JP", "-f", "EUC-JP", locales + "/ja_JP.eucJP"}).status != 0 ||
      e2e::run({"sh", "-c", "locale charmap"}, "", {"LOCPATH=" + locales, "LC_ALL=ja_JP.eucJP"}).out !=
          "EUC-JP\n") {
    GTEST_SKIP() << "no ja_JP.eucJP locale: localedef cannot make it from ja_JP and EUC-JP";
  }
  const std::string src = tmp / "source.img", dst = tmp / "dest.img";
  e2e::format(src, 1440, "", "1234ABCD");
  e2e::fillfragmented(src, tmp / "stage", 200000, 2);
  const std::vector<std::string> args = {VOLCLONE_BIN, "--drive", "A=" + src, "--drive",
                                         "B=" + dst};
  e2e::format(dst, 1440, "", "5678EF01");
  std::vector<std::string> sjisargs = args;
  sjisargs.insert(sjisargs.begin() + 1, "--encoding=sjis");
  const e2e::result sjis = e2e::run(sjisargs, "\x82\x60\nA\nB\nkn\n", {"LC_ALL=C"});
  e2e::format(dst, 1440, "", "5678EF01");
  const e2e::result euc =
      e2e::run(args, "\xA3\xC1\nA\nB\nkn\n", {"LOCPATH=" + locales, "LC_ALL=ja_JP.eucJP"});
  EXPECT_EQ(sjis.status, 0) << sjis.err;
  EXPECT_EQ(euc.status, 0) << euc.err;
  const std::vector<std::string> toeuc = {"iconv", "-f", "CP932", "-t", "EUC-JP"};
  // This file's texts are UTF-8.
  const std::vector<std::string> u8toeuc = {"iconv", "-f", "UTF-8", "-t", "EUC-JP"};
  // The refusal once, and the question asked again.
  const std::string refused = e2e::run(u8toeuc, "コピー元のドライブが正しくありません\n").out;
  ASSERT_FALSE(refused.empty());
  EXPECT_EQ(euc.err, refused);
  EXPECT_EQ(euc.err, e2e::run(toeuc, sjis.err).out);
  EXPECT_EQ(euc.out, e2e::run(toeuc, sjis.out).out);
  EXPECT_NE(euc.out.find(e2e::run(u8toeuc, "コピーは終了しました").out), std::string::npos)
      << euc.out;
}

// A locale that is not installed (glibc has no Shift-JIS locale at all) is
// taken by the codeset its name gives: the program's own bytes for SJIS and
// CP932, EUC-JP for eucJP, UTF-8 for anything else. LOCPATH names an empty
// folder, so that no such locale can be found on any machine.
TEST(Terminal, LocaleNotInstalledGoesByItsName) {
  E2E_REQUIRE_TOOL("mkfs.fat");
  E2E_REQUIRE_TOOL("mcopy");
  E2E_REQUIRE_TOOL("iconv");
  e2e::tempdir tmp;
  e2e::sh("mkdir " + quote(tmp / "nolocales"));
  const std::string src = tmp / "source.img", dst = tmp / "dest.img";
  e2e::format(src, 1440, "", "1234ABCD");
  e2e::fillfragmented(src, tmp / "stage", 200000, 2);
  auto run = [&](const std::vector<std::string>& env, const std::string& encoding) {
    e2e::format(dst, 1440, "", "5678EF01");
    std::vector<std::string> argv = {"env", "-i", "LOCPATH=" + tmp / "nolocales"};
    argv.insert(argv.end(), env.begin(), env.end());
    argv.insert(argv.end(), {VOLCLONE_BIN, "--drive", "A=" + src, "--drive", "B=" + dst});
    if (!encoding.empty()) argv.push_back("--encoding=" + encoding);
    argv.insert(argv.end(), {"A:", "B:", "/P"});
    const e2e::result r = e2e::run(argv);
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out;
  };
  const std::string own = run({"LANG=C"}, "sjis");
  ASSERT_NE(own.find("\x83\x52\x83\x73\x81\x5B"), std::string::npos);  // "コピー" in CP932
  const std::string euc = e2e::run({"iconv", "-f", "CP932", "-t", "EUC-JP"}, own).out;
  const std::string utf8 = e2e::run({"iconv", "-f", "CP932", "-t", "UTF-8"}, own).out;
  const struct {
    std::vector<std::string> env;
    const std::string& out;
  } cases[] = {
      {{"LANG=ja_JP.SJIS"}, own},
      {{"LANG=ja_JP.CP932"}, own},
      {{"LC_CTYPE=ja_JP.Shift_JIS", "LANG=ja_JP.eucJP"}, own},
      {{"LANG=ja_JP.eucJP"}, euc},
      {{"LC_ALL=ja_JP.ujis", "LANG=ja_JP.SJIS"}, euc},
      {{"LANG=ja_JP"}, utf8},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.env.front());
    EXPECT_TRUE(run(c.env, "") == c.out);
  }
}

}  // namespace
