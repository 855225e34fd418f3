// Anex86 HDI hard-disk images: a header (anex86.h) with the disk's
// geometry, then the disk's sectors.
#include <algorithm>

#include "platform/anex86.h"
#include "platform/containers.h"
#include "platform/text.h"

namespace platform {

found hdidisk(const medium& m, const uint8_t* head, size_t got, disk* d, std::string* why) {
  anex86::header h;
  if (!anex86::plausible(head, got) || !anex86::decode(head, got, &h)) return found::no;
  if (h.hsize >= m.size) {
    *why = "an Anex86 HDI image whose header size (" + num(h.hsize) +
           " bytes) is not inside the file (" + num(m.size) + " bytes)";
    return found::refused;
  }
  d->offset = h.hsize;
  d->length = m.size - h.hsize;
  if (h.datasize != 0) d->length = std::min<uint64_t>(d->length, h.datasize);
  d->secsize = h.secsize;
  d->heads = h.heads;
  d->sectors = h.sectors;
  d->name = "an Anex86 HDI image";
  return found::yes;
}

}  // namespace platform
