// A terminal for end-to-end tests: one tmux pane on a server of its own,
// its screen, its keys and its terminal settings.
#pragma once

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "e2e/harness.h"

namespace e2e {

class tmuxpane {
 public:
  // A 100 x 30 pane on the socket sock that runs command under sh.
  tmuxpane(const std::string& sock, const std::string& command) : sock_(sock) {
    result r = run({"tmux", "-S", sock_, "-f", "/dev/null", "new-session", "-d", "-x", "100",
                    "-y", "30", command});
    EXPECT_EQ(r.status, 0) << r.err;
    tty_ = tmux({"display-message", "-p", "-t", "0", "#{pane_tty}"});
    tty_ = tty_.substr(0, tty_.find('\n'));
  }
  ~tmuxpane() { run({"tmux", "-S", sock_, "kill-server"}); }
  tmuxpane(const tmuxpane&) = delete;
  tmuxpane& operator=(const tmuxpane&) = delete;

  std::string tmux(std::vector<std::string> args) {
    args.insert(args.begin(), {"tmux", "-S", sock_});
    return run(args).out;
  }
  void keys(const std::vector<std::string>& k) {
    std::vector<std::string> a = {"send-keys", "-t", "0"};
    a.insert(a.end(), k.begin(), k.end());
    tmux(a);
  }
  std::string screen() { return tmux({"capture-pane", "-p", "-t", "0"}); }
  // The screen once it shows what, or after 10 seconds.
  std::string waitfor(const std::string& what) {
    std::string s;
    for (int i = 0; i < 200; ++i) {
      s = screen();
      if (s.find(what) != std::string::npos) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return s;
  }
  // The pane's terminal settings, as stty -a shows them.
  std::string stty() { return run({"stty", "-a", "-F", tty_}).out; }

 private:
  std::string sock_;
  std::string tty_;
};

}  // namespace e2e
