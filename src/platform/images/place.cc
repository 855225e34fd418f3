#include "platform/images/place.h"

#include <algorithm>

#include "platform/base/text.h"

namespace platform {

namespace {

constexpr size_t kSector = 512;  // the unit of an offset with the suffix S
constexpr uint64_t kMaxOffset = uint64_t(INT64_MAX);

}  // namespace

bool parseplace(const std::string& mapping, std::string* path, place* p, std::string* why) {
  *p = place();
  const size_t at = mapping.rfind("@@");
  if (at == std::string::npos) {
    *path = mapping;
    return true;
  }
  *path = mapping.substr(0, at);
  const std::string w = mapping.substr(at + 2);
  const char* forms =
      "a byte offset such as 32256, 63S or 1M, a partition p1 to p16, or a disk d1 of a D88 "
      "file";
  if (path->empty()) {
    *why = "no path before '@@'";
    return false;
  }
  if (w.empty()) {
    *why = std::string("nothing after '@@' (") + forms + ")";
    return false;
  }
  if (w[0] == 'p' || w[0] == 'P' || w[0] == 'd' || w[0] == 'D') {
    const bool part = w[0] == 'p' || w[0] == 'P';
    const std::string n = w.substr(1);
    if (n.empty() || !std::all_of(n.begin(), n.end(), isdigit)) {
      *why = quoted(w) + " is neither " + forms;
      return false;
    }
    // No leading zeros: p01 is a typing error, not partition 1.
    const unsigned v = n.size() > 3 || n[0] == '0' ? 0 : unsigned(std::stoul(n));
    if (part && (v < 1 || v > 16)) {
      *why = "partition " + n +
             " is none of the partitions 1 to 16 (1 to 4 of a master boot record, 1 to 16 of a "
             "PC-98 partition table)";
      return false;
    }
    if (!part && (v < 1 || v > 255)) {
      *why = "disk " + n + " is none of the disks 1 to 255 of a D88 file";
      return false;
    }
    p->how = part ? place::kind::partition : place::kind::disk;
    (part ? p->partition : p->disk) = uint8_t(v);
    return true;
  }
  if (!isdigit(w[0])) {
    *why = "offset " + quoted(w) + " is not a number (" + forms + ")";
    return false;
  }
  uint64_t v = 0;
  size_t i = 0;
  for (; i < w.size() && isdigit(w[i]); ++i) {
    const uint64_t d = uint64_t(w[i] - '0');
    if (v > (kMaxOffset - d) / 10) {
      *why = "offset " + quoted(w) + " is too large";
      return false;
    }
    v = v * 10 + d;
  }
  uint64_t unit = 1;
  const std::string suffix = w.substr(i);
  if (!suffix.empty()) {
    switch (suffix.size() == 1 ? suffix[0] : 0) {
      case 's': case 'S': unit = kSector; break;
      case 'k': case 'K': unit = uint64_t(1) << 10; break;
      case 'm': case 'M': unit = uint64_t(1) << 20; break;
      case 'g': case 'G': unit = uint64_t(1) << 30; break;
      default:
        *why = "offset " + quoted(w) + " has an unknown suffix " + quoted(suffix) +
               " (an offset is decimal bytes, or with K, M or G for units of 1024, 1024^2 or "
               "1024^3 bytes, or with S for 512-byte sectors)";
        return false;
    }
  }
  if (v > kMaxOffset / unit) {
    *why = "offset " + quoted(w) + " is too large";
    return false;
  }
  p->how = place::kind::offset;
  p->offset = v * unit;
  return true;
}

bool parsegeometry(const std::string& v, size_t* drive, place* g, std::string* why) {
  const size_t eq = v.find('=');
  char c = eq == 1 ? v[0] : 0;
  if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
  if (c < 'A' || c > 'Z') {
    *why = "wants L=HEADS/SECTORS[/BYTES] with a drive letter from A to Z";
    return false;
  }
  unsigned f[3] = {0, 0, 512};
  unsigned n = 0;
  std::string cur;
  const std::string rest = v.substr(eq + 1) + "/";
  for (char ch : rest) {
    if (ch != '/') {
      if (!isdigit(ch) || cur.size() >= 5) {
        *why = "wants L=HEADS/SECTORS[/BYTES] in decimal numbers";
        return false;
      }
      cur += ch;
      continue;
    }
    if (cur.empty() || n == 3) {
      *why = "wants L=HEADS/SECTORS[/BYTES]";
      return false;
    }
    f[n++] = unsigned(std::stoul(cur));
    cur.clear();
  }
  if (n < 2 || f[0] < 1 || f[0] > 255 || f[1] < 1 || f[1] > 255) {
    *why = "wants heads and sectors a track from 1 to 255";
    return false;
  }
  if (f[2] < 128 || f[2] > 8192 || (f[2] & (f[2] - 1)) != 0) {
    *why = "wants a sector size that is a power of two from 128 to 8192";
    return false;
  }
  *drive = size_t(c - 'A');
  g->heads = uint16_t(f[0]);
  g->sectors = uint16_t(f[1]);
  g->secsize = uint16_t(f[2]);
  return true;
}

std::string placetext(const place& p) {
  switch (p.how) {
    case place::kind::offset: return "@@" + num(p.offset);
    case place::kind::partition: return "@@p" + num(p.partition);
    case place::kind::disk: return "@@d" + num(p.disk);
    default: return "";
  }
}

}  // namespace platform
