// Anex86 HDI hard-disk images: a header (anex86.h) with the disk's
// geometry, then the disk's sectors.
#include "platform/base/text.h"
#include "platform/images/anex86.h"
#include "platform/images/containers.h"

namespace platform {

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

}  // namespace platform
