// The console's character sets: the program's CP932 and the codeset of the
// user's terminal, both ways.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace platform {

// A console encoding: automatic (the locale's codeset, found at the first
// text), or a codeset by the name iconv knows it by. Shift-JIS and CP932
// are the program's own bytes, passed as they stand.
struct encoding {
  char name[48];

  static const encoding automatic, sjis, utf8;
  bool operator==(const encoding& o) const { return std::string_view(name) == o.name; }
  // True for the program's own bytes, false for a codeset they are converted to.
  bool raw() const;
};
inline constexpr encoding encoding::automatic{"auto"};
inline constexpr encoding encoding::sjis{"SHIFT_JIS"};
inline constexpr encoding encoding::utf8{"UTF-8"};

// The encoding of name: "auto", "sjis", "utf-8", or any codeset that iconv
// converts CP932 to (its name at most 47 bytes). Returns false for a name
// that is none of these.
bool encodingnamed(const std::string& name, encoding* e);

// True when a locale codeset (nl_langinfo(CODESET)) is Shift-JIS or CP932.
bool sjiscodeset(const char* codeset);
// The encoding that automatic stands for in the process's locale: its
// codeset, but UTF-8 for the C locale's ASCII and for a codeset that iconv
// cannot write; for a locale that cannot be loaded, what its name gives
// (localenamed). Others stand for themselves.
encoding resolve(const encoding& e);
// The encoding that the codeset in a locale's name gives (after its dot, in
// any case, with or without dashes and underscores): the program's own
// bytes for SJIS, Shift_JIS, CP932, Windows-31J and MS932, EUC-JP for eucJP,
// EUC-JP and ujis, and UTF-8 for any other name.
encoding localenamed(const char* name);

// CP932 to a codeset, one stream of writes: a lead byte at the end of a
// write is kept until the trail byte arrives with the next one. A byte that
// is no CP932 character, or a character that the codeset cannot hold, comes
// out as U+FFFD in UTF-8 and as "?" elsewhere.
class cp932out {
 public:
  explicit cp932out(const encoding& to = encoding::utf8);
  ~cp932out();
  cp932out(const cp932out&) = delete;
  cp932out& operator=(const cp932out&) = delete;

  // The codeset written from now on; call before the first text.
  void retarget(const encoding& to);
  // Writes the conversion of p[0..n) at o, which has room for 3 * n + 11
  // bytes, and returns its end.
  char* convert(const char* p, size_t n, char* o);
  // Appends the conversion of p[0..n) to out.
  void convert(const char* p, size_t n, std::string* out);
  // Appends what a lead byte left waiting stands for.
  void finish(std::string* out);
  // True when no lead byte waits for its trail.
  bool idle() const { return held_ < 0; }
  // True when the codeset writes ASCII as it stands.
  bool writesascii();
  // Sets out to the conversion of a whole text p[0..n), apart from the
  // stream of writes; false when the text ends inside a character.
  bool convertwhole(const char* p, size_t n, std::string* out);

 private:
  // A slot holds a character's conversion: its length in the top byte, its
  // bytes from the lowest; 0 until the character is first converted. A
  // character is at most three bytes for each of its CP932 bytes.
  void open();
  uint64_t lookup(uint64_t* slot, const char* p, size_t n);
  uint64_t pair(uint8_t lead, uint8_t next);

  encoding to_;
  void* cd_;
  bool opened_ = false;
  bool table_ = false;    // UTF-8 from the table of cp932utf8.h, not iconv
  bool ascii_ = false;    // bytes below 80h stand for themselves
  uint64_t replacement_;  // the slot of a character that cannot be written
  int held_ = -1;         // a lead byte whose trail has not come yet
  std::array<uint64_t, 256> singles_{};
  // One row of 256 slots for each lead byte, made when the lead first comes.
  std::array<std::unique_ptr<uint64_t[]>, 256> rows_;
};

// A line of input in codeset from back to CP932; a character that CP932
// lacks, and a byte that is no character of from, become "?".
std::string tocp932(const std::string& s, const encoding& from);

// The columns of CP932 text on a terminal. A character of one byte (ASCII
// from space to tilde, half-width katakana) takes one; a two-byte character
// takes two, but on some terminals one (symbols, Greek, Cyrillic, box
// drawing, unassigned codes): lo and hi count the least and the most.
// Returns how many bytes of p[0..n) are whole characters of one or two
// columns, from the start, stopping before a control byte, a broken
// character or a lead byte at the end, or once hi has reached limit; *lo and
// *hi get their columns.
size_t cp932run(const char* p, size_t n, unsigned limit, unsigned* lo, unsigned* hi);
// Whether a byte is a character of one column on its own.
constexpr bool cp932single(uint8_t c) { return (c >= 0x20 && c <= 0x7E) || (c >= 0xA1 && c <= 0xDF); }
// Whether a two-byte character is two columns wide on every terminal.
bool cp932surelywide(uint8_t lead, uint8_t trail);

}  // namespace platform
