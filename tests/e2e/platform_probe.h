// What the platform's end-to-end tests share: the probe program, volumes made
// by mkfs.fat, and volumes behind nbdfuse.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "e2e/harness.h"

namespace e2e {

// Runs the probe (tests/probe/probe.cc) with these arguments.
inline result probe(const std::vector<std::string>& args, const std::string& input = "",
                    const std::vector<std::string>& env = {"LC_ALL=C.UTF-8"}) {
  std::vector<std::string> argv = {VOLCLONE_PROBE};
  argv.insert(argv.end(), args.begin(), args.end());
  return run(argv, input, env);
}

// The FNV-1a hash that the probe prints, over bytes [0, n) of s.
inline uint32_t fnv(const std::string& s, size_t n) {
  uint32_t h = 2166136261u;
  for (size_t i = 0; i < n && i < s.size(); ++i) h = (h ^ uint8_t(s[i])) * 16777619u;
  return h;
}

inline std::string hex8(uint32_t v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%08X", v);
  return buf;
}

// The number that ends just before the first `phrase` in text, or -1.
inline long numberbefore(const std::string& text, const std::string& phrase) {
  size_t at = text.find(phrase);
  if (at == std::string::npos) return -1;
  size_t start = at;
  while (start > 0 && std::isdigit(uint8_t(text[start - 1]))) --start;
  return start == at ? -1 : std::stol(text.substr(start, at - start));
}

// The number (decimal, or hex after 0x) that follows `mark`, looked for after
// the first `anchor` in text, or -1.
inline long numberafter(const std::string& text, const std::string& anchor,
                        const std::string& mark = "") {
  size_t at = text.find(anchor);
  if (at == std::string::npos) return -1;
  at += anchor.size();
  if (!mark.empty()) {
    at = text.find(mark, at);
    if (at == std::string::npos) return -1;
    at += mark.size();
  }
  size_t used = 0;
  try {
    long v = std::stol(text.substr(at), &used, 0);
    return used ? v : -1;
  } catch (...) {
    return -1;
  }
}

// text with every "pid=<digits>" made "pid=N".
inline std::string nopids(std::string text) {
  for (size_t at = text.find("pid="); at != std::string::npos; at = text.find("pid=", at + 4)) {
    size_t end = at + 4;
    while (end < text.size() && std::isdigit(uint8_t(text[end]))) ++end;
    text.replace(at + 4, end - at - 4, "N");
  }
  return text;
}

// True when text is one line that starts with prefix.
inline bool oneline(const std::string& text, const std::string& prefix) {
  return text.rfind(prefix, 0) == 0 && text.size() > prefix.size() &&
         text.find('\n') == text.size() - 1;
}

// A file exported through nbdkit and mounted with nbdfuse as <dir>/mnt/disk.
// ok() is false when FUSE or the tools are missing; the caller skips then.
class nbdmount {
 public:
  // nbdkit arguments after "nbdkit -s --exit-with-parent"; readonly adds -r.
  nbdmount(const tempdir& dir, const std::string& nbdkitargs, bool readonly = false)
      : mnt_(dir / "mnt") {
    if (!have("nbdfuse") || !have("nbdkit") || access("/dev/fuse", R_OK | W_OK) != 0) return;
    sh("mkdir -p '" + mnt_ + "'");
    sh("nbdfuse " + std::string(readonly ? "-r " : "") + "'" + mnt_ + "/disk' --command nbdkit -s " +
       "--exit-with-parent " + nbdkitargs + " </dev/null >'" + dir / "nbdfuse.log" + "' 2>&1 &");
    for (int i = 0; i < 200 && !ok_; ++i) {
      struct stat st;
      ok_ = stat(path().c_str(), &st) == 0 && st.st_size > 0;
      if (!ok_) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    log_ = readfile(dir / "nbdfuse.log");
  }
  ~nbdmount() {
    if (!ok_) return;
    for (int i = 0; i < 100; ++i) {
      if (run({"fusermount3", "-u", mnt_}).status == 0) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
  nbdmount(const nbdmount&) = delete;
  nbdmount& operator=(const nbdmount&) = delete;

  bool ok() const { return ok_; }
  std::string path() const { return mnt_ + "/disk"; }
  const std::string& log() const { return log_; }

 private:
  std::string mnt_;
  std::string log_;
  bool ok_ = false;
};

}  // namespace e2e

#define E2E_REQUIRE_MOUNT(m)                                                            \
  do {                                                                                  \
    if (!(m).ok()) GTEST_SKIP() << "skipped: nbdfuse could not mount (no FUSE?) " << (m).log(); \
  } while (0)
