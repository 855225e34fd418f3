#include "getvar/getvar.h"

#include "platform/dos/dos.h"

namespace {

// Only the ASCII letters change; bytes of Shift-JIS characters stay as they are.
char upcase(char c) { return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c; }

bool isletter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

bool isswitch(char c) { return c == '/' || c == '-'; }

[[noreturn]] void refuse() {
  usage();
  dosexit(1);
}

}  // namespace

void getvar(int argc, char** argv, const optentry* table, char* src, char* dst) {
  *src = 0;
  *dst = 0;
  int drives = 0;
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    if (isswitch(arg[0])) {
      // Letters run together after one switch character; a second switch
      // character is no option letter and is refused with the rest.
      for (const char* p = arg + 1; *p != 0; ++p) {
        const char letter = upcase(*p);
        const optentry* e = table;
        while (e->letter != 0 && e->letter != letter) ++e;
        if (e->letter == 0) refuse();
        *e->flag = 1;
      }
      continue;
    }
    // A drive argument: only its first character counts, so "a:", "a" and
    // "a:/v" all name drive A.
    if (!isletter(arg[0]) || drives == 2) refuse();
    if (drives == 0)
      *src = upcase(arg[0]);
    else
      *dst = upcase(arg[0]);
    ++drives;
  }
}
