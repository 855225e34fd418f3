#include "platform/images/anex86.h"

#include "platform/base/byteorder.h"

namespace platform::anex86 {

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
  return h.secsize >= 128 && h.secsize <= 8192 && (h.secsize & (h.secsize - 1)) == 0;
}

}  // namespace platform::anex86
