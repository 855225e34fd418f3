// A worker thread takes none of the host's signals: they reach the thread
// that the platform's handlers and waits expect them on. A second break ends
// a process that did not act on the first.
#include "platform/base/breaks.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>

namespace {

void* maskof(void* out) {
  ::pthread_sigmask(SIG_SETMASK, nullptr, static_cast<sigset_t*>(out));
  return nullptr;
}

TEST(Workers, TakeNoSignalAndLeaveTheCallersMask) {
  sigset_t before, after, worker;
  sigemptyset(&worker);
  ASSERT_EQ(::pthread_sigmask(SIG_SETMASK, nullptr, &before), 0);
  pthread_t t;
  ASSERT_TRUE(platform::startworker(&t, maskof, &worker));
  ASSERT_EQ(::pthread_join(t, nullptr), 0);
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGTSTP, SIGCONT, SIGPIPE, SIGXFSZ})
    EXPECT_EQ(sigismember(&worker, sig), 1) << platform::signame(sig) << " " << sig;
  ASSERT_EQ(::pthread_sigmask(SIG_SETMASK, nullptr, &after), 0);
  for (int sig = 1; sig < SIGRTMIN; ++sig)
    EXPECT_EQ(sigismember(&after, sig), sigismember(&before, sig)) << sig;
}

}  // namespace

namespace {

std::string heldline(int sig) { return std::string("held in a transfer; ") + platform::signame(sig); }

// Stands for a program whose thread the kernel holds in a transfer: it
// notes the first break and never acts on it.
[[noreturn]] void heldafter(int first, int second, bool actedon) {
  platform::installbreaks();
  platform::setbreakline(heldline);
  ::kill(::getpid(), first);
  while (platform::breaksignal() == 0) ::usleep(1000);
  if (actedon) platform::takebreak();
  ::kill(::getpid(), second);
  ::sleep(4);
  std::fputs("never ended\n", stderr);
  ::_exit(3);
}

}  // namespace

// A second break while the first has not been acted on ends the process
// with the second's default action, 2 seconds after the first, its line
// written first; once the program's thread has taken the first, a second
// changes nothing.
TEST(SecondBreak, EndsAHeldProcessTwoSecondsAfterTheFirst) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EXIT(heldafter(SIGINT, SIGTERM, false), testing::KilledBySignal(SIGTERM),
              "held in a transfer; SIGTERM; a second break ended it at once, with nothing more "
              "flushed\n");
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_GE(took, std::chrono::milliseconds(platform::kSecondBreakMs));
  EXPECT_LT(took, std::chrono::milliseconds(platform::kSecondBreakMs + 1500));
  EXPECT_EXIT(heldafter(SIGHUP, SIGINT, true), testing::ExitedWithCode(3), "never ended");
}
