#include "platform/console/terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstring>
#include <mutex>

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

terminal::terminal(encoding e, int in, int out, int err, bool frames)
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
  if (frames && !discard_ && ::isatty(out)) frames_ = std::make_unique<framer>();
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

// The encoding is resolved when the first text is written or read.
bool terminal::converts() {
  if (converting_ < 0) {
    enc_ = resolve(enc_);
    outconv_.retarget(enc_);
    errconv_.retarget(enc_);
    converting_ = enc_.raw() ? 0 : 1;
  }
  return converting_ == 1;
}

// Standard output is converted as it comes and held until it is written out:
// one write for many progress lines. Once a write has failed, nothing more
// is written there; the failure is told at the end.
void terminal::writeout() {
  if (frames_) sendframed(true);
  if (pendn_ == 0) return;
  sendpiece(pendn_);
}

// Held text past a piece's room is written up to the next multiple of the
// piece size in the output, the rest kept: a file written in whole pieces at
// their own alignment takes them into large pages of its cache (4.3 MB of
// progress lines cost the file system 1.3 ms so, 1.9 ms in pieces that end
// anywhere).
void terminal::makeroom() {
  while (pendn_ > held_) {
    sendpiece(held_ - size_t((outbase_ + written_) % held_));
  }
}

void terminal::sendpiece(size_t n) {
  sendout(pending_, n);
  written_ += n;
  pendn_ -= n;
  const char* const rest = pending_ + n;
  if (regular_ && !large_ && written_ >= kGrowAfter) {
    large_.reset(new char[kLargeHeld + formatcache::kMaxText]);
    pending_ = large_.get();
    held_ = kLargeHeld;
  }
  std::memmove(pending_, rest, pendn_);
}

void terminal::sendout(const char* p, size_t n) {
  if (outerr_ == 0 && !writeall(out_, p, n, &outerr_, stalls_ ? &nowait_ : nullptr))
    plain_ = false;
}

void terminal::out(const char* p, size_t n) {
  if (discards()) return;
  if (frames_) return framedout(p, n);
  const bool conv = converts();
  while (n > 0) {
    // Converted text is at most three bytes for each byte, and eleven more.
    const size_t room = held_ + formatcache::kMaxText - pendn_;
    const size_t k = std::min(n, conv ? (room > 11 ? (room - 11) / 3 : 0) : room);
    if (k == 0) {
      makeroom();
      continue;
    }
    if (conv) {
      pendn_ = size_t(outconv_.convert(p, k, pending_ + pendn_) - pending_);
      plain_ = plain_ && outconv_.idle();
    } else {
      std::memcpy(pending_ + pendn_, p, k);
      pendn_ += k;
    }
    p += k;
    n -= k;
  }
}

// Formatted text goes through the formats taken apart once, their fixed text
// already converted; a console whose output nobody reads formats nothing.
void terminal::outf(const char* fmt, va_list ap) {
  if (discard_) return;
  if (plain_) return plainf(fmt, ap);
  if (outerr_ != 0) return;
  if (frames_) return framedf(fmt, ap);
  unframedf(fmt, ap);
}

// Neither discarded nor framed, no lead byte waiting: a format whose last
// text is kept is written again from it. The progress line last written so
// and the short fixed text after it (its cursor-up) are found without a
// search: a verify of 32 MB in clusters of 512 bytes makes 131,000 such calls.
void terminal::plainf(const char* fmt, va_list ap) {
  if (pendn_ > held_) return unframedf(fmt, ap);
  if (fmt == shortfmt_ && short_->fmt == fmt) {
    std::memcpy(pending_ + pendn_, short_->text, 32);
    pendn_ += short_->n;
    return;
  }
  if (fmt == pairfmt_ && pair_->fmt == fmt) {
    // Fetched here: a function that takes arguments from a va_list is never
    // inlined.
    va_list args;
    va_copy(args, ap);
    const uint64_t a = va_arg(args, unsigned), b = va_arg(args, unsigned);
    va_end(args);
    if (!renumber(pair_, a, b)) return unframedf(fmt, ap);
    pendn_ = size_t(copykept(pair_, pending_ + pendn_) - pending_);
    return;
  }
  if (!writeagain(fmt, ap)) unframedf(fmt, ap);
}

bool terminal::writeagain(const char* fmt, va_list ap) {
  for (lastline& l : lines_) {
    if (l.fmt != fmt) continue;
    if (l.nargs == 0 && l.n <= 32) {  // a fixed text: the cursor-up after a line
      shortfmt_ = fmt;
      short_ = &l;
      std::memcpy(pending_ + pendn_, l.text, 32);
      pendn_ += l.n;
      return true;
    }
    char* const end = again(&l, ap, pending_ + pendn_);
    if (!end) return false;
    pendn_ = size_t(end - pending_);
    return true;
  }
  return false;
}

void terminal::unframedf(const char* fmt, va_list ap) {
  const bool conv = converts();
  if (pendn_ > held_) makeroom();
  char* const o = pending_ + pendn_;
  const bool idle = !conv || outconv_.idle();
  // What plain_ asks for holds after this call when it held before it.
  plain_ = idle && outerr_ == 0;
  if (idle && writeagain(fmt, ap)) return;
  formatcache::call c;
  if (!formats_.take(fmt, ap, conv ? &outconv_ : nullptr, &c)) return console::outf(fmt, ap);
  char* const end = formatcache::put(c, o);
  keep(fmt, c, o, size_t(end - o));
  pendn_ = size_t(end - pending_);
}

// The line that the model holds steady on its row, and the cursor-up after
// it, take no format search.
void terminal::framedf(const char* fmt, va_list ap) {
  if (fmt == steadyfmt_) {
    va_list args;
    va_copy(args, ap);
    const uint64_t a = va_arg(args, unsigned), b = va_arg(args, unsigned);
    va_end(args);
    if (a < steadyplus_[0] && b < steadyplus_[1] && frames_->steadyline(steadye_, a, b)) {
      // The model holds no more than before: only the time can make a frame due.
      if (due_.load(std::memory_order_relaxed) || (!ticker_ && clockdue())) sendframed(false);
      return;
    }
  } else if (fmt == upfmt_ && frames_->heldup("\033[A", 3)) {
    return;
  }
  framedslow(fmt, ap);
}

// A progress line is held as its format and numbers: only the line that
// goes out in a frame is ever formatted.
void terminal::framedslow(const char* fmt, va_list ap) {
  formatcache::call c;
  if (!formats_.take(fmt, ap, nullptr, &c)) return console::outf(fmt, ap);
  if (c.e->oneline && frames_->writeline(c, &framed_)) {
    if (c.e->allunsigned && c.e->nargs == 2) {
      steadyfmt_ = fmt;
      steadye_ = c.e;
      steadyplus_[0] = c.e->args[0].plus;
      steadyplus_[1] = c.e->args[1].plus;
    }
    return nextframe();
  }
  // The cursor-up after a progress line moves the held cursor only: the
  // clock is read again at the next line.
  if (c.e->fixedn != formatcache::entry::kLongText && frames_->heldup(c.e->fixed, c.e->fixedn)) {
    upfmt_ = fmt;
    return;
  }
  return framedcall(c);
}

namespace {

// Puts v into a kept line's field that ends at end and shows *digits digits
// of w now: a number one more or one less than w in its last digit where
// the others stay, any other in full.
[[gnu::noinline]] void refield(uint64_t v, char* end, uint8_t* digits) {
  char* d = decimal(v, end);
  for (char* s = end - *digits; s < d; ++s) *s = ' ';
  *digits = uint8_t(end - d);
}

inline void redigit(uint64_t v, uint64_t w, char* end, uint8_t* digits) {
  if (v == w + 1 && end[-1] != '9')
    ++end[-1];
  else if (v + 1 == w && end[-1] != '0')
    --end[-1];
  else
    refield(v, end, digits);
}

}  // namespace

[[gnu::always_inline]] inline bool terminal::renumber(lastline* l, uint64_t a, uint64_t b) {
  if (a >= l->plus[0] || b >= l->plus[1]) return false;
  if (a != l->args[0]) redigit(a, l->args[0], l->text + l->ends[0], &l->digits[0]);
  if (b != l->args[1]) redigit(b, l->args[1], l->text + l->ends[1], &l->digits[1]);
  l->args[0] = a;
  l->args[1] = b;
  return true;
}

[[gnu::always_inline]] inline char* terminal::copykept(const lastline* l, char* o) {
  // Copies of fixed size: the buffer has room for them past the text.
  if (l->n <= 32) {
    std::memcpy(o, l->text, 32);
  } else if (l->n <= 96) {
    std::memcpy(o, l->text, 96);
  } else {
    for (size_t k = 0; k < l->n; k += 32) std::memcpy(o + k, l->text + k, 32);
  }
  return o + l->n;
}

char* terminal::again(lastline* l, va_list ap, char* o) {
  if (l->nargs == 2 && l->kinds[0] == formatcache::entry::kUnsigned &&
      l->kinds[1] == formatcache::entry::kUnsigned) {
    // A progress line: two unsigned numbers.
    va_list args;
    va_copy(args, ap);
    const uint64_t a = va_arg(args, unsigned), b = va_arg(args, unsigned);
    va_end(args);
    if (!renumber(l, a, b)) return nullptr;
    pairfmt_ = l->fmt;
    pair_ = l;
  } else if (l->nargs > 0) {
    uint64_t v[formatcache::kMaxArgs];
    va_list args;
    va_copy(args, ap);
    for (size_t k = 0; k < l->nargs; ++k)
      v[k] = l->kinds[k] == formatcache::entry::kInt ? uint64_t(int64_t(va_arg(args, int)))
                                                      : va_arg(args, unsigned);
    va_end(args);
    for (size_t k = 0; k < l->nargs; ++k)
      if (v[k] >= l->plus[k]) return nullptr;  // a negative int too
    for (size_t k = 0; k < l->nargs; ++k) {
      if (v[k] != l->args[k]) redigit(v[k], l->args[k], l->text + l->ends[k], &l->digits[k]);
      l->args[k] = v[k];
    }
  }
  return copykept(l, o);
}

void terminal::keep(const char* fmt, const formatcache::call& c, const char* o, size_t n) {
  const formatcache::entry& e = *c.e;
  if (n + formatcache::kSlack > sizeof lastline::text) return;
  if (e.nargs > 0 && e.layoutn != n) return;  // a number wider than its field
  for (size_t k = 0; k < e.nargs; ++k)
    if (e.args[k].kind == formatcache::entry::kOther || c.args[k] >= e.args[k].plus) return;
  lastline* slot = &lines_[nextline_];
  for (lastline& l : lines_)
    if (l.fmt == fmt) slot = &l;
  if (slot == &lines_[nextline_]) nextline_ = (nextline_ + 1) % kLastLines;
  lastline& l = *slot;
  l.fmt = fmt;
  l.nargs = e.nargs;
  l.n = uint16_t(n);
  std::memcpy(l.text, o, n);
  for (size_t k = 0; k < e.nargs; ++k) {
    l.kinds[k] = e.args[k].kind;
    l.ends[k] = e.fieldends[k];
    l.plus[k] = e.args[k].plus;
    l.args[k] = c.args[k];
    uint8_t shown = 0;
    while (shown < e.args[k].form.width && o[l.ends[k] - shown - 1] != ' ') ++shown;
    l.digits[k] = shown;
  }
}

// A call that the model takes as text (apart, so that the calls it holds
// do not make room for the text).
void terminal::framedcall(const formatcache::call& c) {
  const std::vector<formatcache::entry::piece>& p = c.e->pieces;
  if (p.size() == 1) return framedout(p[0].text.data(), p[0].text.size());  // fixed text
  char text[formatcache::kMaxText];
  framedout(text, size_t(formatcache::put(c, text) - text));
}

std::string terminal::outfailure() const {
  if (outerr_ == 0) return std::string();
  return std::string("standard output could not be written (") + std::strerror(outerr_) +
         "); the dialogue after that point was lost";
}

void terminal::outfailed(int err) {
  outerr_ = err;
  plain_ = false;
}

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
  writeout();
  uint8_t c = 0;
  ssize_t r = -1;
  for (;;) {
    int stops = 0;
    const woke w = waitinput(in_, &stops);
    if (w == woke::interrupted) break;
    if (w == woke::stopsignal) {
      if (stops & kStopped) {
        ::tcsetattr(in_, TCSANOW, &saved);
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
  stopticker();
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

// Output to a terminal in frames. What the model passes on is kept until the
// next frame; a frame goes out when 50 ms have passed since the last one, so
// that the display keeps moving while text comes, and before every read,
// write to standard error and at exit (writeout).
namespace {

constexpr int64_t kFrameNs = 50'000'000;
constexpr uint32_t kClockedCalls = 8192;

int64_t coarsenow() {
  struct timespec t;
  ::clock_gettime(CLOCK_MONOTONIC_COARSE, &t);
  return int64_t(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

}  // namespace

void terminal::framedout(const char* p, size_t n) {
  frames_->write(p, n, &framed_);
  nextframe();
}

// The clock of frames: a thread that, 50 ms after each frame, sets due_ for
// the next call that writes, so that a progress call looks at one flag and
// not at the clock. It sleeps while no frame waits to be due. Where it
// cannot be made, the calls read the clock.
struct terminal::ticker {
  std::mutex m;
  std::condition_variable cv;
  pthread_t thread;
  std::atomic<bool>* due = nullptr;
  bool armed = false;  // a frame went out: due 50 ms after it
  bool quit = false;
  std::chrono::steady_clock::time_point at;

  static void* start(void* self) {
    static_cast<ticker*>(self)->run();
    return nullptr;
  }

  void run() {
    std::unique_lock<std::mutex> l(m);
    for (;;) {
      cv.wait(l, [this] { return armed || quit; });
      if (quit) return;
      const auto when = at;
      // Woken early by quit, or by a later frame that moved the time on.
      if (cv.wait_until(l, when, [this, when] { return quit || at != when; })) continue;
      armed = false;
      due->store(true, std::memory_order_relaxed);
    }
  }
};

void terminal::nextframe() {
  if (framed_.size() >= kHeld || due_.load(std::memory_order_relaxed) || (!ticker_ && clockdue()))
    sendframed(false);
}

// Until the ticker runs, the clock; it is made once the calls are many
// enough to pay for it (making a thread costs about what the clock costs
// over a few thousand calls), so a short run, a floppy's, makes none.
bool terminal::clockdue() {
  const int64_t since = coarsenow() - lastframe_;
  if (++clocked_ == kClockedCalls) startticker(since);
  return since >= kFrameNs;
}

void terminal::startticker(int64_t since) {
  auto t = std::make_unique<ticker>();
  t->due = &due_;
  // The thread takes no signal: they reach the program as before.
  sigset_t all, old;
  sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &old);
  const bool made = ::pthread_create(&t->thread, nullptr, &ticker::start, t.get()) == 0;
  ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
  if (!made) return;  // the clock goes on
  ticker_ = std::move(t);
  arm(std::max<int64_t>(0, kFrameNs - since));
}

// The next frame is due in ns from now.
void terminal::arm(int64_t ns) {
  {
    // Under the lock, so that a tick of the frame before cannot come after.
    std::lock_guard<std::mutex> l(ticker_->m);
    due_.store(false, std::memory_order_relaxed);
    ticker_->armed = true;
    ticker_->at = std::chrono::steady_clock::now() + std::chrono::nanoseconds(ns);
  }
  ticker_->cv.notify_one();
}

// A frame went out: the next is due 50 ms from now.
void terminal::rearm() {
  if (ticker_) return arm(kFrameNs);
  lastframe_ = coarsenow();
  due_.store(false, std::memory_order_relaxed);
}

void terminal::stopticker() {
  if (!ticker_) return;
  {
    std::lock_guard<std::mutex> l(ticker_->m);
    ticker_->quit = true;
  }
  ticker_->cv.notify_one();
  ::pthread_join(ticker_->thread, nullptr);
  ticker_.reset();
}

// Sends the model's frame and what it has passed on; with forget, something
// else may write to the terminal next, so the model lets go of the cursor.
void terminal::sendframed(bool forget) {
  frames_->frame(&framed_);
  if (forget) frames_->forget();
  rearm();
  struct winsize ws;
  if (::ioctl(out_, TIOCGWINSZ, &ws) == 0) frames_->resize(ws.ws_col, ws.ws_row);
  if (framed_.empty()) return;
  if (outerr_ == 0 && converts()) {
    framedconv_.clear();
    outconv_.convert(framed_.data(), framed_.size(), &framedconv_);
    sendout(framedconv_.data(), framedconv_.size());
  } else {
    sendout(framed_.data(), framed_.size());
  }
  framed_.clear();
}

}  // namespace platform
