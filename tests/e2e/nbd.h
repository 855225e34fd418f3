// An image file served by nbdkit and mounted as a file with nbdfuse, so that
// the program's transfers reach a server that can fail them: the sh plugin
// tests/fixtures/nbd/faulty.sh (byte ranges that fail or drop, a request
// log) under nbdkit's error filter.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace e2e {

// Why images cannot be mounted through nbdkit and nbdfuse on this machine
// (a missing tool, no FUSE), or "" when they can. Tried once, by a real mount.
const std::string& nbdunavailable();

class nbdfile {
 public:
  // Serves image with the plugin's keys (file= and log= are added) and, when
  // filterkeys is not empty, under the error filter with those keys; mounts
  // the export over mountpoint, a regular file that is created. The request
  // log is written to log.
  nbdfile(const std::string& image, const std::string& mountpoint, const std::string& log,
          const std::vector<std::string>& pluginkeys,
          const std::vector<std::string>& filterkeys = {});
  // Unmounts, if that has not been done.
  ~nbdfile();
  nbdfile(const nbdfile&) = delete;
  nbdfile& operator=(const nbdfile&) = delete;

  bool mounted() const { return pid_ > 0; }
  // What went wrong when the mount failed, with the servers' messages.
  const std::string& error() const { return error_; }
  const std::string& path() const { return mountpoint_; }
  // Unmounts and waits until nbdfuse has gone, killing it if it hangs;
  // afterwards the image holds everything that was written through the mount.
  // Returns false (with error()) when the unmount was not clean.
  bool unmount();

 private:
  std::string mountpoint_;
  std::string messages_;  // standard error of nbdfuse and nbdkit
  std::string error_;
  pid_t pid_ = -1;
};

}  // namespace e2e

// Skips the current test, saying why, when images cannot be mounted through
// nbdkit and nbdfuse.
#define E2E_REQUIRE_NBD()                                                                     \
  do {                                                                                        \
    if (!e2e::nbdunavailable().empty()) GTEST_SKIP() << "skipped: " << e2e::nbdunavailable(); \
  } while (0)
