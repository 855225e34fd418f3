// The services of our DOS as the program sees them: far memory, the interrupt
// interface, the far heap, the console and the process exit. This header and
// dosrecords.h (the layouts of DOS's tables) are the only platform headers
// that the program's modules include.
#pragma once

#include <cstdint>

// A real-mode far address. The linear address is seg * 16 + off, modulo 1 MB.
struct farptr {
  uint16_t seg;
  uint16_t off;
};

inline constexpr farptr nullfar = {0, 0};

// The linear address of p, modulo 2^20.
inline uint32_t farlinear(farptr p) { return ((uint32_t(p.seg) << 4) + p.off) & 0xFFFFF; }
// The normalised far address (offset 0..15) of a linear address, modulo 2^20.
inline farptr farnormal(uint32_t linear) {
  linear &= 0xFFFFF;
  return {uint16_t(linear >> 4), uint16_t(linear & 15)};
}
// The 32-bit form: segment in the high 16 bits, offset in the low 16 bits.
inline uint32_t farlong(farptr p) { return (uint32_t(p.seg) << 16) | p.off; }

namespace platform {
// The one megabyte of the installed machine (see machine.h).
extern uint8_t* installedmemory;
}  // namespace platform

// Byte and little-endian word access to the emulated memory. A word at
// offset FFFFh takes its high byte from offset 0000h of the same segment.
inline uint8_t peekb(farptr p) { return platform::installedmemory[farlinear(p)]; }
inline void pokeb(farptr p, uint8_t v) { platform::installedmemory[farlinear(p)] = v; }
inline uint16_t peekw(farptr p) {
  return uint16_t(peekb(p) | (peekb({p.seg, uint16_t(p.off + 1)}) << 8));
}
inline void pokew(farptr p, uint16_t v) {
  pokeb(p, uint8_t(v));
  pokeb({p.seg, uint16_t(p.off + 1)}, uint8_t(v >> 8));
}

// The register block of the interrupt interface. The byte registers are the
// halves of the word registers; cflag is the carry flag (0 or 1) on return.
struct regblock {
  uint16_t ax, bx, cx, dx, si, di;
  uint16_t ds, es;
  uint16_t cflag;
};

inline uint8_t regh(uint16_t r) { return uint8_t(r >> 8); }
inline uint8_t regl(uint16_t r) { return uint8_t(r); }
inline void seth(uint16_t* r, uint8_t v) { *r = uint16_t((*r & 0x00FF) | (v << 8)); }
inline void setl(uint16_t* r, uint8_t v) { *r = uint16_t((*r & 0xFF00) | v); }

// Raises software interrupt intno (21h, 25h or 26h) with the registers in r;
// the registers come back in r as the service leaves them.
//   INT 21h AX=0C00h  flush the keyboard.
//   INT 21h AX=0C08h  flush, then read one key without echo into AL; carry set
//                     when the input has ended and no key can be read.
//   INT 21h AH=0Dh    disk reset: written drives are flushed to their media.
//   INT 21h AH=30h    version: AL major, AH minor.
//   INT 21h AH=32h    DPB of drive DL (0 default, 1 = A:): AL=0 and DS:BX, or AL=FFh.
//   INT 21h AH=52h    List of Lists at ES:BX.
//   INT 25h / 26h     absolute read / write: AL drive (0 = A:), CX count,
//                     DX first sector, DS:BX buffer; carry set on failure.
//                     From DOS 4.0, CX = FFFFh and DS:BX to the packet of
//                     dosrecords.h: a 32-bit first sector, count and buffer.
void intdos(uint8_t intno, regblock* r);

// The DOS version as taken at start-up, before the program's main runs.
extern uint8_t osmajor;
extern uint8_t osminor;

// The far heap. farmalloc returns a normalised address of a block of at least
// size bytes, or nullfar. farcoreleft is the largest size farmalloc can still
// grant. farsetmem fills count bytes from p within p's segment.
farptr farmalloc(uint32_t size);
void farfree(farptr p);
uint32_t farcoreleft();
void farsetmem(farptr p, uint16_t count, uint8_t value);
// Compares count bytes from a and from b, each within its own segment: 0 when
// equal, else the first differing byte of a minus that of b (as unsigned).
int farmemcmp(farptr a, farptr b, uint16_t count);

// The console. Text is CP932 bytes; the platform converts for the terminal.
// Standard output is written out before every read, key wait and write to
// standard error; standard error is unbuffered.
void conprintf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void coneprintf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void conputs(const char* s);   // s and a newline to standard output
void coneputs(const char* s);  // s as it stands to standard error
void conputc(char c);          // one byte to standard output
// Reads one line of standard input into line without its newline, keeping at
// most size - 1 bytes and a zero byte; the rest of a longer line is consumed
// and dropped. Returns 0, or -1 when the input has ended before any byte.
int congets(char* line, uint16_t size);

// Ends the process with status, after the console is written out and the
// terminal restored.
[[noreturn]] void dosexit(int status);
