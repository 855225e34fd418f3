#include "platform/machine.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace platform {

// ---- far heap ----

void farheap::reset(uint16_t base, uint32_t paras) {
  base_ = base;
  paras_ = paras;
  used_.clear();
}

uint16_t farheap::allocate(uint32_t size) {
  uint64_t paras = (uint64_t(size) + 15) / 16;
  if (paras == 0) paras = 1;
  uint32_t at = base_;
  const uint32_t end = uint32_t(base_) + paras_;
  for (const auto& [seg, len] : used_) {
    if (seg - at >= paras) break;
    at = seg + len;
  }
  if (end - at < paras) return 0;
  used_[uint16_t(at)] = uint32_t(paras);
  return uint16_t(at);
}

void farheap::release(uint16_t seg) { used_.erase(seg); }

uint32_t farheap::largest() const {
  uint32_t best = 0, at = base_;
  for (const auto& [seg, len] : used_) {
    if (seg - at > best) best = seg - at;
    at = seg + len;
  }
  if (uint32_t(base_) + paras_ - at > best) best = uint32_t(base_) + paras_ - at;
  return best * 16;
}

// ---- DOS tables ----
//
// List of Lists, fields we lay out (offsets from ES:BX):
//   -02h word   segment of the first memory control block
//   00h  dword  first DPB
//   10h  byte   block devices (DOS 2.x)
//   20h  byte   block devices (DOS 3.0 and later)
//
// DPB, the fields DOS itself keeps:
//   00h byte  drive (0 = A:)          01h byte  unit within its driver
//   02h word  bytes per sector        04h byte  sectors per cluster - 1
//   05h byte  cluster shift           06h word  reserved sectors
//   08h byte  FAT copies              09h word  root directory entries
//   0Bh word  first data sector       0Dh word  highest cluster number
//   DOS 2.x and 3.x                    DOS 4.0 and later
//   0Fh byte  sectors per FAT         0Fh word  sectors per FAT
//   10h word  first root sector       11h word  first root sector
//   12h dword driver header           13h dword driver header
//   16h byte  media byte              17h byte  media byte
//   17h byte  access flag             18h byte  access flag
//   18h dword next DPB                19h dword next DPB
//   1Ch word  free-search cluster     1Dh word  free-search cluster
//   1Eh word  free clusters           1Fh word  free clusters

namespace {
constexpr uint16_t kLolCountV2 = 0x10;
constexpr uint16_t kLolCount = 0x20;
}  // namespace

machine::machine(uint8_t major, uint8_t minor, uint32_t heapbytes, console* con)
    : mem_(static_cast<uint8_t*>(std::calloc(kMemorySize, 1))),
      con_(con),
      major_(major),
      minor_(minor) {
  if (!mem_) {
    std::fputs("volclone: no memory for the machine\n", stderr);
    std::abort();
  }
  if (heapbytes > kMaxHeapBytes) heapbytes = kMaxHeapBytes;
  heap_.reset(kHeapSeg, heapbytes / 16);
  buildtables();
}

void machine::map(uint8_t index, std::unique_ptr<drive> d) {
  if (index < drives_.size()) {
    drives_[index] = std::move(d);
    secsize_[index] = 0;
    written_[index] = false;
  }
}

void machine::buildtables() {
  install(this);
  const farptr lol = {kLolSeg, kLolOff};
  pokew({kLolSeg, uint16_t(kLolOff - 2)}, uint16_t(kHeapSeg - 1));
  const uint16_t link = major_ < 4 ? 0x18 : 0x19;
  farptr head = {0xFFFF, 0xFFFF};
  farptr prev = nullfar;
  uint8_t count = 0;
  for (size_t i = 0; i < drives_.size(); ++i) {
    if (!drives_[i]) continue;
    farptr dpb = dpbslot(uint8_t(i));
    for (uint16_t k = 0; k < kDpbSlot; ++k) pokeb({dpb.seg, uint16_t(dpb.off + k)}, 0);
    pokeb(dpb, uint8_t(i));
    pokeb({dpb.seg, uint16_t(dpb.off + 1)}, uint8_t(i));
    pokew({dpb.seg, uint16_t(dpb.off + link)}, 0xFFFF);
    pokew({dpb.seg, uint16_t(dpb.off + link + 2)}, 0xFFFF);
    if (prev.seg == 0 && prev.off == 0) {
      head = dpb;
    } else {
      pokew({prev.seg, uint16_t(prev.off + link)}, dpb.off);
      pokew({prev.seg, uint16_t(prev.off + link + 2)}, dpb.seg);
    }
    prev = dpb;
    count = uint8_t(i + 1);
  }
  pokew(lol, head.off);
  pokew({lol.seg, uint16_t(lol.off + 2)}, head.seg);
  pokeb({lol.seg, uint16_t(lol.off + (major_ == 2 ? kLolCountV2 : kLolCount))}, count);
}

void machine::diagfor(uint8_t index, const std::string& what) {
  std::string name = drives_[index] ? drives_[index]->name() : std::string("(unmapped)");
  con_->diag("volclone: drive " + std::string(1, char('A' + index)) + ": (" + name + "): " + what);
}

void machine::getdpb(regblock* r) {
  uint8_t dl = regl(r->dx);
  uint8_t index = dl == 0 ? 0 : uint8_t(dl - 1);
  drive* d = drv(index);
  setl(&r->ax, 0xFF);
  if (!d) return;
  // What the drive still holds of earlier writes goes out before it is
  // measured again; a failure there counts as a failed flush.
  settle(index);
  geometry g;
  std::string why;
  if (!d->measure(&g, &why)) {
    diagfor(index, why);
    return;
  }
  if (major_ < 4 && g.fatsec > 255) {
    char buf[120];
    std::snprintf(buf, sizeof buf, "%u sectors per FAT cannot be described under DOS %u.%02u",
                  unsigned(g.fatsec), unsigned(major_), unsigned(minor_));
    diagfor(index, buf);
    return;
  }
  secsize_[index] = g.secsize;
  farptr dpb = dpbslot(index);
  auto at = [&](uint16_t off) { return farptr{dpb.seg, uint16_t(dpb.off + off)}; };
  uint8_t shift = 0;
  while (shift < 8 && (1u << shift) < g.clusec) ++shift;
  pokew(at(0x02), g.secsize);
  pokeb(at(0x04), uint8_t(g.clusec - 1));
  pokeb(at(0x05), shift);
  pokew(at(0x06), g.ressec);
  pokeb(at(0x08), g.fatnum);
  pokew(at(0x09), g.rootents);
  pokew(at(0x0B), g.firstdata);
  pokew(at(0x0D), g.maxclu);
  if (major_ < 4) {
    pokeb(at(0x0F), uint8_t(g.fatsec));
    pokew(at(0x10), g.rootsec);
    pokeb(at(0x16), g.media);
    pokeb(at(0x17), 0);
    pokew(at(0x1C), 0);
    pokew(at(0x1E), 0xFFFF);
  } else {
    pokew(at(0x0F), g.fatsec);
    pokew(at(0x11), g.rootsec);
    pokeb(at(0x17), g.media);
    pokeb(at(0x18), 0);
    pokew(at(0x1D), 0);
    pokew(at(0x1F), 0xFFFF);
  }
  r->ds = dpb.seg;
  r->bx = dpb.off;
  setl(&r->ax, 0);
}

void machine::absolute(bool write, regblock* r) {
  uint8_t index = regl(r->ax);
  uint16_t count = r->cx;
  uint16_t first = r->dx;
  farptr buf = {r->ds, r->bx};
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
  const uint32_t bytes = uint32_t(count) * secsize_[index];
  const uint32_t lin = farlinear(buf);
  if (uint32_t(buf.off) + bytes > 0x10000 || lin + bytes > kMemorySize) {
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
            (write ? d->write(first, count, secsize_[index], mem_.get() + lin, &why)
                   : d->read(first, count, secsize_[index], mem_.get() + lin, &why));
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
    written_[i] = false;
    std::string why;
    if (!drives_[i]->flush(&why)) {
      diagfor(uint8_t(i), "flush to the medium failed: " + why);
      flushfailed_ = true;
    }
  }
}

void machine::settle() {
  for (size_t i = 0; i < drives_.size(); ++i) settle(uint8_t(i));
}

void machine::settle(uint8_t index) {
  std::string why;
  if (drives_[index] && !drives_[index]->settle(&why)) {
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
          settle();
          con_->flushkeys();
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
          diskreset();
          return;
        case 0x30:  // GET DOS VERSION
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
  settle();
  con_->finish();
  int st = exitstatus(status);
  if (exit_) exit_(st);
  std::exit(st);
}

// ---- the installed machine ----

namespace {
machine* installed = nullptr;
}

uint8_t* installedmemory = nullptr;

void install(machine* m) {
  installed = m;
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
