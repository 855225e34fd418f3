// A loop device over an image file, for the tests that need a block device.
#pragma once

#include <cstdint>
#include <string>

#include "e2e/harness.h"

namespace e2e {

// Attached over image from a byte offset, detached when the object dies.
class loopdev {
 public:
  explicit loopdev(const std::string& image, uint64_t offset = 0) {
    result r = run({"losetup", "--find", "--show", "--offset", std::to_string(offset), image});
    if (r.status == 0 && !r.out.empty() && r.out.back() == '\n')
      path_ = r.out.substr(0, r.out.size() - 1);
    else
      why_ = "losetup cannot attach a loop device: " + r.err;
  }
  ~loopdev() {
    if (!path_.empty()) run({"losetup", "--detach", path_});
  }
  loopdev(const loopdev&) = delete;
  loopdev& operator=(const loopdev&) = delete;
  const std::string& path() const { return path_; }
  const std::string& why() const { return why_; }

 private:
  std::string path_, why_;
};

}  // namespace e2e
