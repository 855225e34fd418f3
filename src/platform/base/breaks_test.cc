// A worker thread takes none of the host's signals: they reach the thread
// that the platform's handlers and waits expect them on.
#include "platform/base/breaks.h"

#include <gtest/gtest.h>
#include <signal.h>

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
