/*
 * Keeps a volume in a byte vector and a console in strings, with faults injected on request. Drive
 * operations log themselves before any check, so refused ones appear in the log too. Reads and
 * writes settle range and injected failures before moving bytes, so a failed transfer leaves image
 * and buffer as they were. Console lines and keys are taken from one input string through a shared
 * position.
 */
#include "support/memdrive.h"

#include <algorithm>
#include <cstring>

namespace testing_support {

memdrive::memdrive(std::vector<uint8_t> image, std::string name)
    : image_(std::move(image)), name_(std::move(name)) {}

memdrive::memdrive(const platform::geometry& g, std::string name)
    : name_(std::move(name)), fixed_(true), g_(g) {
  uint64_t bytes = uint64_t(g.totsec) * g.secsize;
  if (bytes < g.secsize) bytes = g.secsize;
  image_.assign(size_t(bytes), 0);
}

bool memdrive::measure(platform::geometry* g, std::string* why) {
  log_.push_back({'m', 0, 0});
  if (!measurefail_.empty()) {
    *why = measurefail_;
    return false;
  }
  if (fixed_) {
    *g = g_;
    return true;
  }
  return platform::parsebpb(image_.data(), std::min<size_t>(image_.size(), 512), g, why);
}

// Finds the first listed sector at or after the start and checks that it lies before the end. With
// 5 and 12 listed, 4 sectors from 10 touch 12, as 12 < 14. The 64-bit sum cannot wrap.
bool memdrive::touches(const std::set<uint32_t>& s, uint32_t sector, uint32_t count) const {
  auto it = s.lower_bound(sector);
  return it != s.end() && *it < uint64_t(sector) + count;
}

bool memdrive::read(uint32_t sector, uint32_t count, uint16_t secsize, uint8_t* buf,
                    std::string* why) {
  log_.push_back({'r', sector, count});
  uint64_t at = uint64_t(sector) * secsize, n = uint64_t(count) * secsize;
  if (at + n > image_.size()) {
    *why = "past the end of the volume";
    return false;
  }
  // An injected failure leaves *why untouched, unlike a range failure.
  if (touches(failread_, sector, count)) return false;
  std::memcpy(buf, image_.data() + at, size_t(n));
  // Alterations change only the caller's buffer, never the image. For a read from sector 4 with
  // 512-byte sectors, one at sector 6, offset 10 lands at 2 * 512 + 10 = 1034.
  for (const auto& [key, value] : alter_) {
    if (key.first >= sector && key.first < uint64_t(sector) + count && key.second < secsize)
      buf[uint64_t(key.first - sector) * secsize + key.second] = value;
  }
  return true;
}

bool memdrive::write(uint32_t sector, uint32_t count, uint16_t secsize, const uint8_t* buf,
                     std::string* why) {
  log_.push_back({'w', sector, count});
  // Tested before the range, so a forbidden write past the end is counted as well.
  if (forbid_) {
    ++forbidden_;
    *why = "write to a drive that must not be written";
    return false;
  }
  uint64_t at = uint64_t(sector) * secsize, n = uint64_t(count) * secsize;
  if (at + n > image_.size()) {
    *why = "past the end of the volume";
    return false;
  }
  if (touches(failwrite_, sector, count)) return false;
  // Copied sector by sector, so that a dropped one does not hold back its neighbours.
  for (uint32_t i = 0; i < count; ++i) {
    if (dropwrite_.count(sector + i)) continue;
    std::memcpy(image_.data() + at + uint64_t(i) * secsize, buf + uint64_t(i) * secsize,
                secsize);
  }
  return true;
}

bool memdrive::flush(std::string* why) {
  log_.push_back({'f', 0, 0});
  if (flushfail_) {
    *why = "injected flush failure";
    return false;
  }
  return true;
}

void captureconsole::out(const char* p, size_t n) {
  out_.append(p, n);
  both_.append(p, n);
}

void captureconsole::err(const char* p, size_t n) {
  err_.append(p, n);
  both_ += '!';
  both_.append(p, n);
}

void captureconsole::diag(const std::string& line) { diag_ += line + "\n"; }

// The newline is consumed but not returned. Input "a\nb" gives "a", then "b", then false; an empty
// line still returns true.
bool captureconsole::readline(std::string* line) {
  ++reads_;
  if (pos_ >= input_.size()) return false;
  size_t nl = input_.find('\n', pos_);
  if (nl == std::string::npos) {
    *line = input_.substr(pos_);
    pos_ = input_.size();
  } else {
    *line = input_.substr(pos_, nl - pos_);
    pos_ = nl + 1;
  }
  return true;
}

int captureconsole::waitkey() {
  ++keywaits_;
  if (pos_ >= input_.size()) return -1;
  // The cast keeps byte 0xFF as 255, distinct from the -1 that means end of input.
  return uint8_t(input_[pos_++]);
}

}  // namespace testing_support
