// What a terminal shows of a real copy, read from tmux: the progress block
// stays on its two or three lines, each showing the last used cluster, and
// the completion message stands on the line below it.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <sstream>
#include <thread>

#include "e2e/copy_fixture.h"
#include "e2e/harness.h"

namespace {

using copytest::quote;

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
  copytest::format(src, 1440, "", "1234ABCD");
  copytest::fill(src, tmp / "stage", 900000, 3);
  const std::string image = e2e::readfile(src);
  const copytest::bpb b = copytest::readbpb(image);
  const uint32_t last = copytest::lastused(image, b);
  ASSERT_GT(last, 100u);

  for (const blockcase& c : cases) {
    SCOPED_TRACE(std::string("option \"") + c.option + "\"");
    const std::string dst = tmp / "dest.img";
    copytest::format(dst, 1440, "", "5678EF01");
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
                    c.verbs[k], unsigned(b.maxclu() - last));
      EXPECT_EQ(rows[first + k], want) << shown;
    }
    EXPECT_EQ(rows[first + c.verbs.size()], c.done) << shown;
    EXPECT_EQ(rows[first + c.verbs.size() + 1], kDone) << shown;
  }
}

}  // namespace

namespace {

// One pane of a private tmux server, 100 x 40, running a command line.
class pane {
 public:
  pane(const std::string& sock, const std::string& cmdline)
      : tmux_("tmux -f /dev/null -u -S " + quote(sock) + " ") {
    e2e::sh(tmux_ + "new-session -d -x 100 -y 40 " + quote(cmdline));
  }
  ~pane() { e2e::run({"sh", "-c", tmux_ + "kill-server"}); }
  // The screen once it shows what (or after 60 seconds).
  std::string waitfor(const std::string& what) {
    std::string shown;
    for (int tries = 0; tries < 600; ++tries) {
      shown = e2e::sh(tmux_ + "capture-pane -p");
      if (shown.find(what) != std::string::npos) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return shown;
  }
  void keys(const std::string& k) { e2e::sh(tmux_ + "send-keys " + k); }

 private:
  std::string tmux_;
};

// In frames or byte by byte, a terminal shows the same at the key wait, at
// the repeat question and at exit: a copy, a copy without read-back and a
// verify of a 32 MB volume with 512-byte clusters.
TEST(Terminal, FramesShowWhatEveryByteShows) {
  E2E_REQUIRE_TOOL("tmux");
  E2E_REQUIRE_TOOL("mkfs.fat");
  E2E_REQUIRE_TOOL("mcopy");
  e2e::tempdir tmp;
  const std::string src = tmp / "source.img";
  copytest::format(src, 32768, "-F 16 -s 1", "1234ABCD");
  copytest::fill(src, tmp / "stage", 12000000, 5);
  const std::string dst = tmp / "dest.img";
  for (const char* option : {"", "/N", "/V"}) {
    SCOPED_TRACE(std::string("option \"") + option + "\"");
    std::vector<std::string> seen[2];
    for (int frames = 0; frames < 2; ++frames) {
      copytest::format(dst, 32768, "-F 16 -s 1", "5678EF01");
      const std::string base = std::string(VOLCLONE_BIN) + " --drive A=" + quote(src) +
                               " --drive B=" + quote(dst);
      if (std::string(option) == "/V") {
        ASSERT_EQ(e2e::sh(base + " A: B: /P >/dev/null 2>&1; echo $?"), "0\n");
      }
      pane p(tmp / "tmux.sock", "LC_ALL=C.UTF-8 " + base + (frames ? "" : " --no-frames") +
                                    " A: B: " + option + "; echo '" + kDone + "'; sleep 600");
      seen[frames].push_back(p.waitfor("準備ができたらキーを押して下さい"));
      p.keys("x");
      seen[frames].push_back(p.waitfor("しますか(y/n)"));
      p.keys("n Enter");
      seen[frames].push_back(p.waitfor(kDone));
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
  copytest::format(src, 1440, "", "1234ABCD");
  copytest::fill(src, tmp / "stage", 200000, 2);
  const std::vector<std::string> args = {VOLCLONE_BIN, "--drive", "A=" + src, "--drive",
                                         "B=" + dst};
  copytest::format(dst, 1440, "", "5678EF01");
  std::vector<std::string> sjisargs = args;
  sjisargs.insert(sjisargs.begin() + 1, "--encoding=sjis");
  const e2e::result sjis = e2e::run(sjisargs, "\x82\x60\nA\nB\nkn\n", {"LC_ALL=C"});
  copytest::format(dst, 1440, "", "5678EF01");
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

}  // namespace
