#include "platform/base/breaks.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

namespace platform {

namespace {

constexpr int kBreaks[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

volatile sig_atomic_t noted = 0;  // the first break signal
std::atomic<int> stops{0};
static_assert(std::atomic<int>::is_always_lock_free, "the handlers need a lock-free flag");
int wake[2] = {-1, -1};
bool installed = false;

struct sigaction oldtstp, oldcont;
bool keywait = false, tstpcaught = false, contcaught = false;

void wakeup() {
  if (wake[1] >= 0) {
    const char c = 0;
    ssize_t r = ::write(wake[1], &c, 1);  // a full pipe is awake already
    (void)r;
  }
}

void onbreak(int sig) {
  const int saved = errno;
  if (noted == 0) noted = sig;
  wakeup();
  errno = saved;
}

void onstop(int sig) {
  const int saved = errno;
  stops.fetch_or(sig == SIGTSTP ? kStopped : kContinued);
  wakeup();
  errno = saved;
}

// Installs handler for sig unless the signal is ignored; old receives the
// action it replaces. Interrupted calls are restarted: the waits that must
// end on a signal poll wakefd instead.
bool catchsignal(int sig, void (*handler)(int), struct sigaction* old) {
  struct sigaction was;
  if (::sigaction(sig, nullptr, &was) != 0 || was.sa_handler == SIG_IGN) return false;
  struct sigaction sa;
  std::memset(&sa, 0, sizeof sa);
  sa.sa_handler = handler;
  sa.sa_flags = SA_RESTART;
  sigemptyset(&sa.sa_mask);
  for (int b : kBreaks) sigaddset(&sa.sa_mask, b);
  return ::sigaction(sig, &sa, old) == 0;
}

}  // namespace

void installbreaks() {
  if (installed) return;
  installed = true;
  if (::pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) wake[0] = wake[1] = -1;
  for (int sig : kBreaks) catchsignal(sig, onbreak, nullptr);
  ::signal(SIGPIPE, SIG_IGN);
}

int breaksignal() { return noted; }

int wakefd() { return wake[0]; }

void drainwake() {
  if (wake[0] < 0) return;
  char buf[64];
  while (::read(wake[0], buf, sizeof buf) > 0) {
  }
}

void keywaitsignals(bool on) {
  if (on == keywait) return;
  keywait = on;
  if (on) {
    stops.store(0);
    tstpcaught = catchsignal(SIGTSTP, onstop, &oldtstp);
    contcaught = catchsignal(SIGCONT, onstop, &oldcont);
    return;
  }
  if (tstpcaught) ::sigaction(SIGTSTP, &oldtstp, nullptr);
  if (contcaught) ::sigaction(SIGCONT, &oldcont, nullptr);
  tstpcaught = contcaught = false;
}

int takestops() { return stops.exchange(0); }

void stopnow() {
  struct sigaction dfl, mine;
  std::memset(&dfl, 0, sizeof dfl);
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  ::sigaction(SIGTSTP, &dfl, &mine);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTSTP);
  ::sigprocmask(SIG_UNBLOCK, &set, nullptr);
  ::raise(SIGTSTP);  // the process stops here until it is continued
  ::sigaction(SIGTSTP, &mine, nullptr);
}

bool startworker(pthread_t* thread, void* (*run)(void*), void* arg) {
  // The thread inherits the mask in force where it is made.
  sigset_t all, old;
  sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &old);
  const bool made = ::pthread_create(thread, nullptr, run, arg) == 0;
  ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
  return made;
}

const char* signame(int sig) {
  switch (sig) {
    case SIGINT: return "SIGINT";
    case SIGTERM: return "SIGTERM";
    case SIGHUP: return "SIGHUP";
    case SIGQUIT: return "SIGQUIT";
    default: return "a signal";
  }
}

}  // namespace platform
