#include "platform/terminal.h"

#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace platform {

namespace {

void writeall(int fd, const char* p, size_t n) {
  while (n > 0) {
    ssize_t r = ::write(fd, p, n);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return;  // nowhere to write: the text is lost, the program goes on
    p += r;
    n -= size_t(r);
  }
}

// The terminal mode saved while a key wait has changed it. A signal that
// ends the process puts it back first; this state is process-wide because
// signals are.
volatile sig_atomic_t rawactive = 0;
int rawfd = -1;
struct termios rawsaved;
constexpr int kFatalSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
struct sigaction oldactions[sizeof kFatalSignals / sizeof kFatalSignals[0]];
bool installed[sizeof kFatalSignals / sizeof kFatalSignals[0]];

void restoreraw() {
  if (rawactive) {
    ::tcsetattr(rawfd, TCSANOW, &rawsaved);
    rawactive = 0;
  }
}

// Restores the terminal, then dies of the signal as if we had not caught it
// (SA_RESETHAND has put the default action back, SA_NODEFER lets it through).
void onfatal(int sig) {
  int saved = errno;
  restoreraw();
  ::raise(sig);
  errno = saved;
}

void enterraw(int fd, const struct termios& saved) {
  rawfd = fd;
  rawsaved = saved;
  rawactive = 1;
  for (size_t i = 0; i < sizeof kFatalSignals / sizeof kFatalSignals[0]; ++i) {
    installed[i] = false;
    struct sigaction old;
    if (::sigaction(kFatalSignals[i], nullptr, &old) != 0 || old.sa_handler == SIG_IGN)
      continue;  // an ignored signal stays ignored
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_handler = onfatal;
    sa.sa_flags = SA_RESETHAND | SA_NODEFER;
    sigemptyset(&sa.sa_mask);
    if (::sigaction(kFatalSignals[i], &sa, &oldactions[i]) == 0) installed[i] = true;
  }
}

void leaveraw() {
  restoreraw();
  for (size_t i = 0; i < sizeof kFatalSignals / sizeof kFatalSignals[0]; ++i)
    if (installed[i]) ::sigaction(kFatalSignals[i], &oldactions[i], nullptr);
}

}  // namespace

namespace {

bool nulldevice(int fd) {
  struct stat st, null;
  return ::fstat(fd, &st) == 0 && S_ISCHR(st.st_mode) && ::stat("/dev/null", &null) == 0 &&
         S_ISCHR(null.st_mode) && st.st_rdev == null.st_rdev;
}

}  // namespace

terminal::terminal(encoding e, int in, int out, int err, bool frames)
    : in_(in),
      out_(out),
      err_(err),
      enc_(e),
      tty_(::isatty(in)),
      discard_(nulldevice(out)),
      outconv_(e),
      errconv_(e) {
  if (frames && !discard_ && ::isatty(out)) frames_ = std::make_unique<framer>();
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
// one write for many progress lines.
void terminal::writeout() {
  if (frames_) sendframed(true);
  if (pendn_ == 0) return;
  writeall(out_, pending_, pendn_);
  pendn_ = 0;
}

void terminal::out(const char* p, size_t n) {
  if (discard_) return;
  if (frames_) return framedout(p, n);
  const bool conv = converts();
  while (n > 0) {
    // Converted text is at most three bytes for each byte, and eleven more.
    const size_t room = kHeld - pendn_;
    const size_t k = std::min(n, conv ? (room > 11 ? (room - 11) / 3 : 0) : room);
    if (k == 0) {
      writeout();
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

// Formatted text goes through the formats taken apart once, their fixed text
// already converted; a console whose output nobody reads formats nothing.
void terminal::outf(const char* fmt, va_list ap) {
  if (discard_) return;
  formatcache::call c;
  if (frames_) {
    if (!formats_.take(fmt, ap, nullptr, &c)) return console::outf(fmt, ap);
    // A progress line is held as its format and numbers: only the line that
    // goes out in a frame is ever formatted.
    if (frames_->writeline(c, &framed_)) return framedout(nullptr, 0);
    const std::vector<formatcache::entry::piece>& p = c.e->pieces;
    if (p.size() == 1) return framedout(p[0].text.data(), p[0].text.size());  // fixed text
    char text[formatcache::kMaxText];
    return framedout(text, size_t(formatcache::put(c, text) - text));
  }
  const bool conv = converts();
  if (!formats_.take(fmt, ap, conv ? &outconv_ : nullptr, &c)) return console::outf(fmt, ap);
  if (kHeld - pendn_ < formatcache::kMaxText) writeout();
  pendn_ = size_t(formatcache::put(c, pending_ + pendn_) - pending_);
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

int terminal::getbyte() {
  if (inpos_ >= input_.size()) {
    // A terminal gives at most one line a read. Elsewhere one byte is read at
    // a time, so that what the program does not take stays in standard input
    // for whoever reads it next (a script feeding several commands).
    input_.resize(tty_ ? 4096 : 1);
    inpos_ = 0;
    ssize_t r;
    do {
      r = ::read(in_, input_.data(), input_.size());
    } while (r < 0 && errno == EINTR);
    // A read error (a hung-up terminal, a closed descriptor) ends the input
    // as end of file does.
    input_.resize(r > 0 ? size_t(r) : 0);
    if (r <= 0) return -1;
  }
  return uint8_t(input_[inpos_++]);
}

bool terminal::readline(std::string* line) {
  writeout();
  std::string raw;
  int c = getbyte();
  if (c < 0) return false;
  while (c >= 0 && c != '\n') {
    raw.push_back(char(c));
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
// prompt shows is not echoed.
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
  ssize_t r;
  do {
    r = ::read(in_, &c, 1);
  } while (r < 0 && errno == EINTR);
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
  return r == 1 ? c : -1;
}

void terminal::finish() {
  writeout();
  // Only a console that has converted something can hold a lead byte.
  if (converting_ == 1) {
    std::string s;
    outconv_.finish(&s);
    writeall(out_, s.data(), s.size());
    s.clear();
    errconv_.finish(&s);
    writeall(err_, s.data(), s.size());
  }
  restoreraw();
}

void terminal::show() { writeout(); }

// Output to a terminal in frames. What the model passes on is kept until the
// next frame; a frame goes out when 50 ms have passed since the last one, so
// that the display keeps moving while text comes, and before every read,
// write to standard error and at exit (writeout).
namespace {

constexpr int64_t kFrameNs = 50'000'000;

int64_t coarsenow() {
  struct timespec t;
  ::clock_gettime(CLOCK_MONOTONIC_COARSE, &t);
  return int64_t(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

}  // namespace

void terminal::framedout(const char* p, size_t n) {
  frames_->write(p, n, &framed_);
  if (framed_.size() >= kHeld || coarsenow() - lastframe_ >= kFrameNs) sendframed(false);
}

// Sends the model's frame and what it has passed on; with forget, something
// else may write to the terminal next, so the model lets go of the cursor.
void terminal::sendframed(bool forget) {
  frames_->frame(&framed_);
  if (forget) frames_->forget();
  lastframe_ = coarsenow();
  struct winsize ws;
  if (::ioctl(out_, TIOCGWINSZ, &ws) == 0) frames_->resize(ws.ws_col, ws.ws_row);
  if (framed_.empty()) return;
  if (converts()) {
    framedconv_.clear();
    outconv_.convert(framed_.data(), framed_.size(), &framedconv_);
    writeall(out_, framedconv_.data(), framedconv_.size());
  } else {
    writeall(out_, framed_.data(), framed_.size());
  }
  framed_.clear();
}

}  // namespace platform
