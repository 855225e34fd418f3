// The machine's dispatcher: INT 21h, 25h and 26h, each function one named
// handler; the drives' measurement, transfers, held writes and flushes as
// the services reach them; and the process exit.
#include "platform/machine.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace platform {

machine::machine(uint8_t major, uint8_t minor, uint32_t heapbytes, console* con)
    : mem_(static_cast<uint8_t*>(std::calloc(kMemorySize, 1))),
      con_(con),
      major_(major),
      minor_(minor) {
  if (!mem_) {
    std::fputs("volclone: no memory for the machine\n", stderr);
    std::abort();
  }
  // The heap is sized in paragraphs of 16 bytes: 65536 bytes make 4096, and a remainder under 16
  // is dropped.
  if (heapbytes > kMaxHeapBytes) heapbytes = kMaxHeapBytes;
  heap_.reset(kHeapSeg, heapbytes / 16);
  // No drive is mapped yet, so this lays out tables for none; it has to be called again after the
  // map calls. It needs mem_, which install publishes.
  buildtables();
}

void machine::map(uint8_t index, std::unique_ptr<drive> d) {
  if (index < drives_.size()) {
    drives_[index] = std::move(d);
    // A size of 0 makes absolute measure the new drive before its first transfer, instead of using
    // the size of the one it replaces.
    secsize_[index] = 0;
    written_[index] = false;
  }
}

void machine::buildtables() {
  // Each call also makes this the machine that current returns.
  install(this);
  uint32_t mapped = 0;
  for (size_t i = 0; i < drives_.size(); ++i)
    if (drives_[i]) mapped |= uint32_t(1) << i;
  platform::buildtables(major_, mapped);
}

// Indexes drives_ unchecked, so index must be below 26.
void machine::diagfor(uint8_t index, const std::string& what) {
  std::string name = drives_[index] ? drives_[index]->name() : std::string("(unmapped)");
  con_->diag("volclone: drive " + std::string(1, char('A' + index)) + ": (" + name + "): " + what);
}

void machine::getdpb(regblock* r) {
  uint8_t dl = regl(r->dx);
  // DL 0, the default drive, is taken as A:, so 0 and 1 both give index 0. An index past the last
  // drive gets a null from drv and leaves AL at FFh.
  uint8_t index = dl == 0 ? 0 : uint8_t(dl - 1);
  drive* d = drv(index);
  setl(&r->ax, 0xFF);
  if (!d) return;
  // What the drive still holds of earlier writes goes out before it is
  // measured again; a failure there counts as a failed flush.
  writeheld(index);
  geometry g;
  std::string why;
  if (!d->measure(&g, &why)) {
    diagfor(index, why);
    return;
  }
  // The DPB's count of sectors per FAT is one byte before DOS 4; 300 would be stored as 44.
  if (major_ < 4 && g.fatsec > 255) {
    char buf[120];
    std::snprintf(buf, sizeof buf, "%u sectors per FAT cannot be described under DOS %u.%02u",
                  unsigned(g.fatsec), unsigned(major_), unsigned(minor_));
    diagfor(index, buf);
    return;
  }
  secsize_[index] = g.secsize;
  writedpb(index, major_, g);
  const farptr dpb = dpbslot(index);
  r->ds = dpb.seg;
  r->bx = dpb.off;
  setl(&r->ax, 0);
}

void machine::absolute(bool write, regblock* r) {
  // AL counts from 0 for A:, unlike DL in getdpb.
  uint8_t index = regl(r->ax);
  uint16_t count = r->cx;
  uint16_t first = r->dx;
  farptr buf = {r->ds, r->bx};
  // Set first, so that each early return below reports failure; success clears it at the end.
  r->cflag = 1;
  drive* d = drv(index);
  if (!d) {
    r->ax = 0x8002;  // drive not ready
    return;
  }
  if (secsize_[index] == 0) {
    geometry g;
    std::string why;
    if (!d->measure(&g, &why)) {
      diagfor(index, why);
      r->ax = 0x8002;
      return;
    }
    secsize_[index] = g.secsize;
  }
  // Cannot overflow: 65535 times 65535 still fits in 32 bits.
  const uint32_t bytes = uint32_t(count) * secsize_[index];
  uint8_t* mem = farspan(buf, bytes);
  if (!mem) {
    char msg[160];
    std::snprintf(msg, sizeof msg, "%s of %u bytes at %04X:%04X runs past its segment",
                  write ? "write" : "read", unsigned(bytes), unsigned(buf.seg),
                  unsigned(buf.off));
    diagfor(index, msg);
    r->ax = 0x0008;  // sector not found
    return;
  }
  std::string why;
  bool ok = count == 0 ||
            (write ? d->write(first, count, secsize_[index], mem, &why)
                   : d->read(first, count, secsize_[index], mem, &why));
  // Set even when the write failed, since part of it may have reached the drive and the next disk
  // reset should flush that.
  if (write && count != 0) written_[index] = true;
  if (!ok) {
    if (!why.empty()) {
      char at[96];
      std::snprintf(at, sizeof at, "%s of %u sector%s at sector %u: ", write ? "write" : "read",
                    unsigned(count), count == 1 ? "" : "s", unsigned(first));
      diagfor(index, at + why);
    }
    r->ax = write ? 0x000A : 0x000B;  // write fault, read fault
    return;
  }
  r->cflag = 0;
  r->ax = 0;
}

void machine::diskreset() {
  ++diskresets_;
  for (size_t i = 0; i < drives_.size(); ++i) {
    if (!written_[i] || !drives_[i]) continue;
    // Cleared before the flush, so a failed one is not repeated by the next reset unless the drive
    // is written again. The failure itself lasts: flushfailed_ is not cleared, and it turns exit
    // status 0 into 5.
    written_[i] = false;
    std::string why;
    if (!drives_[i]->flush(&why)) {
      diagfor(uint8_t(i), "flush to the medium failed: " + why);
      flushfailed_ = true;
    }
  }
}

void machine::writeheld() {
  for (size_t i = 0; i < drives_.size(); ++i) writeheld(uint8_t(i));
}

// Leaves written_ set, because writing out is not a flush: the next disk reset still has to flush
// the drive.
void machine::writeheld(uint8_t index) {
  std::string why;
  if (drives_[index] && !drives_[index]->writeheld(&why)) {
    diagfor(index, "writing out to the medium failed: " + why);
    flushfailed_ = true;
  }
}

void machine::interrupt(uint8_t intno, regblock* r) {
  r->cflag = 0;
  switch (intno) {
    case 0x21:
      switch (regh(r->ax)) {
        case 0x0C:  // FLUSH BUFFER, READ KEYBOARD
          beforeinput();
          con_->flushkeys();
          // Only AL=08h goes on to read a key; other values just empty the keyboard buffer. A
          // negative key means none could be read and returns carry with AL 0.
          if (regl(r->ax) == 0x08) {
            int k = con_->waitkey();
            if (k < 0) {
              r->cflag = 1;
              setl(&r->ax, 0);
            } else {
              setl(&r->ax, uint8_t(k));
            }
          }
          return;
        case 0x0D:  // DISK RESET
          con_->show();
          diskreset();
          return;
        case 0x30:  // GET DOS VERSION
          // Major in AL, minor in AH: DOS 3.30 gives 1E03h.
          r->ax = uint16_t(major_ | (minor_ << 8));
          r->bx = 0;
          r->cx = 0;
          return;
        case 0x32:  // GET DPB
          getdpb(r);
          return;
        case 0x52:  // GET LIST OF LISTS
          r->es = kLolSeg;
          r->bx = kLolOff;
          return;
        default:
          r->ax = 0x0001;  // invalid function
          r->cflag = 1;
          return;
      }
    case 0x25:  // ABSOLUTE DISK READ
      absolute(false, r);
      return;
    case 0x26:  // ABSOLUTE DISK WRITE
      absolute(true, r);
      return;
    default:
      r->cflag = 1;
      return;
  }
}

void machine::exit(int status) {
  // Has to come before exitstatus, which counts a failure here. It cannot be left to the drives'
  // destructors, as std::exit does not destroy automatic objects.
  writeheld();
  con_->finish();
  int st = exitstatus(status);
  // A hook that returns does not keep the process alive.
  if (exit_) exit_(st);
  std::exit(st);
}

// ---- the installed machine ----

namespace {
// Not owned: whoever destroys the machine must install another or null first.
machine* installed = nullptr;
}

void install(machine* m) {
  installed = m;
  // Kept in step with installed, so a null m clears both.
  installedmemory = m ? m->memory() : nullptr;
}

machine& current() {
  if (!installed) {
    std::fputs("volclone: no machine installed\n", stderr);
    std::abort();
  }
  return *installed;
}

}  // namespace platform
