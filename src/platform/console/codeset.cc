// The console's character sets, converted through iconv.
#include "platform/console/codeset.h"

#include "platform/console/cp932utf8.h"

#include <iconv.h>
#include <langinfo.h>
#include <strings.h>

#include <cctype>
#include <cerrno>
#include <clocale>
#include <cstdlib>
#include <cstring>

namespace platform {

namespace {

constexpr char kReplacement[] = "\xEF\xBF\xBD";  // U+FFFD


iconv_t badcd() { return reinterpret_cast<iconv_t>(-1); }

bool utf8name(const char* name) {
  return ::strcasecmp(name, "UTF-8") == 0 || ::strcasecmp(name, "UTF8") == 0;
}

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

// Whether iconv converts CP932 to the codeset at all.
bool writable(const char* codeset) {
  iconv_t cd = ::iconv_open(codeset, "CP932");
  if (cd == badcd()) return false;
  ::iconv_close(cd);
  return true;
}

uint64_t slotof(const std::string& u) {
  uint64_t v = uint64_t(u.size()) << 56;
  for (size_t i = 0; i < u.size(); ++i) v |= uint64_t(uint8_t(u[i])) << (8 * i);
  return v;
}

}  // namespace

bool encoding::raw() const { return sjiscodeset(name); }

bool encodingnamed(const std::string& name, encoding* e) {
  if (name == "auto") {
    *e = encoding::automatic;
  } else if (name == "sjis") {
    *e = encoding::sjis;
  } else if (name == "utf-8") {
    *e = encoding::utf8;
  } else {
    if (name.empty() || name.size() >= sizeof e->name || !writable(name.c_str())) return false;
    std::memset(e->name, 0, sizeof e->name);
    std::memcpy(e->name, name.data(), name.size());
  }
  return true;
}

bool sjiscodeset(const char* codeset) {
  static const char* const names[] = {"SHIFT_JIS", "SHIFT-JIS", "SJIS", "CP932", "WINDOWS-31J"};
  if (!codeset) return false;
  for (const char* n : names)
    if (::strcasecmp(codeset, n) == 0) return true;
  return false;
}

namespace {

// The locale name that setlocale(LC_CTYPE, "") takes: LC_ALL, LC_CTYPE or
// LANG, the first that is set and not empty; "C" without any.
const char* ctypename() {
  for (const char* var : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    const char* v = std::getenv(var);
    if (v && *v) return v;
  }
  return "C";
}

// The codeset of a locale's name, after its dot and before any "@", in
// lower case without its dashes and underscores ("ja_JP.Shift_JIS" gives
// "shiftjis"); "" for a name without one, or a path.
std::string namedcodeset(const char* name) {
  std::string codeset;
  const char* dot = std::strchr(name, '/') ? nullptr : std::strchr(name, '.');
  if (!dot) return codeset;
  for (const char* c = dot + 1; *c && *c != '@'; ++c)
    if (std::isalnum(uint8_t(*c))) codeset.push_back(char(std::tolower(uint8_t(*c))));
  return codeset;
}

// Whether the locale named gets UTF-8 whatever its files hold: the C locale
// (ASCII, given UTF-8 below), or a name whose codeset, after its dot, is
// UTF-8 (the locale has UTF-8, or it is not there, and then UTF-8 is the
// default). Its files are then never read: loading a locale costs a
// quarter of a millisecond, as much as a short pass's whole dialogue.
bool utf8locale(const char* name) {
  if (std::strcmp(name, "C") == 0 || std::strcmp(name, "POSIX") == 0) return true;
  return namedcodeset(name) == "utf8";
}

}  // namespace

encoding localenamed(const char* name) {
  const std::string codeset = namedcodeset(name);
  for (const char* sjis : {"sjis", "shiftjis", "cp932", "windows31j", "ms932"})
    if (codeset == sjis) return encoding::sjis;
  encoding euc;
  if ((codeset == "eucjp" || codeset == "ujis") && encodingnamed("EUC-JP", &euc)) return euc;
  return encoding::utf8;
}

encoding resolve(const encoding& e) {
  if (!(e == encoding::automatic)) return e;
  if (utf8locale(ctypename())) return encoding::utf8;
  // The character-type category is set only to learn its codeset, then put
  // back, so that the program's formatting stays that of the C locale. The
  // other categories are not loaded at all.
  const char* was = std::setlocale(LC_CTYPE, nullptr);
  std::string saved = was ? was : "C";
  std::string codeset;
  const bool loaded = std::setlocale(LC_CTYPE, "") != nullptr;
  if (loaded) {
    const char* c = ::nl_langinfo(CODESET);
    codeset = c ? c : "";
  }
  std::setlocale(LC_CTYPE, saved.c_str());
  // A locale that is not installed (glibc has none of Shift-JIS) still
  // names the codeset its user's terminal shows.
  if (!loaded) return localenamed(ctypename());
  if (sjiscodeset(codeset.c_str())) return encoding::sjis;
  encoding named;
  // The C locale's ASCII gets UTF-8, as a terminal in that locale mostly
  // shows it.
  if (codeset == "ANSI_X3.4-1968" || !encodingnamed(codeset, &named)) return encoding::utf8;
  return named;
}

// iconv is opened when the first text comes: a console that converts
// nothing (its output discarded, or raw CP932) never loads the converter.
cp932out::cp932out(const encoding& to) : to_(to), cd_(badcd()) {}

cp932out::~cp932out() {
  if (static_cast<iconv_t>(cd_) != badcd()) ::iconv_close(static_cast<iconv_t>(cd_));
}

void cp932out::retarget(const encoding& to) { to_ = to; }

namespace {

// A table entry of cp932utf8.h as a slot.
uint64_t tableslot(uint32_t v) { return uint64_t(v >> 24) << 56 | (v & 0xFFFFFF); }

}  // namespace

// UTF-8 comes from the table made at build time, any other codeset from
// iconv, opened when the first text comes.
void cp932out::open() {
  opened_ = true;
  const bool utf8 = utf8name(to_.name);
  replacement_ = slotof(utf8 ? kReplacement : "?");
  if (utf8) {
    table_ = true;
    ascii_ = true;
    for (int c = 0; c < 128; ++c) ascii_ = ascii_ && kCp932Utf8Singles[c] == (1u << 24 | unsigned(c));
    return;
  }
  cd_ = ::iconv_open(to_.name, "CP932");
  // CP932 has ASCII in its lower half; iconv is asked once whether the
  // codeset has it there too.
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
uint64_t cp932out::lookup(uint64_t* slot, const char* p, size_t n) {
  if (table_) {
    const uint32_t v = kCp932Utf8Singles[uint8_t(p[0])];  // pairs are taken in pair()
    return *slot = v == 0 ? replacement_ : tableslot(v);
  }
  std::string u;
  bool bad = false;
  runiconv(static_cast<iconv_t>(cd_), p, n, &u,
           [&bad](const uint8_t*, size_t left, std::string*) -> size_t {
             bad = true;
             return left;
           });
  return *slot = bad || u.empty() || u.size() > 3 * n ? replacement_ : slotof(u);
}

// A lead byte and a trail byte: one character (the replacement when CP932
// has none there). A lead byte before a byte that cannot be a trail byte
// stands alone for the replacement, and that byte starts afresh.
inline uint64_t cp932out::pair(uint8_t lead, uint8_t next) {
  if (table_) {
    const uint32_t v = kCp932Utf8Pairs[cp932leadrow(lead)][next - kCp932FirstTrail];
    return v == 0 ? replacement_ : tableslot(v);
  }
  std::unique_ptr<uint64_t[]>& row = rows_[lead];
  if (!row) row = std::make_unique<uint64_t[]>(256);
  if (row[next] != 0) return row[next];
  const char c[2] = {char(lead), char(next)};
  return lookup(&row[next], c, 2);
}

namespace {

// Stores the bytes of a slot at o, and seven bytes whatever its length;
// returns the end of its own.
inline char* put(char* o, uint64_t v) {
  const size_t n = size_t(v >> 56);
  for (size_t i = 0; i < 7; ++i) o[i] = char(v >> (8 * i));
  return o + n;
}

}  // namespace

char* cp932out::convert(const char* p, size_t n, char* o) {
  if (!opened_) open();
  size_t i = 0;
  const uint8_t* u = reinterpret_cast<const uint8_t*>(p);
  if (held_ >= 0 && n > 0) {
    const bool trail = cp932trailbyte(u[0]);
    o = put(o, trail ? pair(uint8_t(held_), u[0]) : replacement_);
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
    if (!cp932leadbyte(c)) {
      uint64_t v = singles_[c];
      if (v == 0) v = lookup(&singles_[c], p + i, 1);
      o = put(o, v);
      ++i;
      continue;
    }
    if (i + 1 == n) {
      held_ = c;
      break;
    }
    const bool trail = cp932trailbyte(u[i + 1]);
    o = put(o, trail ? pair(c, u[i + 1]) : replacement_);
    i += trail ? 2 : 1;
  }
  return o;
}

void cp932out::convert(const char* p, size_t n, std::string* out) {
  const size_t start = out->size();
  out->resize(start + 3 * n + 11);
  char* end = convert(p, n, out->data() + start);
  out->resize(size_t(end - out->data()));
}

bool cp932out::writesascii() {
  if (!opened_) open();
  return ascii_;
}

bool cp932out::convertwhole(const char* p, size_t n, std::string* out) {
  const int saved = held_;
  held_ = -1;
  out->clear();
  convert(p, n, out);
  const bool whole = held_ < 0;
  held_ = saved;
  return whole;
}

void cp932out::finish(std::string* out) {
  if (held_ >= 0) {
    char buf[8];
    out->append(buf, size_t(put(buf, replacement_) - buf));
  }
  held_ = -1;
}

std::string tocp932(const std::string& s, const encoding& from) {
  iconv_t cd = ::iconv_open("CP932", from.name);
  const bool utf8 = utf8name(from.name);
  std::string out;
  runiconv(cd, s.data(), s.size(), &out,
           [utf8](const uint8_t* q, size_t left, std::string* o) -> size_t {
             o->push_back('?');
             size_t len = utf8 ? utf8length(q, left) : 0;
             return len ? len : 1;
           });
  if (cd != badcd()) ::iconv_close(cd);
  return out;
}

// Full-width punctuation, letters and digits, kana and the kanji.
bool cp932surelywide(uint8_t l, uint8_t t) {
  switch (l) {
    case 0x81:
      return (t >= 0x40 && t <= 0x49) || t == 0x5B || t == 0x69 || t == 0x6A;
    case 0x82:
      return (t >= 0x4F && t <= 0x58) || (t >= 0x60 && t <= 0x79) || (t >= 0x81 && t <= 0x9A) ||
             (t >= 0x9F && t <= 0xF1);
    case 0x83:
      return t <= 0x96;
    case 0x88:
      return t >= 0x9F;
    case 0x98:
      return t <= 0x72 || t >= 0x9F;
    case 0xEA:
      return t <= 0xA4;
    default:
      return (l >= 0x89 && l <= 0x9F) || (l >= 0xE0 && l <= 0xE9);
  }
}

size_t cp932run(const char* p, size_t n, unsigned limit, unsigned* lo, unsigned* hi) {
  const uint8_t* u = reinterpret_cast<const uint8_t*>(p);
  size_t i = 0;
  unsigned l = 0, h = 0;
  while (i < n && h < limit) {
    if (cp932single(u[i])) {
      ++l;
      ++h;
      ++i;
    } else if (cp932leadbyte(u[i]) && i + 1 < n && cp932trailbyte(u[i + 1])) {
      l += cp932surelywide(u[i], u[i + 1]) ? 2 : 1;
      h += 2;
      i += 2;
    } else {
      break;
    }
  }
  *lo = l;
  *hi = h;
  return i;
}

}  // namespace platform
