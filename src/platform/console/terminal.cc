#include "platform/console/terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

#include "platform/base/breaks.h"

namespace platform {

namespace {

// Waits until fd can take a write that does not block; false when a break
// has come first.
bool waitoutput(int fd) {
  for (;;) {
    // Once a break has come, only what fd takes at once is still written.
    const bool broken = breaksignal() != 0;
    struct pollfd p[2] = {{fd, POLLOUT, 0}, {wakefd(), POLLIN, 0}};
    const int n = ::poll(p, wakefd() >= 0 ? 2 : 1, broken ? 0 : -1);
    if (n > 0 && p[0].revents) return true;  // an error is for the write to tell
    if (n < 0 && errno != EINTR) return true;
    if (n > 0 && p[1].revents) drainwake();
    if (broken || breaksignal() != 0) return false;
  }
}

// A write that takes what fd has room for at once and never waits: -1 with
// EAGAIN when there is no room, with EOPNOTSUPP (or EINVAL, ENOSYS) where
// fd cannot be written so.
ssize_t writenow(int fd, const char* p, size_t n) {
#ifdef RWF_NOWAIT
  struct iovec v = {const_cast<char*>(p), n};
  return ::pwritev2(fd, &v, 1, -1, RWF_NOWAIT);
#else
  (void)fd, (void)p, (void)n;
  errno = EOPNOTSUPP;
  return -1;
#endif
}

// Writes all n bytes; false with *err set when the descriptor takes no more
// (a full disk, a lost reader, a closed descriptor). A descriptor left
// non-blocking by whoever opened it is waited for. Standard output that can
// wait on its reader (nowait given) is written so that a reader that has
// stopped reading cannot hold a break back, and the rest of the text is
// dropped then: each write takes only what the pipe or socket has room for
// (writenow), and the wait for room is one that a break ends. Where fd
// cannot be written so (a terminal; *nowait false from then on), and once
// after each wait, a piece that fd takes at once goes out after a wait for
// room. One write for all the text, not one for each piece of PIPE_BUF,
// wakes the reader once: on a pipe that its reader drains as it fills,
// 350 KB of progress lines cost 0.4 ms less.
bool writeall(int fd, const char* p, size_t n, int* err, bool* nowait = nullptr) {
  bool waited = false;
  while (n > 0) {
    ssize_t r;
    if (nowait && *nowait && !waited) {
      r = writenow(fd, p, n);
      if (r < 0 && errno == EAGAIN) {
        if (!waitoutput(fd)) return true;
        waited = true;
        continue;
      }
      if (r < 0 && (errno == EOPNOTSUPP || errno == EINVAL || errno == ENOSYS)) {
        *nowait = false;
        continue;
      }
    } else {
      if (nowait && !waitoutput(fd)) return true;
      r = ::write(fd, p, nowait ? std::min<size_t>(n, PIPE_BUF) : n);
      waited = false;
    }
    if (r < 0 && errno == EINTR) continue;
    if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      struct pollfd w = {fd, POLLOUT, 0};
      if (::poll(&w, 1, -1) >= 0 || errno == EINTR) continue;
    }
    if (r <= 0) {
      *err = r < 0 ? errno : EIO;
      return false;
    }
    p += r;
    n -= size_t(r);
  }
  return true;
}

void writeall(int fd, const char* p, size_t n) {
  int ignored;
  writeall(fd, p, n, &ignored);  // standard error lost: nowhere to say so
}

// What a wait for input ended with.
enum class woke { input, interrupted, stopsignal };

// Waits until fd has input (or its end or an error, which the read then
// reports), a break has come, or, during a key wait, a stop or continue
// signal, whose kinds (takestops) go to *stops.
woke waitinput(int fd, int* stops = nullptr) {
  for (;;) {
    if (breaksignal() != 0) return woke::interrupted;
    if (stops && (*stops = takestops()) != 0) return woke::stopsignal;
    struct pollfd p[2] = {{fd, POLLIN, 0}, {wakefd(), POLLIN, 0}};
    const int n = ::poll(p, wakefd() >= 0 ? 2 : 1, -1);
    if (n < 0 && errno != EINTR) return woke::input;
    if (n > 0 && p[1].revents) drainwake();
    if (breaksignal() != 0) return woke::interrupted;
    if (n > 0 && p[0].revents) return woke::input;
  }
}

// The terminal mode saved while a key wait has changed it, put back when the
// wait ends, when the process is stopped, and by finish on every way out.
bool rawactive = false;
int rawfd = -1;
struct termios rawsaved;

void restoreraw() {
  if (rawactive) {
    ::tcsetattr(rawfd, TCSANOW, &rawsaved);
    rawactive = false;
  }
}

void enterraw(int fd, const struct termios& saved) {
  rawfd = fd;
  rawsaved = saved;
  rawactive = true;
  keywaitsignals(true);
}

void leaveraw() {
  restoreraw();
  keywaitsignals(false);
}

}  // namespace

namespace {

bool nulldevice(int fd) {
  struct stat st, null;
  return ::fstat(fd, &st) == 0 && S_ISCHR(st.st_mode) && ::stat("/dev/null", &null) == 0 &&
         S_ISCHR(null.st_mode) && st.st_rdev == null.st_rdev;
}

}  // namespace

unsigned reservestdio() {
  unsigned closed = 0;
  for (int fd = 0; fd < 3; ++fd) {
    if (::fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
    closed |= 1u << fd;
    // The lowest free number is fd, the lower ones being open by now.
    const int got = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (got >= 0 && got != fd) {
      ::dup2(got, fd);
      ::close(got);
    }
  }
  return closed;
}

namespace {

bool regularfile(int fd) {
  struct stat st;
  return ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
}

// Whether a write to fd can wait on its reader: a pipe, a socket, a terminal.
bool canstall(int fd) {
  struct stat st;
  return ::fstat(fd, &st) == 0 && !S_ISREG(st.st_mode) && !S_ISBLK(st.st_mode);
}

}  // namespace

terminal::terminal(encoding e, int in, int out, int err, progress p)
    : in_(in),
      out_(out),
      err_(err),
      enc_(e),
      tty_(::isatty(in)),
      seekable_(!tty_ && regularfile(in)),
      discard_(nulldevice(out)),
      stalls_(canstall(out)),
      outconv_(e),
      errconv_(e) {
  if (!discard_ && ::isatty(out)) {
    timed_ = p != progress::all;
    if (timed_) frames_ = std::make_unique<framer>();
  } else if (!discard_ && (p == progress::last || p == progress::none)) {
    frames_ = std::make_unique<framer>(p == progress::last ? framer::form::last : framer::form::none);
  }
  regular_ = !discard_ && regularfile(out);
  if (regular_) {
    // Where the text goes in the file: its end when each write appends.
    struct stat st;
    const int flags = ::fcntl(out, F_GETFL);
    const off_t at = flags >= 0 && (flags & O_APPEND) && ::fstat(out, &st) == 0
                         ? st.st_size
                         : ::lseek(out, 0, SEEK_CUR);
    outbase_ = at > 0 ? uint64_t(at) : 0;
  }
}

terminal::~terminal() { finish(); }

// The encoding is resolved when the first text is written or read. Formats
// are compiled into the bytes that the output holds: the codeset written to
// the descriptor, or CP932 for the frame model.
void terminal::resolveencoding() {
  enc_ = resolve(enc_);
  outconv_.retarget(enc_);
  errconv_.retarget(enc_);
  converting_ = enc_.raw() ? 0 : 1;
  formats_.target(converting_ == 1 && !frames_ ? &outconv_ : nullptr);
}

// Standard output is held as it goes to the descriptor, and written out when
// a piece is full and at every flush point: one write for many progress
// lines. Once a write has failed, nothing more is written there; the failure
// is told at the end.
void terminal::writeout(bool forget) {
  if (frames_) return sendframe(forget);
  if (pendn_ > 0) sendpiece(pendn_);
}

// Held text past a piece is written up to the next multiple of the piece
// size in the output, the rest kept: a file written in whole pieces at their
// own alignment takes them into large pages of its cache (4.3 MB of progress
// lines cost the file system 1.3 ms so, 1.9 ms in pieces that end anywhere).
void terminal::makeroom() {
  while (pendn_ > kPiece) sendpiece(kPiece - size_t((outbase_ + written_) % kPiece));
}

void terminal::sendpiece(size_t n) {
  sendout(pending_, n);
  written_ += n;
  pendn_ -= n;
  std::memmove(pending_, pending_ + n, pendn_);
}

void terminal::sendout(const char* p, size_t n) {
  if (outerr_ == 0) writeall(out_, p, n, &outerr_, stalls_ ? &nowait_ : nullptr);
}

void terminal::hold(const char* p, size_t n) {
  const bool conv = converts();
  while (n > 0) {
    // Converted text is at most three bytes for each byte, and eleven more.
    const size_t room = sizeof pending_ - pendn_;
    const size_t k = std::min(n, conv ? (room > 11 ? (room - 11) / 3 : 0) : room);
    if (k == 0) {
      makeroom();
      continue;
    }
    if (conv) {
      pendn_ = size_t(outconv_.convert(p, k, pending_ + pendn_) - pending_);
    } else {
      std::memcpy(pending_ + pendn_, p, k);
      pendn_ += k;
    }
    p += k;
    n -= k;
  }
}

void terminal::out(const char* p, size_t n) {
  if (discards()) return;
  if (!frames_) return hold(p, n);
  frames_->write(p, n, &passed_);
  passon();
  tick();
}

// A call of a compiled format copies its text and writes its numbers into
// its fields, in place where the output holds it, or for the frame model; a
// console whose output nobody reads formats nothing. Any other call goes to
// vsnprintf: a format that is not compiled, a number wider than its field,
// and a call that follows a lead byte waiting in the conversion.
void terminal::outf(const char* fmt, va_list ap) {
  if (discards()) return;
  const bool conv = converts();
  const compiled& f = formats_.find(fmt);
  if (f.usable && frames_) {
    if (framedcall(f, ap)) return;
  } else if (f.usable && (!conv || outconv_.idle())) {
    if (pendn_ > kPiece) makeroom();
    if (char* end = fill(f, ap, pending_ + pendn_)) {
      pendn_ = size_t(end - pending_);
      return;
    }
  }
  console::outf(fmt, ap);
}

// The model copies what it keeps: a fixed text goes to it as it stands.
bool terminal::framedcall(const compiled& f, va_list ap) {
  char text[compiled::kMaxText];
  const char* p = f.text.data();
  size_t n = f.n;
  if (f.nfields > 0) {
    const char* const end = fill(f, ap, text);
    if (!end) return false;
    p = text;
    n = size_t(end - text);
  }
  if (f.line)
    frames_->line(p, n, f.lo, f.hi, &passed_);
  else
    frames_->write(p, n, &passed_);
  passon();
  // The clock is read at every call but the progress block's cursor-up: the
  // next line comes soon after it, and sends the frame if it is due.
  if (!f.up) tick();
  return true;
}

std::string terminal::outfailure() const {
  if (outerr_ == 0) return std::string();
  return std::string("standard output could not be written (") + std::strerror(outerr_) +
         "); the dialogue after that point was lost";
}

void terminal::outfailed(int err) { outerr_ = err; }

void terminal::err(const char* p, size_t n) {
  writeout();
  std::string s;
  if (converts())
    errconv_.convert(p, n, &s);
  else
    s.assign(p, n);
  writeall(err_, s.data(), s.size());
}

void terminal::diag(const std::string& line) {
  writeout();
  std::string s = line + "\n";
  writeall(err_, s.data(), s.size());
}

// The next byte of standard input, -1 at its end, on a read error or when a
// break has come (which the machine acts on next).
int terminal::getbyte() {
  if (inpos_ >= input_.size()) {
    // A terminal gives at most one line a read. A pipe is read one byte at a
    // time, so that what the program does not take stays in standard input
    // for whoever reads it next (a script feeding several commands); a file
    // is read in blocks, and finish gives back what was not taken.
    input_.resize(tty_ ? 4096 : seekable_ ? 65536 : 1);
    inpos_ = 0;
    ssize_t r = -1;
    for (;;) {
      if (!seekable_ && waitinput(in_) == woke::interrupted) break;
      r = ::read(in_, input_.data(), input_.size());
      if (r >= 0 || errno != EINTR) break;
    }
    // A read error (a hung-up terminal, a closed descriptor) ends the input
    // as end of file does.
    input_.resize(r > 0 ? size_t(r) : 0);
    if (r <= 0) return -1;
  }
  return uint8_t(input_[inpos_++]);
}

bool terminal::readline(std::string* line) {
  writeout();
  // The program keeps 255 bytes of a line; the rest of a longer line is read
  // and dropped, so that a line of any length costs the same memory. A
  // character of CP932 is at most four bytes of UTF-8.
  constexpr size_t kKept = 1024;
  std::string raw;
  int c = getbyte();
  if (c < 0) return false;
  while (c >= 0 && c != '\n') {
    if (raw.size() < kKept) raw.push_back(char(c));
    c = getbyte();
  }
  if (!raw.empty() && raw.back() == '\r') raw.pop_back();
  *line = converts() ? tocp932(raw, enc_) : raw;
  return true;
}

void terminal::flushkeys() {
  if (!tty_) return;
  ::tcflush(in_, TCIFLUSH);
  input_.clear();
  inpos_ = 0;
}

int terminal::waitkey() {
  if (inpos_ < input_.size()) {
    writeout();
    return uint8_t(input_[inpos_++]);
  }
  struct termios saved;
  if (!tty_ || ::tcgetattr(in_, &saved) != 0) {
    writeout();
    return getbyte();
  }
  return rawkey();
}

// One key on the terminal in non-canonical mode without echo. The mode is
// set before the prompt is written out, so that a key pressed as soon as the
// prompt shows is not echoed. The terminal's end-of-file character is the
// end of input, as it is in a line. A stop (Ctrl-Z) puts the terminal back
// before the process stops, and the wait takes its mode again when the
// process is continued.
int terminal::rawkey() {
  struct termios saved, raw;
  ::tcgetattr(in_, &saved);
  raw = saved;
  raw.c_lflag &= tcflag_t(~(ICANON | ECHO));
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  enterraw(in_, saved);
  ::tcsetattr(in_, TCSANOW, &raw);
  // Nothing is echoed while the key is waited for: the frame model keeps
  // the cursor, unless the process stops and the shell writes.
  writeout(false);
  uint8_t c = 0;
  ssize_t r = -1;
  for (;;) {
    int stops = 0;
    const woke w = waitinput(in_, &stops);
    if (w == woke::interrupted) break;
    if (w == woke::stopsignal) {
      if (stops & kStopped) {
        ::tcsetattr(in_, TCSANOW, &saved);
        if (frames_) frames_->forget();
        stopnow();
      }
      ::tcsetattr(in_, TCSANOW, &raw);
      continue;
    }
    r = ::read(in_, &c, 1);
    if (r >= 0 || errno != EINTR) break;
  }
  const bool eof = r == 1 && saved.c_cc[VEOF] != _POSIX_VDISABLE && c == saved.c_cc[VEOF];
  // A key that sends several bytes (an escape sequence, a UTF-8 character)
  // is one key: the rest of it is taken with it, so that it does not show up
  // in the next line of input.
  if (r == 1 && (c == 0x1B || c >= 0x80)) {
    raw.c_cc[VMIN] = 0;
    raw.c_cc[VTIME] = 1;
    ::tcsetattr(in_, TCSANOW, &raw);
    uint8_t rest[64];
    while (true) {
      ssize_t k = ::read(in_, rest, sizeof rest);
      if (k > 0 || (k < 0 && errno == EINTR)) continue;
      break;
    }
  }
  leaveraw();
  return r == 1 && !eof ? c : -1;
}

void terminal::finish() {
  writeout();
  // Only a console that has converted something can hold a lead byte.
  if (converting_ == 1) {
    std::string s;
    outconv_.finish(&s);
    sendout(s.data(), s.size());
    s.clear();
    errconv_.finish(&s);
    writeall(err_, s.data(), s.size());
  }
  restoreraw();
  // What was read ahead of a file and not taken goes back to it.
  if (seekable_ && inpos_ < input_.size()) {
    ::lseek(in_, -off_t(input_.size() - inpos_), SEEK_CUR);
    input_.clear();
    inpos_ = 0;
  }
}

void terminal::show() { writeout(); }

void terminal::onbreak() {
  if (discards() || !frames_) return;
  frames_->leave(&passed_);
  passon();
  if (pendn_ > 0) sendpiece(pendn_);
}

// Output to a terminal in frames. What the model passes on is held at once;
// a frame goes out when 50 ms have passed since the last one, so that the
// display keeps moving while text comes, and before every read, write to
// standard error and at exit (writeout).
namespace {

constexpr int64_t kFrameNs = 50'000'000;

// The coarse clock: read at every line, it costs a few nanoseconds.
int64_t coarsenow() {
  struct timespec t;
  ::clock_gettime(CLOCK_MONOTONIC_COARSE, &t);
  return int64_t(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

}  // namespace

void terminal::tick() {
  if (timed_ && coarsenow() - lastframe_ >= kFrameNs) sendframe(false);
}

// A file or a pipe gets its frames at the flush points alone.
void terminal::sendframe(bool forget) {
  frames_->frame(&passed_);
  if (forget) frames_->forget();
  if (timed_) {
    lastframe_ = coarsenow();
    struct winsize ws;
    if (::ioctl(out_, TIOCGWINSZ, &ws) == 0) frames_->resize(ws.ws_col, ws.ws_row);
  }
  passon();
  if (pendn_ > 0) sendpiece(pendn_);
}

}  // namespace platform
