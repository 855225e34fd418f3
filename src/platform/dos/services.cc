// The console, interrupt, far-heap and exit services of dos.h over the
// installed machine.
#include <cstdarg>
#include <cstring>
#include <string>

#include "platform/console/conformat.h"
#include "platform/console/english.h"
#include "platform/dos/dos.h"
#include "platform/dos/machine.h"

using platform::current;

uint8_t osmajor;
uint8_t osminor;

void intdos(uint8_t intno, regblock* r) { current().interrupt(intno, r); }

void conprintf(const char* fmt, ...) {
  // A progress line on the null device costs this test and nothing more.
  platform::console& con = current().con();
  // Tested before any formatting, so discarded output never walks its arguments.
  if (con.discards()) return;
  va_list ap;
  va_start(ap, fmt);
  con.outf(platform::translated(fmt, ap), ap);
  va_end(ap);
}

// Has no discards() test, unlike conprintf: error text is formatted and passed to err() even while
// normal output is discarded.
void coneprintf(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  const std::string text = platform::printed(platform::translated(fmt, ap), ap);
  va_end(ap);
  current().con().err(text.data(), text.size());
}

void conputs(const char* s) {
  s = platform::translated(s);
  current().con().out(s, std::strlen(s));
  current().con().out("\n", 1);
}

// Adds no newline, unlike conputs: the caller's text must bring its own.
void coneputs(const char* s) {
  s = platform::translated(s);
  current().con().err(s, std::strlen(s));
}

void conputc(char c) {
  platform::console& con = current().con();
  if (!con.discards()) con.out(&c, 1);
}

int congets(char* line, uint16_t size) {
  current().beforeinput();
  std::string s;
  const bool got = current().con().readline(&s);
  // Runs before got is looked at, so a break is also checked for when the read failed.
  current().checkbreak();
  if (!got) {
    if (size > 0) line[0] = 0;
    return -1;
  }
  // Must precede the size - 1 below, which would turn into a huge size_t for 0.
  if (size == 0) return 0;
  // A longer line is cut and its rest lost, still returning 0: with size 5, "abcdefg" leaves
  // "abcd" and the terminator.
  size_t n = s.size() < size_t(size - 1) ? s.size() : size_t(size - 1);
  std::memcpy(line, s.data(), n);
  line[n] = 0;
  return 0;
}

void dosexit(int status) { current().exit(status); }

farptr farmalloc(uint32_t size) {
  uint16_t seg = current().heap().allocate(size);
  // Segment 0 from the heap means failure.
  return seg ? farptr{seg, 0} : nullfar;
}

// Goes by linear address, so 1000:0020 and 1002:0000 (both 10020h) release the same block.
void farfree(farptr p) { current().heap().release(farnormal(farlinear(p)).seg); }

uint32_t farcoreleft() { return current().heap().largest(); }
