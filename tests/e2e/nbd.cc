/*
 * Runs nbdfuse as a child process, which in turn starts nbdkit, and ties the life of the mount to
 * an object. The constructor forks and then polls until the pid file shows that the mount is
 * served, the child has ended or 30 seconds have passed. Only the first outcome sets pid_, which
 * unmount() later takes back to release the mount and reap the child. The availability check puts
 * a small image through the same cycle once and keeps the answer for the process.
 */
#include "e2e/nbd.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "e2e/harness.h"

namespace e2e {

namespace {

using clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Waits up to limit for the child to end; true when it has been reaped.
bool reap(pid_t pid, clock::duration limit) {
  const auto until = clock::now() + limit;
  for (;;) {
    int st;
    pid_t r = waitpid(pid, &st, WNOHANG);
    // ECHILD means there is no such child left to wait for, so it counts as gone instead of using
    // up the limit.
    if (r == pid || (r < 0 && errno == ECHILD)) return true;
    if (clock::now() >= until) return false;
    std::this_thread::sleep_for(milliseconds(20));
  }
}

std::string script() { return sourcedir() + "/tests/fixtures/nbd/faulty.sh"; }

}  // namespace

nbdfile::nbdfile(const std::string& image, const std::string& mountpoint, const std::string& log,
                 const std::vector<std::string>& pluginkeys,
                 const std::vector<std::string>& filterkeys)
    : mountpoint_(mountpoint), messages_(mountpoint + ".messages") {
  const std::string pidfile = mountpoint + ".pid";
  // A pid file left from an earlier run would pass for a served mount in the loop below, so it is
  // removed before the fork.
  writefile(mountpoint, "");
  ::unlink(pidfile.c_str());
  std::vector<std::string> argv = {"nbdfuse",   "-P",     pidfile, mountpoint,
                                   "--command", "nbdkit", "-s",    "--exit-with-parent"};
  // Everything after --command is nbdkit's own command line: the filter has to precede the plugin
  // name sh, and the key=value pairs follow the script.
  if (!filterkeys.empty()) argv.push_back("--filter=error");
  argv.insert(argv.end(), {"sh", script(), "file=" + image, "log=" + log});
  argv.insert(argv.end(), pluginkeys.begin(), pluginkeys.end());
  argv.insert(argv.end(), filterkeys.begin(), filterkeys.end());
  std::vector<char*> args;
  // These pointers lead into the strings of argv, which must not change from here to the exec.
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);

  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid < 0) {
    error_ = std::string("fork: ") + std::strerror(errno);
    return;
  }
  if (pid == 0) {
    // nbdfuse unmounts when it is told to end; it is told so when the test
    // process dies without unmounting.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    // If the parent died before prctl took effect, no signal would ever come; the changed parent
    // id reveals that.
    if (getppid() != parent) _exit(127);
    int in = ::open("/dev/null", O_RDONLY);
    int out = ::open(messages_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || out < 0) _exit(127);
    dup2(in, 0);
    dup2(out, 1);
    dup2(out, 2);
    execvp(args[0], args.data());
    _exit(127);
  }
  // nbdfuse writes its process id once it serves the mount.
  const auto until = clock::now() + std::chrono::seconds(30);
  for (;;) {
    // The file may exist before the id is in it, so content is awaited, not mere existence.
    if (!readfile(pidfile).empty()) {
      pid_ = pid;
      return;
    }
    int st;
    if (waitpid(pid, &st, WNOHANG) == pid) {
      error_ = "nbdfuse ended before it served the mount: " + readfile(messages_);
      return;
    }
    if (clock::now() >= until) {
      kill(pid, SIGKILL);
      reap(pid, std::chrono::seconds(5));
      // SIGKILL leaves nbdfuse no chance to unmount, so a mount that did come up is detached here.
      run({"fusermount3", "-u", "-z", mountpoint_});
      error_ = "nbdfuse did not serve the mount within 30 seconds: " + readfile(messages_);
      return;
    }
    std::this_thread::sleep_for(milliseconds(20));
  }
}

nbdfile::~nbdfile() { unmount(); }

bool nbdfile::unmount() {
  if (pid_ <= 0) return error_.empty();
  const pid_t pid = pid_;
  // Cleared first, so that the destructor does not repeat an unmount already tried.
  pid_ = -1;
  // The file may still be busy for a moment after the program has ended.
  result r;
  for (int tries = 0; tries < 50; ++tries) {
    r = run({"fusermount3", "-u", mountpoint_});
    if (r.status == 0) break;
    std::this_thread::sleep_for(milliseconds(100));
  }
  bool clean = r.status == 0;
  if (!clean) error_ = "fusermount3 -u " + mountpoint_ + ": " + r.err;
  if (!reap(pid, std::chrono::seconds(20))) {
    clean = false;
    error_ += "nbdfuse did not end after the unmount; killed. ";
    kill(pid, SIGTERM);
    if (!reap(pid, std::chrono::seconds(5))) {
      kill(pid, SIGKILL);
      reap(pid, std::chrono::seconds(5));
    }
    run({"fusermount3", "-u", "-z", mountpoint_});
  }
  if (!clean) error_ += readfile(messages_);
  return clean;
}

const std::string& nbdunavailable() {
  static const std::string why = [] {
    for (const char* tool : {"nbdkit", "nbdfuse", "fusermount3"})
      if (!have(tool)) return std::string(tool) + " is not installed";
    if (::access("/dev/fuse", R_OK | W_OK) != 0)
      return std::string("/dev/fuse cannot be used: ") + std::strerror(errno);
    tempdir tmp;
    writefile(tmp / "probe.img", std::string(4096, '\0'));
    // The zero rate injects no errors, but a non-empty key list makes the probe load the error
    // filter as well.
    nbdfile probe(tmp / "probe.img", tmp / "probe", tmp / "probe.log", {}, {"error-pread-rate=0"});
    if (!probe.mounted())
      return "cannot mount an image through nbdkit and nbdfuse: " + probe.error();
    if (!probe.unmount()) return "cannot unmount an nbdfuse mount cleanly: " + probe.error();
    return std::string();
  }();
  return why;
}

}  // namespace e2e
