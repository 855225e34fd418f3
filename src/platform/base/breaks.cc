#include "platform/base/breaks.h"

#include <fcntl.h>
#include <signal.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>

namespace platform {

namespace {

constexpr int kBreaks[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

std::atomic<int> noted{0};  // the first break signal
// Who has taken the break: nobody yet, the program's thread (which then
// writes the line and ends the process), or the thread of the breaks.
enum { kNobody, kProgram, kWatcher };
std::atomic<int> taker{kNobody};
std::atomic<breakline> linefn{nullptr};
std::atomic<int> stops{0};
static_assert(std::atomic<int>::is_always_lock_free, "the handlers need a lock-free flag");
int wake[2] = {-1, -1};
bool installed = false;
sigset_t caught;  // the break signals the thread of the breaks waits for

// The terminal's modes when the process started, which a second break puts
// back: only a key wait changes them, and its own way back may be the one
// that is held.
bool modesknown = false;
struct termios startmodes;

struct sigaction oldtstp, oldcont;
bool keywait = false, tstpcaught = false, contcaught = false;

void wakeup() {
  if (wake[1] >= 0) {
    const char c = 0;
    ssize_t r = ::write(wake[1], &c, 1);  // a full pipe is awake already
    (void)r;
  }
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

int64_t nowns() {
  struct timespec t;
  ::clock_gettime(CLOCK_MONOTONIC, &t);
  return int64_t(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

void writeall(int fd, const char* p, size_t n) {
  while (n > 0) {
    const ssize_t r = ::write(fd, p, n);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return;  // standard error lost: nowhere to say so
    p += r;
    n -= size_t(r);
  }
}

// The second break's end, unless the program's thread has taken the break:
// the line (on a new line of a terminal, whatever the cursor was left on),
// the terminal's modes back, and sig with its default action, which ends
// every thread, the one the kernel holds too.
void endnow(int sig) {
  int nobody = kNobody;
  if (!taker.compare_exchange_strong(nobody, kWatcher)) return;
  const breakline f = linefn.load();
  std::string line = f ? f(sig) : std::string("volclone: interrupted by ") + signame(sig);
  line += "; a second break ended it at once, with nothing more flushed\n";
  if (::isatty(2)) writeall(2, "\n", 1);
  writeall(2, line.data(), line.size());
  struct termios now;
  if (modesknown && ::tcgetattr(0, &now) == 0 && std::memcmp(&now, &startmodes, sizeof now) != 0)
    ::tcsetattr(0, TCSANOW, &startmodes);
  ::signal(sig, SIG_DFL);
  sigset_t one;
  sigemptyset(&one);
  sigaddset(&one, sig);
  ::pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
  ::raise(sig);
  ::_exit(128 + sig);  // a signal whose default action does not end the process
}

// The thread of the breaks: notes the first, and after a second waits until
// 2 seconds have passed since the first before it ends the process.
void* watch(void*) {
  int64_t first = 0;
  int second = 0;
  for (;;) {
    int sig;
    if (second == 0) {
      sig = ::sigwaitinfo(&caught, nullptr);
    } else {
      const int64_t left = first + int64_t(kSecondBreakMs) * 1'000'000 - nowns();
      if (left <= 0) {
        endnow(second);
        second = 0;  // the program's thread acts: later breaks change nothing
        continue;
      }
      struct timespec t = {time_t(left / 1'000'000'000), long(left % 1'000'000'000)};
      sig = ::sigtimedwait(&caught, nullptr, &t);
    }
    if (sig <= 0) continue;
    if (noted.load() == 0) {
      first = nowns();
      noted.store(sig);
      wakeup();
    } else if (second == 0 && taker.load() == kNobody) {
      second = sig;
    }
  }
  return nullptr;
}

}  // namespace

bool installbreaks() {
  if (installed) return true;
  installed = true;
  if (::pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) wake[0] = wake[1] = -1;
  modesknown = ::isatty(0) && ::tcgetattr(0, &startmodes) == 0;
  sigemptyset(&caught);
  for (int sig : kBreaks) {
    struct sigaction was;
    if (::sigaction(sig, nullptr, &was) == 0 && was.sa_handler != SIG_IGN) sigaddset(&caught, sig);
  }
  ::signal(SIGPIPE, SIG_IGN);
  // Blocked first, so that none comes to this thread with its default
  // action before the thread of the breaks waits for it.
  pthread_t t;
  if (::pthread_sigmask(SIG_BLOCK, &caught, nullptr) != 0 || !startworker(&t, watch, nullptr))
    return false;
  ::pthread_detach(t);
  return true;
}

int breaksignal() { return noted.load(std::memory_order_relaxed); }

int wakefd() { return wake[0]; }

void drainwake() {
  if (wake[0] < 0) return;
  char buf[64];
  while (::read(wake[0], buf, sizeof buf) > 0) {
  }
}

void setbreakline(breakline f) { linefn.store(f); }

void takebreak() {
  int nobody = kNobody;
  if (taker.compare_exchange_strong(nobody, kProgram) || taker.load() == kProgram) return;
  for (;;) ::pause();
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
