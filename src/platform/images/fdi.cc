// Anex86 FDI floppy images: a header (anex86.h), then the raw volume.
#include "platform/base/byteorder.h"
#include "platform/base/text.h"
#include "platform/images/anex86.h"
#include "platform/images/bpb.h"
#include "platform/images/containers.h"

namespace platform {

// Reads the sector behind the header's stated size and accepts the image on a valid BPB there,
// without asking whether the rest of the header is plausible. Only a file mapped whole gets the
// volume in e and g; any other place is refused with the byte where the volume starts. Without a
// BPB, plausibility decides between no, which leaves why alone, and a refusal.
found fdivolume(const place& p, const medium& m, const uint8_t* head, size_t got,
                const std::string& bpbwhy, extent* e, geometry* g, std::string* why) {
  const uint64_t hsize = got >= anex86::kFixed ? ld32(head + anex86::kHeaderSize) : 0;
  std::string fdiwhy;
  // The strict upper bound leaves at least one byte for the volume and keeps m.size - hsize from
  // wrapping.
  if (hsize >= anex86::kFixed && hsize < m.size) {
    uint8_t boot[bpb::kSector];
    size_t bgot = 0;
    std::string err;
    geometry fg;
    if (!readupto(m, hsize, m.size, boot, sizeof boot, &bgot, &err)) {
      fdiwhy = "an Anex86 FDI image: cannot read the boot sector after its " + num(hsize) +
               "-byte header: " + err;
    } else if (parsebpb(boot, bgot, &fg, &err)) {
      if (p.how == place::kind::whole) {
        *e = {hsize, m.size - hsize};
        *g = fg;
        return found::yes;
      }
      *why = bpbwhy + "; the file is an Anex86 FDI image whose volume starts at byte " +
             num(hsize) + " (map it without @@0)";
      return found::refused;
    } else {
      fdiwhy = "an Anex86 FDI image; after its " + num(hsize) + "-byte header: " + err;
    }
  } else {
    fdiwhy = "an Anex86 FDI image whose header size (" + num(hsize) +
             " bytes) is not inside the file (" + num(m.size) + " bytes)";
  }
  if (!anex86::plausible(head, got)) return found::no;
  *why = fdiwhy;
  return found::refused;
}

}  // namespace platform
