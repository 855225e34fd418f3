#include "platform/images/medium.h"

#include <algorithm>

#include "platform/base/text.h"

namespace platform {

namespace {

class linearvolume : public volumemap {
 public:
  linearvolume(uint64_t offset, uint64_t length, std::string label)
      : offset_(offset), length_(length), label_(std::move(label)) {}

  bool spans(uint32_t sector, uint32_t count, uint16_t secsize, bool write, const medium& m,
             std::vector<span>* out, std::string* why) const override {
    (void)write;
    out->clear();
    const uint64_t end = std::min(length_ > UINT64_MAX - offset_ ? UINT64_MAX : offset_ + length_,
                                  m.size);
    const uint64_t room = end > offset_ ? end - offset_ : 0;
    const uint64_t bytes = (uint64_t(sector) + count) * secsize;
    if (bytes <= room) {
      if (count != 0) out->push_back({offset_ + uint64_t(sector) * secsize, size_t(count) * secsize});
      return true;
    }
    const std::string what = label_.empty() ? "the " + std::string(m.kind) : label_;
    const std::string from =
        offset_ != 0 && label_.empty() ? " from byte " + num(offset_) : std::string();
    *why = "past the end of " + what + " (" + num(room) + " bytes" + from + ": " +
           num(secsize ? room / secsize : 0) + " sectors of " + num(secsize) + " bytes)";
    return false;
  }

  bool linear(extent* e) const override {
    *e = {offset_, length_};
    return true;
  }

  std::vector<extent> held() const override { return joined({{offset_, length_}}); }

 private:
  uint64_t offset_, length_;
  std::string label_;
};

}  // namespace

bool readupto(const medium& m, uint64_t at, uint64_t end, uint8_t* buf, size_t n, size_t* got,
              std::string* why) {
  end = std::min(end, m.size);
  *got = size_t(std::min<uint64_t>(end > at ? end - at : 0, n));
  return *got == 0 || m.read(at, buf, *got, why);
}

std::vector<extent> joined(std::vector<extent> ranges) {
  std::sort(ranges.begin(), ranges.end(),
            [](const extent& a, const extent& b) { return a.offset < b.offset; });
  std::vector<extent> out;
  for (const extent& r : ranges) {
    if (r.length == 0) continue;
    const uint64_t end = r.length > UINT64_MAX - r.offset ? UINT64_MAX : r.offset + r.length;
    if (!out.empty() && r.offset <= out.back().offset + out.back().length) {
      extent& last = out.back();
      last.length = std::max(last.offset + last.length, end) - last.offset;
    } else {
      out.push_back({r.offset, end - r.offset});
    }
  }
  return out;
}

std::vector<extent> within(std::vector<extent> ranges, uint64_t size) {
  while (!ranges.empty() && ranges.back().offset >= size) ranges.pop_back();
  if (!ranges.empty()) {
    extent& last = ranges.back();
    last.length = std::min(last.length, size - last.offset);
  }
  return ranges;
}

std::unique_ptr<volumemap> linearmap(uint64_t offset, uint64_t length, std::string label) {
  return std::make_unique<linearvolume>(offset, length, std::move(label));
}

disk imagedisk(const medium& m, uint64_t offset, uint64_t length, uint32_t secsize,
               uint32_t heads, uint32_t sectors, const char* name) {
  disk d;
  d.offset = offset;
  d.length = m.size - offset;
  if (length != 0 && length < d.length) d.length = length;
  d.secsize = secsize;
  d.heads = heads;
  d.sectors = sectors;
  d.name = name;
  return d;
}

}  // namespace platform
