#include "platform/terminal.h"

#include <iconv.h>
#include <langinfo.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <clocale>
#include <cstring>
#include <strings.h>

namespace platform {

namespace {

constexpr char kReplacement[] = "\xEF\xBF\xBD";  // U+FFFD

bool cp932lead(uint8_t c) { return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC); }
bool cp932trail(uint8_t c) { return c >= 0x40 && c <= 0xFC && c != 0x7F; }

iconv_t badcd() { return reinterpret_cast<iconv_t>(-1); }

// Runs cd over in, appending to out; at a byte that cannot be converted it
// appends what onbad returns and goes on after the bytes that onbad skips.
template <typename F>
void runiconv(iconv_t cd, const char* p, size_t n, std::string* out, F onbad) {
  if (cd == badcd()) {
    out->append(p, n);
    return;
  }
  char* in = const_cast<char*>(p);
  size_t left = n;
  char buf[1024];
  while (left > 0) {
    char* o = buf;
    size_t room = sizeof buf;
    size_t r = ::iconv(cd, &in, &left, &o, &room);
    out->append(buf, size_t(o - buf));
    if (r != size_t(-1) || errno == E2BIG) continue;
    size_t skip = onbad(reinterpret_cast<const uint8_t*>(in), left, out);
    in += skip;
    left -= skip;
    ::iconv(cd, nullptr, nullptr, nullptr, nullptr);
  }
}

// The length of the UTF-8 sequence at p, or 0 when none starts there.
size_t utf8length(const uint8_t* p, size_t n) {
  size_t len = p[0] >= 0xC2 && p[0] <= 0xDF   ? 2
               : p[0] >= 0xE0 && p[0] <= 0xEF ? 3
               : p[0] >= 0xF0 && p[0] <= 0xF4 ? 4
                                              : 0;
  if (len == 0 || len > n) return 0;
  for (size_t i = 1; i < len; ++i)
    if ((p[i] & 0xC0) != 0x80) return 0;
  return len;
}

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

bool sjiscodeset(const char* codeset) {
  static const char* const names[] = {"SHIFT_JIS", "SHIFT-JIS", "SJIS", "CP932", "WINDOWS-31J"};
  if (!codeset) return false;
  for (const char* n : names)
    if (::strcasecmp(codeset, n) == 0) return true;
  return false;
}

encoding resolve(encoding e) {
  if (e != encoding::automatic) return e;
  // The character-type category is set only to learn its codeset, then put
  // back, so that the program's formatting stays that of the C locale. The
  // other categories are not loaded at all.
  const char* was = std::setlocale(LC_CTYPE, nullptr);
  std::string saved = was ? was : "C";
  bool sjis = std::setlocale(LC_CTYPE, "") && sjiscodeset(::nl_langinfo(CODESET));
  std::setlocale(LC_CTYPE, saved.c_str());
  return sjis ? encoding::sjis : encoding::utf8;
}

// iconv is opened when the first text comes: a console that converts
// nothing (its output discarded, or raw CP932) never loads the converter.
cp932toutf8::cp932toutf8() : cd_(badcd()) {}

cp932toutf8::~cp932toutf8() {
  if (static_cast<iconv_t>(cd_) != badcd()) ::iconv_close(static_cast<iconv_t>(cd_));
}

void cp932toutf8::open() {
  opened_ = true;
  cd_ = ::iconv_open("UTF-8", "CP932");
  // CP932 has ASCII in its lower half; iconv is asked once whether it says so.
  char lower[128];
  for (int c = 0; c < 128; ++c) lower[c] = char(c);
  std::string u;
  runiconv(static_cast<iconv_t>(cd_), lower, sizeof lower, &u,
           [](const uint8_t*, size_t, std::string*) -> size_t { return 1; });
  ascii_ = u == std::string(lower, sizeof lower);
}

// Every character is converted through iconv once, the first time it comes,
// and taken from the tables after that: progress lines repeat the same few
// characters many thousand times.
uint32_t cp932toutf8::lookup(uint32_t* slot, const char* p, size_t n) {
  std::string u;
  runiconv(static_cast<iconv_t>(cd_), p, n, &u,
           [](const uint8_t*, size_t left, std::string* o) -> size_t {
             o->append(kReplacement);
             return left;
           });
  // One character of CP932 is at most three bytes of UTF-8.
  if (u.empty() || u.size() > 3) u = kReplacement;
  uint32_t v = uint32_t(u.size()) << 24;
  for (size_t i = 0; i < u.size(); ++i) v |= uint32_t(uint8_t(u[i])) << (8 * i);
  return *slot = v;
}

// A lead byte and a trail byte: one character (U+FFFD when CP932 has none
// there). A lead byte before a byte that cannot be a trail byte stands alone
// for U+FFFD, and that byte starts afresh.
inline uint32_t cp932toutf8::pair(uint8_t lead, uint8_t next) {
  std::unique_ptr<uint32_t[]>& row = rows_[lead];
  if (!row) row = std::make_unique<uint32_t[]>(256);
  if (row[next] != 0) return row[next];
  const char c[2] = {char(lead), char(next)};
  return lookup(&row[next], c, 2);
}

namespace {

// Stores the UTF-8 of a slot at o; returns its end.
inline char* put(char* o, uint32_t v) {
  o[0] = char(v);
  o[1] = char(v >> 8);
  o[2] = char(v >> 16);
  return o + (v >> 24);
}

}  // namespace

char* cp932toutf8::convert(const char* p, size_t n, char* o) {
  if (!opened_) open();
  size_t i = 0;
  const uint8_t* u = reinterpret_cast<const uint8_t*>(p);
  if (held_ >= 0 && n > 0) {
    const bool trail = cp932trail(u[0]);
    o = put(o, trail ? pair(uint8_t(held_), u[0]) : kReplacementSlot);
    i = trail ? 1 : 0;
    held_ = -1;
  }
  while (i < n) {
    const uint8_t c = u[i];
    if (c < 0x80 && ascii_) {
      // A run of ASCII as it stands.
      size_t j = i + 1;
      while (j < n && u[j] < 0x80) ++j;
      std::memcpy(o, p + i, j - i);
      o += j - i;
      i = j;
      continue;
    }
    if (!cp932lead(c)) {
      uint32_t v = singles_[c];
      if (v == 0) v = lookup(&singles_[c], p + i, 1);
      o = put(o, v);
      ++i;
      continue;
    }
    if (i + 1 == n) {
      held_ = c;
      break;
    }
    const bool trail = cp932trail(u[i + 1]);
    o = put(o, trail ? pair(c, u[i + 1]) : kReplacementSlot);
    i += trail ? 2 : 1;
  }
  return o;
}

void cp932toutf8::convert(const char* p, size_t n, std::string* out) {
  const size_t start = out->size();
  out->resize(start + 3 * n + 3);
  char* end = convert(p, n, out->data() + start);
  out->resize(size_t(end - out->data()));
}

void cp932toutf8::finish(std::string* out) {
  if (held_ >= 0) out->append(kReplacement);
  held_ = -1;
}

std::string utf8tocp932(const std::string& s) {
  iconv_t cd = ::iconv_open("CP932", "UTF-8");
  std::string out;
  runiconv(cd, s.data(), s.size(), &out,
           [](const uint8_t* q, size_t left, std::string* o) -> size_t {
             o->push_back('?');
             size_t len = utf8length(q, left);
             return len ? len : 1;
           });
  if (cd != badcd()) ::iconv_close(cd);
  return out;
}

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
      discard_(nulldevice(out)) {
  if (frames && !discard_ && ::isatty(out)) frames_ = std::make_unique<framer>();
}

terminal::~terminal() { finish(); }

// The encoding is resolved when the first text is written or read.
bool terminal::utf8() {
  if (enc_ == encoding::automatic) enc_ = resolve(enc_);
  return enc_ == encoding::utf8;
}

// Standard output is held as the program wrote it and converted when it is
// written out: one conversion for many progress lines.
void terminal::writeout() {
  if (frames_) sendframed(true);
  if (pendn_ == 0) return;
  if (utf8()) {
    char* end = outconv_.convert(pending_, pendn_, converted_);
    writeall(out_, converted_, size_t(end - converted_));
  } else {
    writeall(out_, pending_, pendn_);
  }
  pendn_ = 0;
}

void terminal::out(const char* p, size_t n) {
  if (discard_) return;
  if (frames_) return framedout(p, n);
  while (n > 0) {
    if (pendn_ == kHeld) writeout();
    const size_t k = std::min(n, kHeld - pendn_);
    std::memcpy(pending_ + pendn_, p, k);
    pendn_ += k;
    p += k;
    n -= k;
  }
}

void terminal::err(const char* p, size_t n) {
  writeout();
  std::string s;
  if (utf8())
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
  *line = utf8() ? utf8tocp932(raw) : raw;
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
  if (enc_ == encoding::utf8) {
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
  if (utf8()) {
    framedconv_.clear();
    outconv_.convert(framed_.data(), framed_.size(), &framedconv_);
    writeall(out_, framedconv_.data(), framedconv_.size());
  } else {
    writeall(out_, framed_.data(), framed_.size());
  }
  framed_.clear();
}

}  // namespace platform
