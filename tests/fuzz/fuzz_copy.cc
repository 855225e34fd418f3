// Fuzzing whole passes: a source and a destination volume are built from the
// input on the in-memory platform, and a pass runs over them with each set of
// options. A pass must never write the source (nor, in verify mode, the
// destination), never move a sector outside either volume and always end
// with one of its results.
//
// Input: one byte whose bits choose the options (V, N, F, B, I, L), then two
// volume descriptions, the source's then the destination's. Each
// is 36 bytes of boot sector (jump and BPB), a 16-bit little-endian length n,
// and n bytes laid down from the first FAT sector onwards (FATs, root
// directory, the first clusters). The rest of each volume is zero bytes.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "main/copydisk.h"
#include "main/globals.h"
#include "platform/dos/machine.h"
#include "support/memdrive.h"

namespace {

constexpr size_t kMaxVolume = 4u << 20;

struct reader {
  const uint8_t* p;
  size_t n;
  bool take(size_t k, const uint8_t** out) {
    if (n < k) return false;
    *out = p;
    p += k;
    n -= k;
    return true;
  }
};

// Lays the image of one volume into img; false when the input describes
// none that fits in memory.
bool volume(reader* r, std::vector<uint8_t>* img) {
  const uint8_t* bpb;
  const uint8_t* len;
  const uint8_t* body;
  if (!r->take(36, &bpb) || !r->take(2, &len)) return false;
  size_t n = size_t(len[0] | (len[1] << 8));
  if (n > r->n) n = r->n;
  r->take(n, &body);
  uint32_t secsize = uint32_t(bpb[0x0B] | (bpb[0x0C] << 8));
  uint32_t totsec = uint32_t(bpb[0x13] | (bpb[0x14] << 8));
  if (totsec == 0)
    totsec = uint32_t(bpb[0x20] | (bpb[0x21] << 8) | (bpb[0x22] << 16) |
                      (uint32_t(bpb[0x23]) << 24));
  uint32_t ressec = uint32_t(bpb[0x0E] | (bpb[0x0F] << 8));
  uint64_t bytes = uint64_t(secsize) * totsec;
  if (secsize < 128 || bytes < 512 || bytes > kMaxVolume) return false;
  img->assign(size_t(bytes), 0);
  uint64_t at = uint64_t(ressec) * secsize;
  if (at < img->size())
    std::memcpy(img->data() + at, body, size_t(std::min<uint64_t>(n, img->size() - at)));
  // The boot sector goes down last, so that the volume is as long as its
  // BPB says even when the body starts at sector 0.
  std::memcpy(img->data(), bpb, 36);
  (*img)[510] = 0x55;
  (*img)[511] = 0xAA;
  return true;
}

[[noreturn]] void fail(const char* what, const std::string& detail) {
  std::fprintf(stderr, "fuzz_copy: %s\n%s\n", what, detail.c_str());
  std::abort();
}

[[noreturn]] void onexit(int) { fail("the pass ended the program", ""); }

// One machine for the whole run, its drives' images replaced for every
// input. Its memory is not cleared between inputs: a pass must not rely on
// what earlier passes left in it.
struct rig {
  testing_support::captureconsole con;
  platform::machine m{5, 0, platform::kMaxHeapBytes, &con};
  testing_support::memdrive* src;
  testing_support::memdrive* dst;

  rig() {
    m.setexithook(onexit);
    auto s = std::make_unique<testing_support::memdrive>(std::vector<uint8_t>(), "source");
    auto d = std::make_unique<testing_support::memdrive>(std::vector<uint8_t>(), "destination");
    src = s.get();
    dst = d.get();
    src->forbidwrites();
    m.map(0, std::move(s));
    m.map(1, std::move(d));
  }
};

void onepass(rig& r, const std::vector<uint8_t>& src, const std::vector<uint8_t>& dst,
             const char* opts) {
  r.con.reset();
  r.m.heap().reset(platform::kHeapSeg, platform::kMaxHeapBytes / 16);
  r.src->image() = src;
  r.dst->image() = dst;
  r.m.buildtables();
  platform::install(&r.m);
  osmajor = 5;
  osminor = 0;
  resetglobals();
  for (const char* o = opts; *o; ++o) {
    switch (*o) {
      case 'V': vflag = 1; break;
      case 'N': nflag = 1; break;
      case 'F': fflag = 1; break;
      case 'B': bflag = 1; break;
      case 'I': iflag = 1; break;
      case 'L': lflag = 1; break;
    }
  }
  if (vflag) nflag = 0;
  opword = vflag ? "verify" : "copy";
  const int srcwrites = r.src->forbiddenwrites();
  size_t dstwrites = 0;
  r.src->clearlog();
  r.dst->clearlog();
  int result = copydisk(0, 1);
  for (const auto& op : r.dst->log()) dstwrites += op.kind == 'w';
  if (result != 0 && (result < 2 || result > 7))
    fail("pass result out of range", std::to_string(result));
  if (r.src->forbiddenwrites() != srcwrites) fail("the source was written", opts);
  if (vflag && dstwrites != 0) fail("verify mode wrote the destination", opts);
  if (iflag && dstwrites != 0) fail("an information pass wrote the destination", opts);
  if (r.src->image() != src) fail("the source image changed", opts);
  const std::string& diag = r.con.diag_text();
  if (diag.find("past the end") != std::string::npos ||
      diag.find("past its segment") != std::string::npos)
    fail("a transfer outside a volume or buffer", diag);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static rig r;
  static std::vector<uint8_t> src, dst;
  reader in{data, size};
  const uint8_t* bits;
  if (!in.take(1, &bits)) return 0;
  if (!volume(&in, &src) || !volume(&in, &dst)) return 0;
  char opts[7] = {};
  int n = 0;
  const char letters[] = "VNFBIL";
  for (int i = 0; i < 6; ++i)
    if (*bits & (1 << i)) opts[n++] = letters[i];
  onepass(r, src, dst, opts);
  return 0;
}
