/*
 * Recognizes Anex86 floppy and hard-disk images by their fixed header, and builds new ones. The
 * two readers weigh that header differently: for a floppy the BPB behind it settles the matter,
 * while a hard-disk image must have a plausible header before anything else is considered. In the
 * other direction, anex86image writes the same fields that decode reads, and fditype supplies the
 * drive type that suits a floppy's track shape.
 */
#include "platform/images/anex86.h"

#include "platform/base/byteorder.h"
#include "platform/base/text.h"

namespace platform {

namespace anex86 {

bool decode(const uint8_t* s, size_t n, header* h) {
  *h = header();
  if (n < kFixed) return false;
  h->type = ld32(s + kType);
  h->hsize = ld32(s + kHeaderSize);
  h->datasize = ld32(s + kDataSize);
  h->secsize = ld32(s + kSecSize);
  h->sectors = ld32(s + kSectors);
  h->heads = ld32(s + kHeads);
  h->cylinders = ld32(s + kCylinders);
  return true;
}

bool plausible(const uint8_t* s, size_t n) {
  header h;
  if (!decode(s, n, &h) || ld32(s + kReserved) != 0 || h.hsize < kFixed) return false;
  // The lower bound already excludes 0, so the bit test is enough to prove a power of two: 1024 &
  // 1023 is 0, 1000 & 999 is not.
  return h.secsize >= 128 && h.secsize <= 8192 && (h.secsize & (h.secsize - 1)) == 0;
}

}  // namespace anex86

// A volume after the header is taken whether or not the rest of the header
// looks like Anex86's: the header's size alone leads to it.
found fdivolume(const medium& m, const uint8_t* head, size_t got, extent* e, geometry* g,
                std::string* why) {
  // Fewer than 32 bytes give a size of 0, which fails the range test below.
  const uint64_t hsize = got >= anex86::kFixed ? ld32(head + anex86::kHeaderSize) : 0;
  std::string fdiwhy;
  if (hsize >= anex86::kFixed && hsize < m.size) {
    uint8_t boot[bpb::kSector];
    size_t bgot = 0;
    std::string err;
    geometry fg;
    if (!readupto(m, hsize, m.size, boot, sizeof boot, &bgot, &err)) {
      fdiwhy = "an Anex86 FDI image: cannot read the boot sector after its " + num(hsize) +
               "-byte header: " + err;
    } else if (parsebpb(boot, bgot, &fg, &err)) {
      *e = {hsize, m.size - hsize};
      *g = fg;
      return found::yes;
    } else {
      fdiwhy = "an Anex86 FDI image; after its " + num(hsize) + "-byte header: " + err;
    }
  } else {
    fdiwhy = "an Anex86 FDI image whose header size (" + num(hsize) +
             " bytes) is not inside the file (" + num(m.size) + " bytes)";
  }
  // Plausibility counts only after the volume search has failed: an implausible header means no
  // and leaves why untouched, a plausible one turns the failure into a refusal.
  if (!anex86::plausible(head, got)) return found::no;
  *why = fdiwhy;
  return found::refused;
}

found hdidisk(const medium& m, const uint8_t* head, size_t got, disk* d, std::string* why) {
  anex86::header h;
  if (!anex86::plausible(head, got) || !anex86::decode(head, got, &h)) return found::no;
  if (h.hsize >= m.size) {
    *why = "an Anex86 HDI image whose header size (" + num(h.hsize) +
           " bytes) is not inside the file (" + num(m.size) + " bytes)";
    return found::refused;
  }
  *d = imagedisk(m, h.hsize, h.datasize, h.secsize, h.heads, h.sectors, "an Anex86 HDI image");
  return found::yes;
}

uint32_t fditype(const trackshape& t) {
  if (!highdensity(t)) return anex86::kType2DD;
  return t.sectors >= 18 ? anex86::kType144 : anex86::kType2HD;
}

imagebytes anex86image(const imagebytes& data, uint32_t type, const trackshape& t) {
  // Zero filling leaves the reserved double word at 0, which plausible insists on.
  std::vector<uint8_t> h(anex86::kWritten, 0);
  st32(&h[anex86::kType], type);
  st32(&h[anex86::kHeaderSize], anex86::kWritten);
  st32(&h[anex86::kDataSize], uint32_t(data.size));
  st32(&h[anex86::kSecSize], t.secsize);
  st32(&h[anex86::kSectors], t.sectors);
  st32(&h[anex86::kHeads], t.heads);
  st32(&h[anex86::kCylinders], t.cylinders);
  imagebytes out;
  out.put(0, std::move(h));
  out.put(anex86::kWritten, data);
  return out;
}

}  // namespace platform
