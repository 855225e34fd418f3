// The host's signals as our DOS takes them. A signal that asks the process
// to end (SIGINT, SIGTERM, SIGHUP, SIGQUIT) reaches no thread of the program
// as such: a thread of the breaks waits for them (the others all block them)
// and notes the first, and the machine acts on it at the next service call.
// A wait for input watches wakefd(), which becomes readable when a signal
// comes, so that no wait outlasts a break. A transfer that the kernel holds
// (a drive that stopped answering) holds the program's thread with it: a
// second break, while the first has not been acted on 2 seconds after it
// came, has the thread of the breaks write the line of the break, put the
// terminal back and end the process with that signal's default action, so
// that the kernel abandons the request. SIGPIPE is ignored: a lost reader
// makes a write fail, and the console reports it.
#pragma once

#include <pthread.h>

#include <string>

namespace platform {

// Starts the thread of the breaks and blocks the break signals in the
// calling thread (and so in every thread it makes), once per process. A
// signal that was ignored when the process started (nohup, a background job
// of a script) stays ignored. False when the thread could not be made.
bool installbreaks();

// The first signal that asked the process to end, or 0.
int breaksignal();
// The descriptor a wait polls beside its own, or -1 before installbreaks.
int wakefd();
// Empties wakefd after a wake-up; the flags say what it was for.
void drainwake();

// What a second break writes: the line for signal sig, composed by a
// procedure that may run while the program's own thread is anywhere, so it
// reads only what that thread publishes for it. Installed by the machine.
using breakline = std::string (*)(int sig);
void setbreakline(breakline f);
// Called by the thread that acts on a break before it writes its line and
// touches the terminal. Returns when it may; when a second break is ending
// the process already, it never returns.
void takebreak();
// How long after the first break a second one waits for it to be acted on.
constexpr int kSecondBreakMs = 2000;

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
// signals: the break signals go to the thread of the breaks, the stop
// signals of a key wait to the program's own thread. False when no thread
// could be made.
bool startworker(pthread_t* thread, void* (*run)(void*), void* arg);

// The name of a signal as the diagnostics write it ("SIGINT").
const char* signame(int sig);

}  // namespace platform
