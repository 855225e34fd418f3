// The console over the process's standard input, output and error.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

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

// How the lines that the program rewrites in place reach standard output.
enum class progress {
  automatic,  // a terminal in frames, anything else every byte
  all,        // every byte everywhere
  last,       // a file or a pipe each line once, in its last state; a terminal as automatic
  none,       // a file or a pipe none of them; a terminal as automatic
};

class terminal : public console {
 public:
  // A console on the descriptors in, out and err, with encoding e (automatic
  // resolved from the locale), whose lines rewritten in place reach out as
  // p says (see framer).
  explicit terminal(encoding e, int in = 0, int out = 1, int err = 2,
                    progress p = progress::automatic);
  ~terminal() override;
  terminal(const terminal&) = delete;
  terminal& operator=(const terminal&) = delete;

  void out(const char* p, size_t n) override;
  void outf(const char* fmt, va_list ap) override;
  bool discards() const override { return discard_ || outerr_ != 0; }
  void err(const char* p, size_t n) override;
  void diag(const std::string& line) override;
  bool readline(std::string* line) override;
  void flushkeys() override;
  int waitkey() override;
  void finish() override;
  void show() override;
  void onbreak() override;
  std::string outfailure() const override;
  // Takes standard output as failed with errno err from the start (start-up
  // found it closed).
  void outfailed(int err);

 private:
  // Whether the console converts CP932 to another codeset (resolving
  // automatic, and the codeset of compiled formats, at the first call).
  bool converts() {
    if (converting_ < 0) resolveencoding();
    return converting_ == 1;
  }
  void resolveencoding();
  // A call of f for the frame model; false, having fed nothing, when a
  // number is wider than its field.
  bool framedcall(const compiled& f, va_list ap);
  // CP932 bytes into the held output, converted where the console converts.
  void hold(const char* p, size_t n);
  // Holds what the frame model has passed on.
  void passon() {
    if (passed_.empty()) return;
    hold(passed_.data(), passed_.size());
    passed_.clear();
  }
  // Sends the frame and all held output; with forget, something else may
  // write to the terminal next, so the model lets go of the cursor.
  void sendframe(bool forget);
  // Sends the frame when 50 ms have passed since the last one.
  void tick();
  // Writes out all held output; forget as for sendframe.
  void writeout(bool forget = true);
  // Writes held text out until what is held fits a piece, in pieces that end
  // at multiples of the piece size in the output.
  void makeroom();
  // Writes the first n held bytes and keeps the rest.
  void sendpiece(size_t n);
  // Writes p[0..n) to standard output unless it has failed.
  void sendout(const char* p, size_t n);
  int getbyte();
  int rawkey();

  int in_, out_, err_;
  encoding enc_;  // automatic until the first text is written or read
  int converting_ = -1;  // whether enc_ is converted to; -1 until it is resolved
  bool tty_;
  bool seekable_;  // standard input is a regular file: read in blocks
  bool discard_;   // standard output is the null device
  bool stalls_;    // standard output can wait on a reader: written as it has room
  bool nowait_ = true;  // by writes that never wait, while they work there
  int outerr_ = 0;  // the errno of a write to standard output that failed
  std::unique_ptr<framer> frames_;  // none when the output gets every byte
  bool timed_ = false;              // frames go out by the clock: a terminal
  std::string passed_;              // what the model passes on, as CP932
  int64_t lastframe_ = 0;           // when the last frame went out, in ns
  formats formats_;
  std::string input_;  // bytes read from standard input, not yet taken
  size_t inpos_ = 0;
  cp932out outconv_, errconv_;
  bool regular_ = false;  // standard output is a regular file
  size_t written_ = 0;    // bytes written out
  uint64_t outbase_ = 0;  // where in a regular file the first of them went
  // Standard output not yet written, as it goes to the descriptor: a piece,
  // and room for the longest call after it.
  static constexpr size_t kPiece = 65536;
  size_t pendn_ = 0;
  char pending_[kPiece + compiled::kMaxText];
};

}  // namespace platform
