// The machine's dispatcher: INT 21h, 25h and 26h, each function one named
// handler; the drives' measurement, transfers, held writes and flushes as
// the services reach them; and the process exit.
#include "platform/dos/machine.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/base/breaks.h"
#include "platform/base/text.h"
#include "platform/dos/dosrecords.h"

namespace platform {

machine::machine(uint8_t major, uint8_t minor, uint32_t heapbytes, console* con)
    : mem_(static_cast<uint8_t*>(std::calloc(kMemorySize, 1))),
      con_(con),
      major_(major),
      minor_(minor) {
  if (!mem_) {
    // Nothing has been read or written yet: the program does not start.
    std::fputs("volclone: no memory for the machine's 1 MB of memory\n", stderr);
    std::_Exit(1);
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
  uint32_t mapped = 0;
  for (size_t i = 0; i < drives_.size(); ++i)
    if (drives_[i]) mapped |= uint32_t(1) << i;
  platform::buildtables(major_, mapped);
}

void machine::diagfor(uint8_t index, const std::string& what) {
  std::string name = drives_[index] ? drives_[index]->name() : std::string("(unmapped)");
  con_->diag("volclone: drive " + std::string(1, char('A' + index)) + ": (" + quoted(name) +
             "): " + what);
}

void machine::getdpb(regblock* r) {
  uint8_t dl = regl(r->dx);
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
  if (major_ < 4 && g.fatsec > 255) {
    char buf[120];
    std::snprintf(buf, sizeof buf, "%u sectors per FAT cannot be described under DOS %u.%02u",
                  unsigned(g.fatsec), unsigned(major_), unsigned(minor_));
    diagfor(index, buf);
    return;
  }
  secsize_[index] = g.secsize;
  extended_[index] = g.extended;
  reach& at = reach_[index];
  at.secsize.store(g.secsize, std::memory_order_relaxed);
  at.clusec.store(g.clusec, std::memory_order_relaxed);
  at.ressec.store(g.ressec, std::memory_order_relaxed);
  at.rootsec.store(g.rootsec, std::memory_order_relaxed);
  at.firstdata.store(g.firstdata, std::memory_order_relaxed);
  writedpb(index, major_, g);
  const farptr dpb = dpbslot(index);
  r->ds = dpb.seg;
  r->bx = dpb.off;
  setl(&r->ax, 0);
}

void machine::absolute(bool write, regblock* r) {
  const uint8_t index = regl(r->ax);
  uint16_t count = r->cx;
  uint32_t first = r->dx;
  farptr buf = {r->ds, r->bx};
  if (count == kPacketForm && major_ >= 4) {
    // The extended form: the transfer is described by the packet at DS:BX.
    const farptr packet = buf;
    auto at = [&](uint16_t off) { return farptr{packet.seg, uint16_t(packet.off + off)}; };
    first = peekw(at(kPacketFirst)) | uint32_t(peekw(at(kPacketFirst + 2))) << 16;
    count = peekw(at(kPacketCount));
    buf = farptr{peekw(at(kPacketBuffer + 2)), peekw(at(kPacketBuffer))};
  }
  r->cflag = 1;
  drive* d = drv(index);
  if (!d) {
    r->ax = 0x8002;  // drive not ready
    return;
  }
  if (secsize_[index] == 0 && !firstmeasure(index, r)) return;
  const uint16_t secsize = secsize_[index];
  const uint32_t bytes = uint32_t(count) * secsize;
  uint8_t* mem = farspan(buf, bytes);
  if (!mem) return pastsegment(write, index, buf, bytes, r);
  std::string why;
  if (count != 0) {
    // The mark goes on before the first write that is not of the boot
    // sector alone: after the program's own boot sector and its read-back.
    if (write && (first != 0 || count > 1) && !marks_[index].tried &&
        !firstwrite(index, first, count, r, &why))
      return;
    const bool ok = write ? d->write(first, count, secsize, mem, &why)
                          : d->read(first, count, secsize, mem, &why);
    if (write) {
      written_[index] = true;
      if (ok) {
        if (first == 0 && secsize >= bpb::kSector) extended_[index] = bpb::extended(mem);
        if (first == 0) marks_[index].ownboot = true;
        reach_[index].written.store(true, std::memory_order_relaxed);
        reach_[index].lastwrite.store(uint32_t(first) + count, std::memory_order_relaxed);
      }
    }
    if (!ok) return transferfailed(write, index, first, count, why, r);
  }
  r->cflag = 0;
  r->ax = 0;
}

bool machine::firstmeasure(uint8_t index, regblock* r) {
  geometry g;
  std::string why;
  if (!drives_[index]->measure(&g, &why)) {
    diagfor(index, why);
    r->ax = 0x8002;
    return false;
  }
  secsize_[index] = g.secsize;
  extended_[index] = g.extended;
  return true;
}

// A write that would fail at once fails before the mark, as it would have.
bool machine::firstwrite(uint8_t index, uint32_t first, uint16_t count, regblock* r,
                         std::string* why) {
  written_[index] = true;
  if (!drives_[index]->check(first, count, secsize_[index], why)) {
    transferfailed(true, index, first, count, *why, r);
    return false;
  }
  if (markdirty(index)) return true;
  failed();
  r->ax = 0x000A;  // write fault
  return false;
}

void machine::transferfailed(bool write, uint8_t index, uint32_t first, uint16_t count,
                             const std::string& why, regblock* r) {
  failed();
  if (!why.empty()) {
    char at[96];
    std::snprintf(at, sizeof at, "%s of %u sector%s at sector %u: ", write ? "write" : "read",
                  unsigned(count), count == 1 ? "" : "s", unsigned(first));
    diagfor(index, at + why);
  }
  r->ax = write ? 0x000A : 0x000B;  // write fault, read fault
}

void machine::pastsegment(bool write, uint8_t index, farptr buf, uint32_t bytes, regblock* r) {
  char msg[160];
  std::snprintf(msg, sizeof msg, "%s of %u bytes at %04X:%04X runs past its segment",
                write ? "write" : "read", unsigned(bytes), unsigned(buf.seg), unsigned(buf.off));
  diagfor(index, msg);
  r->ax = 0x0008;  // sector not found
}

void machine::diskreset() {
  ++diskresets_;
  passended();
  for (size_t i = 0; i < drives_.size(); ++i) {
    if (!written_[i] || !drives_[i]) continue;
    written_[i] = false;
    std::string why;
    if (!drives_[i]->flush(&why)) {
      diagfor(uint8_t(i), "flush to the medium failed: " + why);
      flushfailed_ = true;
      failed();
    }
  }
}

void machine::writeheld() {
  for (size_t i = 0; i < drives_.size(); ++i) writeheld(uint8_t(i));
  checksources();
}

void machine::checksources() {
  for (size_t i = 0; i < drives_.size(); ++i) {
    // A drive that was only read has been read to its end by now: one
    // whose medium moved under the reads may not match what was made of it.
    std::string why;
    if (drives_[i] && !drives_[i]->unchanged(&why)) {
      diagfor(uint8_t(i), why);
      flushfailed_ = true;
      failed();
    }
  }
}

void machine::writeheld(uint8_t index) {
  std::string why;
  if (drives_[index] && !drives_[index]->writeheld(&why)) {
    diagfor(index, "writing out to the medium failed: " + why);
    flushfailed_ = true;
    failed();
  }
}

void machine::interrupt(uint8_t intno, regblock* r) {
  // A program that asks for the keyboard or the disk reset has ended its
  // pass, whatever it printed on the way there: a break that arrived after
  // the pass's last transfer is not a break in the pass.
  if (intno == 0x21 && (regh(r->ax) == 0x0C || regh(r->ax) == 0x0D)) passended();
  checkbreak();
  r->cflag = 0;
  if (intno == 0x25 || intno == 0x26 || (intno == 0x21 && regh(r->ax) == 0x32)) passactivity();
  switch (intno) {
    case 0x21:
      switch (regh(r->ax)) {
        case 0x0C:  // FLUSH BUFFER, READ KEYBOARD
          beforeinput();
          con_->flushkeys();
          if (regl(r->ax) == 0x08) {
            int k = con_->waitkey();
            checkbreak();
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

int machine::exitstatus(int status) const {
  if (status != 0) return status;
  if (flushfailed_) return kStatusFlushFailed;
  return con_->outfailure().empty() ? 0 : kStatusOutputLost;
}

void machine::exit(int status) {
  checkbreak();
  writeheld();
  con_->finish();
  const std::string lost = con_->outfailure();
  if (!lost.empty()) con_->diag("volclone: " + lost);
  int st = exitstatus(status);
  if (exit_) exit_(st);
  std::exit(st);
}

// ---- breaks ----

// A pass that ended well takes back its marks, once what it read has been
// judged too: a source that moved under the reads fails it.
void machine::passended() {
  bool marked = false;
  for (const dirtymark& k : marks_) marked |= k.set;
  if (marked) checksources();
  for (size_t i = 0; i < drives_.size(); ++i) {
    std::string why;
    if (!passfailed_ && drives_[i] && !cleardirty(drives_[i].get(), &marks_[i], &why)) {
      diagfor(uint8_t(i), why);
      flushfailed_ = true;
    }
  }
  marks_.fill({});
  passfailed_ = false;
  inpass_.store(false, std::memory_order_relaxed);
  for (reach& at : reach_) at.written.store(false, std::memory_order_relaxed);
}

bool machine::markdirty(uint8_t index) {
  std::string why;
  if (setdirty(drives_[index].get(), secsize_[index], extended_[index], &marks_[index], &why))
    return true;
  diagfor(index, why);
  return false;
}

void machine::checkbreak() {
  if (const int sig = breaksignal()) interrupted(sig);
}

namespace {

// Where a break left a drive: the area its last written sector lies in, and
// the last data cluster that it holds whole.
std::string lastreached(const geometry& g, uint32_t end) {
  const uint32_t last = end - 1;
  if (g.secsize == 0 || g.clusec == 0) return fmt("it was last written at sector %llu", last);
  const char* area = last == 0               ? "boot sector"
                     : last < g.ressec       ? "reserved sectors"
                     : last < g.rootsec      ? "FAT"
                     : last < g.firstdata    ? "root directory"
                                             : "data clusters";
  std::string s = std::string("it was last written in its ") + area + fmt(" (sector %llu)", last);
  if (end < uint32_t(g.firstdata) + g.clusec) return s + ", and no data cluster has reached it";
  return s + fmt(", and the last cluster that reached it is %llu",
                 (end - g.firstdata) / g.clusec + 1);
}

}  // namespace

std::string machine::interruption(int sig) const {
  std::string line = std::string("volclone: interrupted by ") + signame(sig);
  if (!inpass_.load(std::memory_order_relaxed)) return line + "; no pass was running";
  std::string drives;
  for (size_t i = 0; i < drives_.size(); ++i) {
    const reach& at = reach_[i];
    if (!at.written.load(std::memory_order_relaxed) || !drives_[i]) continue;
    geometry g;
    g.secsize = at.secsize.load(std::memory_order_relaxed);
    g.clusec = at.clusec.load(std::memory_order_relaxed);
    g.ressec = at.ressec.load(std::memory_order_relaxed);
    g.rootsec = at.rootsec.load(std::memory_order_relaxed);
    g.firstdata = at.firstdata.load(std::memory_order_relaxed);
    drives += std::string(drives.empty() ? ", and " : "; ") + "drive " +
              std::string(1, char('A' + i)) + ": (" + quoted(drives_[i]->name()) +
              ") is incomplete: " + lastreached(g, at.lastwrite.load(std::memory_order_relaxed));
  }
  if (drives.empty()) return line + "; the pass did not end, and it had written nothing";
  return line + "; the pass did not end" + drives;
}

void machine::interrupted(int sig) {
  const std::string line = interruption(sig);
  // The display first, so that the lines after it stand below it.
  con_->onbreak();
  marks_.fill({});  // what the pass wrote stays marked as unfinished
  writeheld();
  diskreset();
  // A second break that came while a flush did not return writes the line
  // itself and ends the process: this thread then goes no further.
  takebreak();
  con_->finish();
  con_->diag(line);
  const std::string lost = con_->outfailure();
  if (!lost.empty()) con_->diag("volclone: " + lost);
  if (exit_) exit_(128 + sig);
  std::exit(128 + sig);
}

// ---- the installed machine ----

machine* installedmachine = nullptr;

namespace {
std::atomic<const machine*> breaking{nullptr};  // the machine a second break reports on

std::string secondbreak(int sig) {
  const machine* m = breaking.load();
  return m ? m->interruption(sig) : std::string("volclone: interrupted by ") + signame(sig);
}
}  // namespace

void install(machine* m) {
  installedmachine = m;
  installedmemory = m ? m->memory() : nullptr;
  breaking.store(m);
  setbreakline(secondbreak);
}

void noinstalledmachine() {
  std::fputs("volclone: no machine installed\n", stderr);
  std::abort();
}

}  // namespace platform
