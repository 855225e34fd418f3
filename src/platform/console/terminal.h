// The console over the process's standard input, output and error.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/console/codeset.h"
#include "platform/console/conformat.h"
#include "platform/console/console.h"
#include "platform/console/frames.h"

namespace platform {

// Puts the null device on each of the standard descriptors 0, 1 and 2 that is
// closed, so that no file the program opens later takes its number (console
// text written into a destination image). Returns which were closed: bit n
// for descriptor n.
unsigned reservestdio();

class terminal : public console {
 public:
  // A console on the descriptors in, out and err, with encoding e (automatic
  // resolved from the locale). When out is a terminal and frames is true,
  // the lines rewritten in place reach it in frames (see framer).
  explicit terminal(encoding e, int in = 0, int out = 1, int err = 2, bool frames = true);
  ~terminal() override;
  terminal(const terminal&) = delete;
  terminal& operator=(const terminal&) = delete;

  void out(const char* p, size_t n) override;
  void outf(const char* fmt, va_list ap) override;
  // True when standard output is the null device or has failed: text for it
  // need not even be formatted.
  bool discards() const { return discard_ || outerr_ != 0; }
  void err(const char* p, size_t n) override;
  void diag(const std::string& line) override;
  bool readline(std::string* line) override;
  void flushkeys() override;
  int waitkey() override;
  void finish() override;
  void show() override;
  std::string outfailure() const override;
  // Takes standard output as failed with errno err from the start (start-up
  // found it closed).
  void outfailed(int err);

 private:
  // Whether the console converts CP932 to another codeset (resolving
  // automatic at the first call).
  bool converts();
  void writeout();
  // Writes held text out until what is held fits a piece, in pieces that end
  // at multiples of the piece size in the output.
  void makeroom();
  // Writes the first n held bytes and keeps the rest.
  void sendpiece(size_t n);
  // Writes p[0..n) to standard output unless it has failed.
  void sendout(const char* p, size_t n);
  int getbyte();
  int rawkey();
  // The output path in frames: feeding the model, and sending its frame with
  // what it has passed on.
  void framedout(const char* p, size_t n);
  // outf on each path: plain_, framed, and any other.
  void plainf(const char* fmt, va_list ap);
  void framedf(const char* fmt, va_list ap);
  void framedslow(const char* fmt, va_list ap);
  void unframedf(const char* fmt, va_list ap);
  [[gnu::noinline]] void framedcall(const formatcache::call& c);
  void sendframed(bool forget);
  // Sends the frame when the last went out 50 ms ago or much is held.
  void nextframe();

  int in_, out_, err_;
  encoding enc_;  // automatic until the first text is written or read
  int converting_ = -1;  // whether enc_ is converted to; -1 until it is resolved
  bool tty_;
  bool seekable_;  // standard input is a regular file: read in blocks
  bool discard_;   // standard output is the null device
  bool stalls_;    // standard output can wait on a reader: written as it has room
  bool nowait_ = true;  // by writes that never wait, while they work there
  int outerr_ = 0;  // the errno of a write to standard output that failed
  // Standard output is written, unframed, with no lead byte waiting in its
  // conversion: a call of a kept format needs no other check.
  bool plain_ = false;
  // The format of the progress line of two unsigned numbers that went to
  // the model last, its entry and the least numbers wider than its fields,
  // and the format of the cursor-up after it (see framedf).
  const char* steadyfmt_ = nullptr;
  const formatcache::entry* steadye_ = nullptr;
  uint64_t steadyplus_[2] = {0, 0};
  const char* upfmt_ = nullptr;
  std::unique_ptr<framer> frames_;  // none when the terminal gets every byte
  std::string framed_;              // bytes for the terminal, as CP932
  // When the last frame went out, in ns, while the clock times them.
  int64_t lastframe_ = 0;
  // Set when the next frame is due (see ticker); true until the first.
  std::atomic<bool> due_{true};
  struct ticker;
  std::unique_ptr<ticker> ticker_;
  uint32_t clocked_ = 0;  // calls that have read the clock
  [[gnu::noinline]] bool clockdue();
  void startticker(int64_t since);
  void arm(int64_t ns);
  void rearm();
  void stopticker();
  formatcache formats_;
  // The last text, as it goes to the descriptor, of a few formats whose
  // layout is fixed (a fixed text, or fields that are right-aligned decimals
  // of unsigned or int arguments), with the numbers it was written with, by
  // the address of the format (the program's formats stay where they are),
  // the oldest given up for a new one: a progress line's next call differs from it
  // only in some of its digits, which are all that is written again.
  struct lastline {
    const char* fmt = nullptr;
    uint8_t nargs = 0;
    uint16_t n = 0;
    uint8_t kinds[formatcache::kMaxArgs];
    uint8_t digits[formatcache::kMaxArgs];  // how many the field shows now
    uint16_t ends[formatcache::kMaxArgs];
    uint64_t plus[formatcache::kMaxArgs];
    uint64_t args[formatcache::kMaxArgs];
    char text[192];
  };
  static constexpr size_t kLastLines = 4;
  lastline lines_[kLastLines];
  size_t nextline_ = 0;
  // Writes the call of l's format with the arguments of ap again at o, and
  // returns its end; nullptr, having taken nothing, when a number does not
  // fit its field.
  char* again(lastline* l, va_list ap, char* o);
  // Puts a progress line's two numbers into l's kept text; false, having
  // taken nothing, when one does not fit its field.
  inline bool renumber(lastline* l, uint64_t a, uint64_t b);
  // Copies l's kept text to o (room for kMaxText bytes) and returns its end.
  inline char* copykept(const lastline* l, char* o);
  // The kept progress line of two unsigned numbers last written again, and
  // the short fixed text: each holds its format while the slot does.
  const char* pairfmt_ = nullptr;
  lastline* pair_ = nullptr;
  const char* shortfmt_ = nullptr;
  lastline* short_ = nullptr;
  // Writes the call of fmt with the arguments of ap again from its kept
  // text, at the end of what is held (room for kMaxText bytes); false,
  // having taken nothing, where none is kept or a number does not fit.
  bool writeagain(const char* fmt, va_list ap);
  // Keeps the text of call c, just written at o, in the slot of fmt where
  // its layout is fixed.
  void keep(const char* fmt, const formatcache::call& c, const char* o, size_t n);
  std::string framedconv_;
  std::string input_;    // bytes read from standard input, not yet taken
  size_t inpos_ = 0;
  cp932out outconv_, errconv_;
  // Standard output not yet written, as it goes to the descriptor
  // (converted when the console converts); last, away from what each call
  // reads.
  static constexpr size_t kHeld = 65536;
  // A regular file, once 1 MB has been written to it, is written in pieces
  // of 256 KB: each write of a file also updates its times, which costs the
  // file system a journal entry. The first megabyte goes through the small
  // buffer, whose pages the program has already touched, so that a short
  // dialogue costs no new pages (a buffer of 256 KB from the start made a
  // floppy's verify slower); larger pieces no longer fit the processor's
  // cache and did not pay.
  static constexpr size_t kLargeHeld = 256 << 10;
  static constexpr size_t kGrowAfter = 1 << 20;
  size_t pendn_ = 0;
  size_t held_ = kHeld;  // a piece; pending_ has kMaxText bytes more
  char* pending_ = small_;
  bool regular_ = false;  // standard output is a regular file
  size_t written_ = 0;    // bytes written out
  uint64_t outbase_ = 0;  // where in a regular file the first of them went
  std::unique_ptr<char[]> large_;
  char small_[kHeld + formatcache::kMaxText];
};

}  // namespace platform
