/*
 * Moves runs of sectors between a drive and far memory through DOS's absolute disk interrupts.
 * readsectors and writesectors check the sector size, then inpieces calls absread or abswrite once
 * per piece, and both end in absolute, which loads the registers. Whether packetbuf is null is
 * tested afresh on each call and picks the request form.
 */
#include "farmem/sectors.h"

#include "farmem/farmem.h"

farptr packetbuf;

namespace {

farptr packetat(uint16_t off) { return hugeadd(packetbuf, off); }

int16_t absolute(uint8_t intno, int drive, uint16_t count, uint32_t first, farptr buf) {
  regblock r{};
  setl(&r.ax, uint8_t(drive));
  if (farisnull(packetbuf)) {
    r.cx = count;
    r.dx = uint16_t(first);
    r.ds = buf.seg;
    r.bx = buf.off;
  } else {
    pokew(packetat(kPacketFirst), uint16_t(first));
    pokew(packetat(kPacketFirst + 2), uint16_t(first >> 16));
    pokew(packetat(kPacketCount), count);
    pokew(packetat(kPacketBuffer), buf.off);
    pokew(packetat(kPacketBuffer + 2), buf.seg);
    r.cx = kPacketForm;
    r.ds = packetbuf.seg;
    r.bx = packetbuf.off;
  }
  intdos(intno, &r);
  // Only the carry flag is looked at, so DOS's error code in AX is dropped.
  return r.cflag ? -1 : 0;
}

using transfer = int16_t (*)(int, uint16_t, uint32_t, farptr);

// Moves a run in pieces of whole sectors of at most 32768 bytes, each at a
// normalised address so that it stays within one segment.
int16_t inpieces(transfer move, int drive, uint16_t count, uint32_t first, farptr buf,
                 uint16_t secsize) {
  // With 3000-byte sectors a piece holds 10 sectors, 30000 bytes, so a count of 25 goes as 10, 10
  // and 5.
  const uint16_t perpiece = uint16_t(32768u / secsize);
  const uint32_t piecebytes = uint32_t(perpiece) * secsize;
  const uint16_t whole = uint16_t(count / perpiece);
  const uint16_t rest = uint16_t(count % perpiece);
  for (uint16_t i = 0; i < whole; ++i) {
    // A normalised offset is at most 15, so even a full 32768-byte piece ends well before FFFFh.
    farptr at = hugeadd(buf, int32_t(uint32_t(i) * piecebytes));
    if (move(drive, perpiece, first + uint32_t(i) * perpiece, at) != 0) return -1;
  }
  // Also ends a count of 0 without calling DOS.
  if (rest == 0) return 0;
  farptr at = hugeadd(buf, int32_t(uint32_t(whole) * piecebytes));
  return move(drive, rest, first + uint32_t(whole) * perpiece, at);
}

}  // namespace

int16_t absread(int drive, uint16_t count, uint32_t first, farptr buf) {
  return absolute(0x25, drive, count, first, buf);
}

int16_t abswrite(int drive, uint16_t count, uint32_t first, farptr buf) {
  return absolute(0x26, drive, count, first, buf);
}

int16_t readsectors(int drive, uint16_t count, uint32_t first, farptr buf, uint16_t secsize) {
  // Either size would lead inpieces to divide by zero: 0 directly, above 32768 through a perpiece
  // of 0.
  if (secsize == 0 || secsize > 32768) return -1;
  return inpieces(absread, drive, count, first, buf, secsize);
}

int16_t writesectors(int drive, uint16_t count, uint32_t first, farptr buf, uint16_t secsize) {
  if (secsize == 0 || secsize > 32768) return -1;
  return inpieces(abswrite, drive, count, first, buf, secsize);
}
