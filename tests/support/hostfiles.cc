/*
 * Asks Linux about a file through /proc, inotify and direct reads. The two free functions are
 * one-shot queries that close what they open, while a watch holds one inotify descriptor for its
 * lifetime and is drained on request. Failures show as empty, zero or uncounted results.
 */
#include "support/hostfiles.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>

namespace testing_support {

std::vector<int> heldflags(const std::string& path, int mask) {
  std::vector<int> flags;
  struct stat want;
  if (::stat(path.c_str(), &want) != 0) return flags;
  DIR* dir = ::opendir("/proc/self/fd");
  if (!dir) return flags;
  std::vector<int> fds;
  while (const dirent* e = ::readdir(dir)) {
    if (e->d_name[0] == '.') continue;
    const int fd = std::atoi(e->d_name);
    struct stat st;
    // stat follows the descriptor's link to the file it holds open.
    const std::string link = "/proc/self/fd/" + std::string(e->d_name);
    // Device and inode together identify a file, so a descriptor opened through another name or a
    // hard link matches too.
    if (::stat(link.c_str(), &st) == 0 && st.st_dev == want.st_dev && st.st_ino == want.st_ino)
      fds.push_back(fd);
  }
  ::closedir(dir);
  // readdir promises no numeric order.
  std::sort(fds.begin(), fds.end());
  for (int fd : fds) {
    // "flags:\t0100002": octal, as the kernel keeps them for the descriptor.
    std::ifstream info("/proc/self/fdinfo/" + std::to_string(fd));
    for (std::string line; std::getline(info, line);) {
      if (line.rfind("flags:", 0) != 0) continue;
      // strtol skips the tab after the label; 0100002 masked with O_ACCMODE leaves 2, which is
      // O_RDWR.
      flags.push_back(int(std::strtol(line.c_str() + 6, nullptr, 8)) & mask);
      break;
    }
  }
  return flags;
}

openwatch::openwatch(const std::string& path) : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
  if (fd_ >= 0 && ::inotify_add_watch(fd_, path.c_str(), IN_OPEN | IN_CLOSE | IN_ACCESS | IN_MODIFY) < 0) {
    ::close(fd_);
    fd_ = -1;
  }
}

openwatch::~openwatch() {
  if (fd_ >= 0) ::close(fd_);
}

openwatch::counts openwatch::take() {
  counts c;
  if (fd_ < 0) return c;
  alignas(inotify_event) char buf[4096];
  for (;;) {
    const ssize_t n = ::read(fd_, buf, sizeof buf);
    // The descriptor is non-blocking, so an empty queue gives -1 here and ends the drain instead
    // of waiting.
    if (n <= 0) break;
    for (ssize_t at = 0; at < n;) {
      const auto* e = reinterpret_cast<const inotify_event*>(buf + at);
      if (e->mask & IN_OPEN) ++c.opens;
      if (e->mask & IN_CLOSE_WRITE) ++c.writableclosed;
      // Records vary in size: a fixed header, then len bytes of name.
      at += ssize_t(sizeof(inotify_event) + e->len);
    }
  }
  return c;
}

uint32_t directalign(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECT | O_CLOEXEC);
  if (fd < 0) return 0;
  // Memory aligned to a page, so that only the offset and the length decide.
  void* buf = std::aligned_alloc(4096, 4096);
  uint32_t found = 0;
  for (uint32_t n = 1; n <= 4096 && buf && !found; n *= 2) {
    // Offset and length are both n, so one success proves both; a return of 0 at the end of the
    // file counts.
    if (::pread(fd, buf, n, off_t(n)) >= 0) found = n;
  }
  std::free(buf);
  ::close(fd);
  return found;
}

}  // namespace testing_support
