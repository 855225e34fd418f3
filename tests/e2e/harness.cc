/*
 * Runs child processes with pipes on their three standard streams and collects what they print and
 * how they end. Everything that starts a program goes through run: sh turns a non-zero status into
 * a test failure, while have and volclone leave the status for their caller to judge. The
 * remaining helpers give tests a temporary directory and whole-file reads and writes.
 */
#include "e2e/harness.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

extern char** environ;

namespace e2e {

result run(const std::vector<std::string>& argv, const std::string& input,
           const std::vector<std::string>& env) {
  result r;
  int in[2], out[2], err[2];
  if (pipe(in) || pipe(out) || pipe(err)) {
    ADD_FAILURE() << "pipe: " << std::strerror(errno);
    return r;
  }
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, in[0], 0);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  posix_spawn_file_actions_adddup2(&fa, err[1], 2);
  // The child needs only the copies on 0, 1 and 2. If it kept in[1] open, it would hold its own
  // input open and never see the end of it.
  for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]})
    posix_spawn_file_actions_addclose(&fa, fd);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::vector<std::string> envstore;
  for (char** e = environ; *e; ++e) envstore.push_back(*e);
  for (const auto& e : env) envstore.push_back(e);
  // Pointers are taken only once envstore is complete, because a growing vector moves its strings.
  std::vector<char*> envp;
  for (auto& e : envstore) envp.push_back(e.data());
  envp.push_back(nullptr);
  pid_t pid;
  int rc = posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  // The parent drops the child's ends; with out[1] or err[1] still open here, the reads below
  // would never reach end of file.
  close(in[0]);
  close(out[1]);
  close(err[1]);
  if (rc != 0) {
    ADD_FAILURE() << "spawn " << argv[0] << ": " << std::strerror(rc);
    close(in[1]);
    close(out[0]);
    close(err[0]);
    return r;
  }
  // A child may exit without reading its input; the write then fails with EPIPE instead of killing
  // the test process. The setting stays in force after run returns.
  signal(SIGPIPE, SIG_IGN);
  size_t written = 0;
  // With nothing to send, closing at once gives the child an immediate end of input; -1 marks the
  // pipe as closed.
  if (input.empty()) {
    close(in[1]);
    in[1] = -1;
  }
  struct pollfd fds[3];
  bool outopen = true, erropen = true;
  char buf[65536];
  while (outopen || erropen || in[1] >= 0) {
    int n = 0;
    int io = -1, ie = -1, ii = -1;
    if (outopen) { fds[n] = {out[0], POLLIN, 0}; io = n++; }
    if (erropen) { fds[n] = {err[0], POLLIN, 0}; ie = n++; }
    if (in[1] >= 0) { fds[n] = {in[1], POLLOUT, 0}; ii = n++; }
    if (poll(fds, nfds_t(n), -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    // Any event counts, not just POLLIN: a hang-up must also lead to the read that returns 0 and
    // ends this stream.
    if (io >= 0 && fds[io].revents) {
      ssize_t k = read(out[0], buf, sizeof buf);
      if (k <= 0) outopen = false; else r.out.append(buf, size_t(k));
    }
    if (ie >= 0 && fds[ie].revents) {
      ssize_t k = read(err[0], buf, sizeof buf);
      if (k <= 0) erropen = false; else r.err.append(buf, size_t(k));
    }
    if (ii >= 0 && fds[ii].revents) {
      ssize_t k = write(in[1], input.data() + written, input.size() - written);
      if (k > 0) written += size_t(k);
      // Closing after the last byte lets a child such as cat finish; a failed write gives up on
      // the rest of the input.
      if (k <= 0 || written == input.size()) {
        close(in[1]);
        in[1] = -1;
      }
    }
  }
  close(out[0]);
  close(err[0]);
  int st = 0;
  while (waitpid(pid, &st, 0) < 0 && errno == EINTR) {
  }
  // A child killed by signal 9 yields 137, as a shell would report it.
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
  return r;
}

result volclone(const std::vector<std::string>& args, const std::string& input) {
  std::vector<std::string> argv = {VOLCLONE_BIN};
  argv.insert(argv.end(), args.begin(), args.end());
  return run(argv, input, {"LANG=C.UTF-8", "LC_ALL=C.UTF-8"});
}

std::string sh(const std::string& cmdline) {
  result r = run({"sh", "-c", cmdline});
  // EXPECT does not stop the caller, which still gets whatever was printed.
  EXPECT_EQ(r.status, 0) << cmdline << "\n" << r.err;
  return r.out;
}

bool have(const std::string& tool) {
  return run({"sh", "-c", "command -v " + tool + " >/dev/null 2>&1"}).status == 0;
}

tempdir::tempdir() {
  const char* base = std::getenv("TMPDIR");
  std::string tmpl = std::string(base && *base ? base : "/tmp") + "/volclone-e2e-XXXXXX";
  // mkdtemp replaces the X characters inside tmpl, so tmpl then holds the real path.
  char* p = mkdtemp(tmpl.data());
  if (!p) ADD_FAILURE() << "mkdtemp: " << std::strerror(errno);
  path_ = tmpl;
}

tempdir::~tempdir() {
  std::error_code ec;
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::filesystem::remove_all(path_, ec);
}

// A file that can't be opened reads as an empty string.
std::string readfile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

void writefile(const std::string& path, const std::string& bytes) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f << bytes;
}

std::string sourcedir() { return VOLCLONE_SOURCE_DIR; }

}  // namespace e2e
