// Fuzzing the container reader: one file, mapped as a drive, is located and
// measured, and every sector of the volume it yields is asked for as a read
// and as a write. The reader must never read outside the file, and a
// volume's sectors must lie inside the file, each exactly one sector long,
// no two of them sharing a byte; a write must never be let onto bytes that a
// read of another sector would not also reach.
//
// Input: one byte of options, then the file. Bits 0-1 choose the mapping
// (the whole file, partition N, disk N, an offset), bits 2-5 give N (1 to
// 16; the offset in 512-byte sectors), bit 6 --read-marked, bit 7 a raw
// disk's geometry of 2 heads and 17 sectors a track.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/images/locate.h"

namespace {

[[noreturn]] void fail(const char* what, const std::string& detail) {
  std::fprintf(stderr, "fuzz_containers: %s\n%s\n", what, detail.c_str());
  std::abort();
}

constexpr uint32_t kMaxSectors = 4096;  // of a volume, looked at

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t opts = data[0];
  const uint8_t* file = data + 1;
  const size_t n = size - 1;

  platform::place p;
  const unsigned k = ((opts >> 2) & 0x0F) + 1;
  switch (opts & 3) {
    case 0: break;
    case 1:
      p.how = platform::place::kind::partition;
      p.partition = uint8_t(k);
      break;
    case 2:
      p.how = platform::place::kind::disk;
      p.disk = uint8_t(k);
      break;
    case 3:
      p.how = platform::place::kind::offset;
      p.offset = uint64_t(k - 1) * 512;
      break;
  }
  p.readmarked = opts & 0x40;
  if (opts & 0x80) {
    p.heads = 2;
    p.sectors = 17;
  }

  platform::medium m;
  m.size = n;
  m.read = [&](uint64_t at, uint8_t* buf, size_t len, std::string* why) {
    if (at > n || len > n - at) fail("a read outside the file", std::to_string(at));
    std::memcpy(buf, file + at, len);
    (void)why;
    return true;
  };
  std::unique_ptr<platform::volumemap> map;
  platform::geometry g;
  std::string why;
  const bool ok = platform::locate(p, m, &map, &g, &why);
  if (!map) fail("no map after locate", why);
  if (!ok) {
    if (why.empty()) fail("a refusal without a reason", "");
    return 0;
  }
  platform::extent e;
  if (map->linear(&e) && p.how == platform::place::kind::partition && e.offset + e.length > n)
    fail("a partition past the end of the file", std::to_string(e.offset));

  // The bytes each sector's read reaches; its write must reach the same.
  struct run {
    uint64_t at, end;
    uint32_t sector;
  };
  std::vector<run> runs;
  std::vector<platform::span> spans, reads;
  const uint32_t count = g.totsec < kMaxSectors ? g.totsec : kMaxSectors;
  for (uint32_t s = 0; s < count; ++s) {
    bool readable = false;
    for (bool write : {false, true}) {
      if (!map->spans(s, 1, g.secsize, write, m, &spans, &why)) {
        if (why.empty()) fail("a refused transfer without a reason", std::to_string(s));
        if (why.rfind("past the end", 0) == 0) s = count;  // and so are all after it
        break;
      }
      size_t total = 0;
      for (const platform::span& sp : spans) {
        if (sp.at > n || sp.length > n - sp.at) fail("a span outside the file", std::to_string(s));
        total += sp.length;
      }
      if (total != g.secsize) fail("a sector that is not one sector long", std::to_string(s));
      if (!write) {
        readable = true;
        reads = spans;
        for (const platform::span& sp : spans) runs.push_back({sp.at, sp.at + sp.length, s});
      } else if (!readable || spans.size() != reads.size() ||
                 !std::equal(spans.begin(), spans.end(), reads.begin(),
                             [](const platform::span& a, const platform::span& b) {
                               return a.at == b.at && a.length == b.length;
                             })) {
        fail("a write onto bytes that the sector's read does not reach", std::to_string(s));
      }
    }
  }
  std::sort(runs.begin(), runs.end(), [](const run& a, const run& b) { return a.at < b.at; });
  for (size_t i = 1; i < runs.size(); ++i)
    if (runs[i].at < runs[i - 1].end)
      fail("two sectors share a byte",
           std::to_string(runs[i - 1].sector) + " and " + std::to_string(runs[i].sector));
  // What the map holds covers every byte a sector reaches: two drives on one
  // file are kept apart by it.
  const std::vector<platform::extent> held = map->held();
  for (size_t i = 1; i < held.size(); ++i)
    if (held[i].offset <= held[i - 1].offset + held[i - 1].length)
      fail("held ranges out of order or touching", std::to_string(held[i].offset));
  for (const run& r : runs)
    if (std::none_of(held.begin(), held.end(), [&](const platform::extent& e) {
          return r.at >= e.offset && r.end - e.offset <= e.length;
        }))
      fail("a sector outside the bytes the map holds", std::to_string(r.sector));

  // The whole volume in one transfer: its sectors' spans, joined.
  if (count != 0 && map->spans(0, count, g.secsize, false, m, &spans, &why)) {
    uint64_t total = 0;
    for (const platform::span& sp : spans) total += sp.length;
    if (total != uint64_t(count) * g.secsize) fail("a transfer of the wrong length", "");
  }
  return 0;
}
