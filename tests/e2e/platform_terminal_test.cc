// The console of the real process: the key wait on a terminal under tmux,
// the encodings over pipes, and the end of input.
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "e2e/harness.h"
#include "e2e/platform_probe.h"
#include "e2e/tmuxpane.h"

namespace {

using e2e::probe;
using e2e::tmuxpane;

// The key wait takes one whole key without echo, and the terminal is left as
// it was found however the wait ends: a key, Ctrl-D, Ctrl-C, or a signal to
// end, which is told in one line.
TEST(PlatformTerminal, KeyWaitUnderTmux) {
  E2E_REQUIRE_TOOL("tmux");
  E2E_REQUIRE_TOOL("stty");
  struct way {
    const char* name;
    std::vector<std::string> keys;  // sent at the wait; none: SIGTERM
    std::vector<std::string> shows;  // on the screen after the prompt: one of these
  };
  const way ways[] = {
      {"up-arrow", {"Up"}, {"key 1B\nok\nline 6F6B\nexit=0"}},
      {"letter", {"q"}, {"key 71\nok\nline 6F6B\nexit=0"}},
      // The terminal's end-of-file character is the end of input, not a key.
      {"ctrl-d", {"C-d"}, {"key end\nok\nline 6F6B\nexit=0"}},
      {"ctrl-c", {"C-c"}, {"volclone: interrupted by SIGINT; no pass was running\nexit=130"}},
      {"sigterm", {}, {"volclone: interrupted by SIGTERM; no pass was running\nexit=143"}},
  };
  e2e::tempdir dir;
  e2e::writefile(dir / "pane.sh", std::string("trap : INT\n"
                                              "read go\n"
                                              "'") + VOLCLONE_PROBE + "' key line\n"
                                              "echo \"exit=$?\"\n"
                                              "read done\n");
  for (const way& w : ways) {
    SCOPED_TRACE(w.name);
    tmuxpane p(dir / (std::string(w.name) + ".sock"), "sh " + dir / "pane.sh");
    const std::string before = p.stty();
    ASSERT_NE(before.find("icanon"), std::string::npos) << before;
    p.keys({"Enter"});
    std::string s = p.waitfor("waiting pid=");
    const long pid = e2e::numberafter(s, "waiting pid=");
    ASSERT_GT(pid, 0) << s;
    if (w.keys.empty())
      kill(pid_t(pid), SIGTERM);
    else
      p.keys(w.keys);
    if (w.shows[0].find("line") != std::string::npos) {
      p.waitfor("key ");
      p.keys({"ok", "Enter"});
    }
    s = p.waitfor("exit=");
    // No echo: nothing of the key between the prompt and the result.
    bool shown = false;
    for (const std::string& after : w.shows)
      shown |= s.find("waiting pid=" + std::to_string(pid) + "\n" + after + "\n") != std::string::npos;
    EXPECT_TRUE(shown) << s;
    EXPECT_EQ(s.find("^["), std::string::npos) << s;
    EXPECT_EQ(p.stty(), before);
  }
}

// CP932 out and in: UTF-8 on a UTF-8 console (explicit, or auto in a UTF-8
// locale), raw bytes with sjis; input is taken byte by byte, and its end is
// reported, not taken as a key.
TEST(PlatformTerminal, EncodingsAndEndOfInputOverPipes) {
  const std::string copy8 = "\xE3\x82\xB3\xE3\x83\x94\xE3\x83\xBC";  // "コピー" in UTF-8
  const std::string copysj = "\x83\x52\x83\x73\x81\x5B";             // and in CP932
  struct c {
    std::vector<std::string> args;
    std::vector<std::string> env;
    std::string input, out;
  };
  const c cases[] = {
      {{"--encoding", "utf-8"}, {"LC_ALL=C"}, copy8 + "\n", copy8 + "\033[A\nline 83528373815B\n"},
      {{}, {"LC_ALL=C.UTF-8"}, copy8 + "\n", copy8 + "\033[A\nline 83528373815B\n"},
      {{"--encoding=sjis"}, {"LC_ALL=C.UTF-8"}, copysj + "\n", copysj + "\033[A\nline 83528373815B\n"},
  };
  for (const c& k : cases) {
    std::vector<std::string> args = k.args;
    for (const char* a : {"say", "835283", "say", "73815B1B5B410A", "line"}) args.push_back(a);
    e2e::result r = probe(args, k.input, k.env);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, k.out);
  }

  // What the program does not read stays in standard input for the next reader.
  e2e::result r = e2e::run({"sh", "-c", std::string("'") + VOLCLONE_PROBE + "' key line; cat"},
                           "kabc\ndef\n");
  EXPECT_EQ(e2e::nopids(r.out), "waiting pid=N\nkey 6B\nline 616263\ndef\n");

  r = probe({"key", "line", "key"}, "");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(e2e::nopids(r.out), "waiting pid=N\nkey end\nline end\nwaiting pid=N\nkey end\n");
}

}  // namespace

namespace {

// Ctrl-Z at the key wait gives the shell its terminal back as it was, and
// after fg the wait has its own mode again: one key, no echo.
TEST(PlatformTerminal, KeyWaitStopAndContinue) {
  E2E_REQUIRE_TOOL("tmux");
  E2E_REQUIRE_TOOL("stty");
  E2E_REQUIRE_TOOL("bash");
  e2e::tempdir dir;
  tmuxpane p(dir / "tmux.sock", "env PS1='$ ' bash --norc --noprofile --noediting -i");
  p.waitfor("$");
  const std::string before = p.stty();
  ASSERT_NE(before.find(" icanon"), std::string::npos) << before;
  p.keys({std::string("'") + VOLCLONE_PROBE + "' key line", "Enter"});
  std::string s = p.waitfor("waiting pid=");
  ASSERT_NE(s.find("waiting pid="), std::string::npos) << s;
  // The key wait's mode, then Ctrl-Z: the terminal as the shell had it.
  auto waitmode = [&](bool raw) {
    std::string m;
    for (int i = 0; i < 100; ++i) {
      m = p.stty();
      if ((m.find("-icanon") != std::string::npos) == raw) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return m;
  };
  EXPECT_NE(waitmode(true).find("-icanon"), std::string::npos);
  p.keys({"C-z"});
  s = p.waitfor("Stopped");
  ASSERT_NE(s.find("Stopped"), std::string::npos) << s;
  EXPECT_EQ(waitmode(false), before);
  p.keys({"fg", "Enter"});
  const std::string again = waitmode(true);
  EXPECT_NE(again.find("-icanon"), std::string::npos) << again;
  EXPECT_NE(again.find("-echo "), std::string::npos) << again;
  p.keys({"q"});
  s = p.waitfor("key 71");
  ASSERT_NE(s.find("key 71"), std::string::npos) << s;
  p.keys({"ok", "Enter"});
  p.waitfor("line 6F6B");
  p.keys({"echo \"exit=$?\"", "Enter"});
  s = p.waitfor("exit=0");
  EXPECT_NE(s.find("key 71\nok\nline 6F6B\n"), std::string::npos) << s;
  EXPECT_NE(s.find("exit=0"), std::string::npos) << s;
  EXPECT_EQ(s.find("q"), s.find("q'")) << "the key was echoed: " << s;
  EXPECT_EQ(waitmode(false), before);
}

}  // namespace
