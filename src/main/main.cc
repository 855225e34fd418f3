// The entry point and the whole dialogue: the command line, the two drives,
// the passes over disk pairs and the exit status.
#include "main/program.h"

#include "dossys/dossys.h"
#include "getvar/getvar.h"
#include "main/copydisk.h"
#include "main/drives.h"
#include "main/globals.h"
#include "main/results.h"
#include "platform/dos/dos.h"

namespace {

const char kBanner[] = "VOLCLONE V1.11  ディスクのコピー・照合  2026/12/20";

const optentry kOptions[] = {
    {'V', &vflag}, {'F', &fflag}, {'P', &pflag}, {'N', &nflag},
    {'B', &bflag}, {'I', &iflag}, {'L', &lflag}, {0, nullptr},
};

// The last answer line, without its newline. congets consumes the whole of a
// longer line, so what does not fit never answers the next question.
char answer[256];

// Only the ASCII letters change; every other byte is kept.
uint8_t upcase(uint8_t c) { return c >= 'a' && c <= 'z' ? uint8_t(c - 'a' + 'A') : c; }

// Asks question (its %s takes the operation word) and returns the first
// character of the answer line, upper-cased (0 for an empty line), or -1 when
// standard input has ended.
int ask(const char* question) {
  conprintf(question, opword);
  flushkey();
  if (congets(answer, sizeof answer) != 0) {
    conputc('\n');  // the question ends without one
    return -1;
  }
  return upcase(uint8_t(answer[0]));
}

// The drive index of a letter: the upper-cased letter minus "A", modulo 256,
// so that every byte, the zero of an empty answer included, names some index.
uint8_t driveindex(uint8_t letter) { return uint8_t(upcase(letter) - 'A'); }

// Settles one drive: the letter from the command line, or the answers to
// question, until checkdrive accepts one. No disk has been touched yet, so the
// end of standard input simply ends the program.
uint8_t settle(char letter, const char* question, const char* invalid, uint8_t count) {
  int c = letter != 0 ? uint8_t(letter) : ask(question);
  for (;;) {
    if (c < 0) dosexit(NO_START);
    const uint8_t drive = driveindex(uint8_t(c));
    if (checkdrive(drive, count)) return drive;
    coneprintf(invalid, opword);
    c = ask(question);
  }
}

[[noreturn]] void finish(int status) {
  diskreset();
  dosexit(status);
}

}  // namespace

void volclone_main(int argc, char** argv) {
  conprintf("%s\n", kBanner);
  char srcletter = 0, dstletter = 0;
  getvar(argc, argv, kOptions, &srcletter, &dstletter);
  if (vflag) nflag = 0;  // verify mode always compares
  opword = vflag ? "照合" : "コピー";

  const uint8_t count = getdrivecount();
  const uint8_t s = settle(srcletter, "%s元ディスクのドライブは ",
                           "%s元のドライブが正しくありません\n", count);
  const uint8_t d = settle(dstletter, "%s先ディスクのドライブは ",
                           "%s先のドライブが正しくありません\n", count);
  if (s == d) {
    coneprintf("同一ドライブでの%sはできません\n", opword);
    usage();
    dosexit(NO_START);
  }

  bool passed = false;
  for (;;) {
    conprintf("ディスクの%sを行います\n", opword);
    if (fflag) conprintf("全クラスタの%sを行います\n", opword);
    if (iflag) conprintf("ディスクの諸元の表示のみ行います（デバッグ用）\n");
    if (!pflag) {
      conprintf("%s元ディスクをドライブ %c: にセットして下さい\n", opword, 'A' + s);
      conprintf("%s先ディスクをドライブ %c: にセットして下さい\n", opword, 'A' + d);
      conputs("準備ができたらキーを押して下さい");
      // Without a key nobody has said that the disks are in: no pass runs.
      if (waitkey() < 0) {
        if (passed) diskreset();
        dosexit(NO_START);
      }
    }

    const int result = copydisk(s, d);
    passed = true;
    if (result == NO_MEMORY || result == INT_ERROR) finish(result);
    // A script that runs one pass can only learn its outcome from the exit
    // status, so a failed or refused pass does not end with 0.
    if (pflag) finish(result);

    for (;;) {
      const int a = ask("他のディスクも%sしますか(y/n) ");
      // Without an answer nobody has heard how the pass went: its result is
      // the status.
      if (a < 0) finish(result);
      if (a == 'N') finish(PASS_DONE);
      if (a == 'Y') break;
    }
  }
}
