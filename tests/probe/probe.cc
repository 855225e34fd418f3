// A small program on our DOS for the platform's end-to-end tests. It starts
// as volclone starts (host options, machine, DOS version), then makes the DOS
// calls that its arguments name, in order, and prints what came back:
//   version                    INT 21h AH=30h, and the bytes taken at start-up
//   dpb L                      INT 21h AH=32h for drive L: AL and the DPB fields
//   read L FIRST COUNT         INT 25h: carry, and an FNV-1a hash of the bytes
//   readall L                  every sector of the volume, 32 sectors at a time
//   write L FIRST COUNT BYTE   INT 26h of COUNT sectors filled with BYTE (hex)
//   reset                      INT 21h AH=0Dh
//   key                        INT 21h AX=0C08h: the key, or the end of input
//   line                       a line of input, as hex
//   say HEX                    those bytes to standard output
// The process ends with status 0 (5 after a failed flush), or 2 for a
// command it does not know.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/dos/dos.h"
#include "platform/dos/dosrecords.h"
#include "platform/host/startup.h"

namespace {

uint8_t driveof(const char* s) { return uint8_t((s[0] & ~0x20) - 'A'); }

uint16_t w(farptr p, uint16_t off) { return peekw({p.seg, uint16_t(p.off + off)}); }
uint8_t b(farptr p, uint16_t off) { return peekb({p.seg, uint16_t(p.off + off)}); }

// INT 21h AH=32h; the DPB's address, or nullfar.
farptr getdpb(uint8_t drive) {
  regblock r{};
  r.ax = 0x3200;
  r.dx = uint16_t(drive + 1);
  intdos(0x21, &r);
  return regl(r.ax) == 0 ? farptr{r.ds, r.bx} : nullfar;
}

void dpb(uint8_t drive) {
  farptr p = getdpb(drive);
  if (p.seg == 0 && p.off == 0) {
    conprintf("dpb %c: failed\n", 'A' + drive);
    return;
  }
  const dpbtail t = dpbtailfor(osmajor);
  conprintf("dpb %c: drive=%u secsize=%u clumask=%u shift=%u ressec=%u fats=%u rootents=%u "
            "firstdata=%u maxclu=%u fatsec=%u rootsec=%u media=%02X\n",
            'A' + drive, b(p, kDpbDrive), w(p, kDpbSecsize), b(p, kDpbClumask),
            b(p, kDpbClushift), w(p, kDpbRessec), b(p, kDpbFatnum), w(p, kDpbDirnum),
            w(p, kDpbFirstdata), w(p, kDpbMaxclu),
            dpbfatword(osmajor) ? w(p, kDpbFatsec) : b(p, kDpbFatsec), w(p, t.rootsec),
            b(p, t.media));
}

uint32_t fnv(uint32_t h, farptr p, uint32_t n) {
  for (uint32_t i = 0; i < n; ++i) h = (h ^ peekb(farnormal(farlinear(p) + i))) * 16777619u;
  return h;
}

// INT 25h or 26h; 0 or the AX of a failure.
int absolute(bool write, uint8_t drive, uint16_t first, uint16_t count, farptr buf,
             uint16_t* ax) {
  regblock r{};
  r.ax = drive;
  r.cx = count;
  r.dx = first;
  r.ds = buf.seg;
  r.bx = buf.off;
  intdos(write ? 0x26 : 0x25, &r);
  *ax = r.ax;
  return r.cflag ? -1 : 0;
}

void transfer(bool write, uint8_t drive, uint16_t first, uint16_t count, int fill) {
  farptr p = getdpb(drive);
  uint16_t secsize = p.seg || p.off ? w(p, 2) : 512;
  farptr buf = farmalloc(uint32_t(count) * secsize);
  if (write) farsetmem(buf, uint16_t(count * secsize), uint8_t(fill));
  uint16_t ax;
  int rc = absolute(write, drive, first, count, buf, &ax);
  const char* op = write ? "write" : "read";
  if (rc != 0)
    conprintf("%s %c: %u %u failed ax=%04X\n", op, 'A' + drive, first, count, ax);
  else if (write)
    conprintf("write %c: %u %u ok\n", 'A' + drive, first, count);
  else
    conprintf("read %c: %u %u ok hash=%08X\n", 'A' + drive, first, count,
              fnv(2166136261u, buf, uint32_t(count) * secsize));
  farfree(buf);
}

void readall(uint8_t drive) {
  farptr p = getdpb(drive);
  if (p.seg == 0 && p.off == 0) {
    conprintf("readall %c: failed dpb\n", 'A' + drive);
    return;
  }
  const uint16_t secsize = w(p, 2);
  const uint32_t spc = uint32_t(b(p, 4)) + 1;
  const uint32_t total = w(p, 0x0B) + (uint32_t(w(p, 0x0D)) - 1) * spc;
  const uint16_t chunk = uint16_t(32768 / secsize);
  farptr buf = farmalloc(32768);
  uint32_t h = 2166136261u;
  for (uint32_t s = 0; s < total; s += chunk) {
    uint16_t n = uint16_t(total - s < chunk ? total - s : chunk);
    uint16_t ax;
    if (absolute(false, drive, uint16_t(s), n, buf, &ax) != 0) {
      conprintf("readall %c: failed at %u ax=%04X\n", 'A' + drive, unsigned(s), ax);
      return;
    }
    h = fnv(h, buf, uint32_t(n) * secsize);
  }
  conprintf("readall %c: %u sectors hash=%08X\n", 'A' + drive, unsigned(total), h);
  farfree(buf);
}

[[noreturn]] void probe(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    std::string c = argv[i];
    auto arg = [&](int k) { return i + k < argc ? argv[i + k] : (char*)"0"; };
    if (c == "version") {
      regblock r{};
      r.ax = 0x3000;
      intdos(0x21, &r);
      conprintf("version %u.%02u osmajor=%u osminor=%u\n", regl(r.ax), regh(r.ax), osmajor,
                osminor);
    } else if (c == "dpb") {
      dpb(driveof(arg(1)));
      i += 1;
    } else if (c == "read" || c == "write") {
      bool wr = c == "write";
      transfer(wr, driveof(arg(1)), uint16_t(std::atoi(arg(2))), uint16_t(std::atoi(arg(3))),
               wr ? int(std::strtol(arg(4), nullptr, 16)) : 0);
      i += wr ? 4 : 3;
    } else if (c == "readall") {
      readall(driveof(arg(1)));
      i += 1;
    } else if (c == "reset") {
      regblock r{};
      r.ax = 0x0D00;
      intdos(0x21, &r);
      conprintf("reset\n");
    } else if (c == "key") {
      conprintf("waiting pid=%d\n", int(getpid()));
      regblock r{};
      r.ax = 0x0C08;
      intdos(0x21, &r);
      if (r.cflag)
        conprintf("key end\n");
      else
        conprintf("key %02X\n", regl(r.ax));
    } else if (c == "line") {
      char line[512];
      if (congets(line, sizeof line) != 0) {
        conprintf("line end\n");
      } else {
        conprintf("line ");
        for (char* q = line; *q; ++q) conprintf("%02X", uint8_t(*q));
        conprintf("\n");
      }
    } else if (c == "say") {
      const char* h = arg(1);
      for (size_t k = 0; h[k] && h[k + 1]; k += 2) {
        char two[3] = {h[k], h[k + 1], 0};
        conputc(char(std::strtol(two, nullptr, 16)));
      }
      i += 1;
    } else {
      coneprintf("probe: unknown command %s\n", c.c_str());
      dosexit(2);
    }
  }
  dosexit(0);
}

}  // namespace

int main(int argc, char** argv) { return platform::hostmain(argc, argv, probe); }
