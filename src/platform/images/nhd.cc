// T98-Next NHD hard-disk images: a header (nhd.h) with the disk's geometry,
// then the disk's sectors.
#include "platform/images/nhd.h"

#include <cstring>

#include "platform/base/byteorder.h"
#include "platform/base/text.h"

namespace platform {

namespace nhd {

bool signature(const uint8_t* s, size_t n) {
  return n >= sizeof kSignature && std::memcmp(s, kSignature, sizeof kSignature) == 0;
}

bool decode(const uint8_t* s, size_t n, header* h) {
  *h = header();
  if (n < kFixed || !signature(s, n)) return false;
  h->hsize = ld32(s + kHeaderSize);
  h->cylinders = ld32(s + kCylinders);
  h->heads = ld16(s + kHeads);
  h->sectors = ld16(s + kSectors);
  h->secsize = ld16(s + kSecSize);
  return true;
}

}  // namespace nhd

found nhddisk(const medium& m, const uint8_t* head, size_t got, disk* d, std::string* why) {
  nhd::header h;
  if (!nhd::signature(head, got)) return found::no;
  if (!nhd::decode(head, got, &h)) {
    *why = "an NHD image too short for its header (" + num(m.size) + " bytes)";
    return found::refused;
  }
  if (h.hsize < nhd::kFixed || h.hsize >= m.size) {
    *why = "an NHD image whose header size (" + num(h.hsize) +
           " bytes) is not inside the file (" + num(m.size) + " bytes)";
    return found::refused;
  }
  if (h.secsize < 128 || h.secsize > 8192 || (h.secsize & (h.secsize - 1)) != 0) {
    *why = "an NHD image whose sector size (" + num(h.secsize) +
           " bytes) is not a power of two from 128 to 8192";
    return found::refused;
  }
  const uint64_t bytes = uint64_t(h.cylinders) * h.heads * h.sectors * h.secsize;
  *d = imagedisk(m, h.hsize, bytes, h.secsize, h.heads, h.sectors, "an NHD image");
  return found::yes;
}

imagebytes nhdimage(const imagebytes& disk, const trackshape& t) {
  std::vector<uint8_t> h(nhd::kWritten, 0);
  std::memcpy(&h[0], nhd::kSignature, sizeof nhd::kSignature);
  st32(&h[nhd::kHeaderSize], nhd::kWritten);
  st32(&h[nhd::kCylinders], t.cylinders);
  st16(&h[nhd::kHeads], t.heads);
  st16(&h[nhd::kSectors], t.sectors);
  st16(&h[nhd::kSecSize], t.secsize);
  imagebytes out;
  out.put(0, std::move(h));
  out.put(nhd::kWritten, disk);
  return out;
}

}  // namespace platform
