// The console of our DOS: standard output, standard error and the keyboard.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <string>

namespace platform {

class console {
 public:
  virtual ~console() = default;

  // CP932 bytes for standard output; buffered until the next read, key wait,
  // write to standard error or finish.
  virtual void out(const char* p, size_t n) = 0;
  // Text for standard output formatted as vsnprintf formats fmt with ap.
  // A console whose output nobody reads need not even format it.
  virtual void outf(const char* fmt, va_list ap);
  // True when nothing written to standard output from now on will be shown
  // (the null device, or an output that has failed): a caller need not even
  // look at what it would have written.
  virtual bool discards() const { return false; }
  // CP932 bytes for standard error, written at once after standard output.
  virtual void err(const char* p, size_t n) = 0;
  // English diagnostics of the platform itself, to standard error as they stand.
  virtual void diag(const std::string& line) = 0;

  // One line of standard input as CP932, without its newline; of a line
  // longer than any answer, its first kilobyte, the rest read and dropped.
  // Returns false when the input has ended before any byte of a line, or a
  // break has come (see breaks.h).
  virtual bool readline(std::string* line) = 0;
  // Discards the keys waiting on a terminal; nothing on a pipe or file.
  virtual void flushkeys() = 0;
  // Waits for one key without echo. Returns its byte, or -1 at end of input.
  virtual int waitkey() = 0;

  // Writes out standard output and restores the terminal; called at exit.
  virtual void finish() = 0;
  // Writes out standard output held so far; called at a disk reset.
  virtual void show() {}
  // A break ends the program, and lines of the platform follow on standard
  // error: standard output goes out, and on a terminal whose lines come in
  // frames the cursor goes to the start of a line of its own below them.
  virtual void onbreak() {}
  // Why standard output could not be written, as an English clause, or ""
  // while it could. After a failure nothing more is written there, and the
  // program goes on; its end reports the loss.
  virtual std::string outfailure() const { return std::string(); }
};

}  // namespace platform
