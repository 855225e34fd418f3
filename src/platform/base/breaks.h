// The host's signals as our DOS takes them. A signal that asks the process
// to end (SIGINT, SIGTERM, SIGHUP, SIGQUIT) is only noted by its handler; the
// machine acts on it at the next service call, outside any handler. A wait
// for input watches wakefd(), which becomes readable when a signal comes, so
// that no wait outlasts a break. SIGPIPE is ignored: a lost reader makes a
// write fail, and the console reports it.
#pragma once

#include <pthread.h>

namespace platform {

// Installs the handlers, once per process. A signal that was ignored when the
// process started (nohup, a background job of a script) stays ignored.
void installbreaks();

// The first signal that asked the process to end, or 0.
int breaksignal();
// The descriptor a wait polls beside its own, or -1 before installbreaks.
int wakefd();
// Empties wakefd after a wake-up; the flags say what it was for.
void drainwake();

// The stop and continue signals while a key wait has the terminal in its own
// mode: SIGTSTP is noted instead of stopping the process at once, so that the
// wait can put the terminal back first; SIGCONT is noted so that it can take
// its mode again afterwards. keywaitsignals(false) puts the earlier actions
// back.
void keywaitsignals(bool on);
// What came since the last call: kStopped and kContinued, or 0.
constexpr int kStopped = 1;
constexpr int kContinued = 2;
int takestops();
// Stops the process as SIGTSTP would have; returns once it is continued.
void stopnow();

// Starts a worker thread running run(arg) that takes none of the host's
// signals: they all reach the program's own thread, where the handlers above
// and the waits that watch wakefd() expect them. False when no thread could
// be made.
bool startworker(pthread_t* thread, void* (*run)(void*), void* arg);

// The name of a signal as the diagnostics write it ("SIGINT").
const char* signame(int sig);

}  // namespace platform
