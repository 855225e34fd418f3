// The formatting of conprintf and coneprintf.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/console/codeset.h"

namespace platform {

// Receives the formatted text of one call, with the context (to) that the
// caller gave.
using sink = void (*)(void* to, const char* p, size_t n);

// Formats fmt as vsnprintf does and hands the text to put in one piece. The
// conversions the program's texts use (flags, widths, l/h/hh; d i u x X c s
// %%) are formatted here, since progress lines are written many thousand
// times a pass; any other format goes to vsnprintf. quick and again are the
// same argument list, each started by the caller: when the quick formatter
// gives way, vsnprintf takes the arguments from the second one.
void formatted(const char* fmt, va_list quick, va_list again, sink put, void* to);

// One conversion of a format: flags, width and length, as far as the quick
// formatter takes them.
struct conversion {
  bool left = false, zero = false, plus = false, space = false;
  int width = 0;
  int length = 0;  // 0 none, 1 l, -1 h, -2 hh
  char conv = 0;
};

// The program's formats taken apart once, for a console that writes the
// same few of them many thousand times a pass: each format's fixed text is
// kept as the console writes it (converted once to its codeset), and only
// its numbers are formatted at each call.
// The decimal digits of v, written backwards to end; returns their start.
char* decimal(uint64_t v, char* end);

class formatcache {
 public:
  static constexpr size_t kMaxText = 1024;
  // What put may write past the end of a call's text, within kMaxText.
  static constexpr size_t kSlack = 32;
  static constexpr size_t kMaxArgs = 8;

  // A format taken apart: pieces of fixed text, each followed by one
  // integer conversion (none after the last).
  struct entry {
    struct piece {
      std::string text;
      conversion form;
      bool last = false;
      uint64_t plus = 0, minus = 0;  // the least magnitudes wider than the field
      bool padded = false;  // decimal, right-aligned with spaces, no sign flag
      uint8_t shortn = 0;   // the length of text when it is in shorttext too
      char shorttext[32] = {};
    };
    static constexpr uint8_t kLongText = 0xFF;  // shortn of a text not in shorttext
    // What a call looks at first, together at the start of the entry (a
    // progress line's call reads only these).
    bool usable = false;
    // For a format of one line of fixed width, whose text is linetext below;
    // false when the format does not end in its only newline, or a field
    // has no width.
    bool oneline = false;
    uint8_t nargs = 0;
    // Every argument an unsigned int (u x X without a length), fetched by
    // take() itself.
    bool allunsigned = false;
    // The text of a format without conversions, when it is that short.
    uint8_t fixedn = kLongText;
    char fixed[12] = {};
    // The integer conversions in turn, as take() fetches and measures them.
    struct argument {
      uint8_t kind = 0;  // kUnsigned, kInt or kOther
      conversion form;
      uint64_t plus = 0, minus = 0;
    };
    // An unsigned int (u x X), an int (d i), or any other length.
    static constexpr uint8_t kUnsigned = 0, kInt = 1, kOther = 2;
    argument args[kMaxArgs];
    std::string fmt;
    const char* at = nullptr;  // where the program keeps that text
    std::vector<piece> pieces;
    // A one-line format's fixed text without the final newline, and the
    // widths of its fields.
    std::string linetext;
    uint16_t fieldwidths = 0;
    uint32_t generation = 0;  // counts the formats this entry has held
    // For a format whose every field is a right-aligned decimal with spaces
    // (padded) of width 1 to 18: the length of its text at every call whose
    // numbers fit their fields, and where each field ends in that text; a
    // call's text then differs from another's only in its fields' digits.
    // layoutn is 0 for any other format.
    uint16_t layoutn = 0;
    uint16_t fieldends[kMaxArgs] = {};
  };
  // One call of a format: the format and its arguments. fits tells that
  // every number is within the width of its field, so that the text is as
  // wide as at every other such call of a one-line format.
  struct call {
    const entry* e = nullptr;
    uint64_t args[kMaxArgs];
    bool fits = false;
  };

  formatcache();
  ~formatcache();
  formatcache(const formatcache&) = delete;
  formatcache& operator=(const formatcache&) = delete;

  // Takes fmt apart (once; its fixed text as c converts it, as it stands
  // when c is null) and its arguments from ap into *out. A format is known
  // again by its address: the program's formats are texts that stay where
  // they are while it runs. Returns false,
  // having taken no argument, when c holds a lead byte from an earlier
  // write, or for a format that it leaves to formatted(): one with a
  // conversion other than integers (d i u x X, flags, width, l h hh) and
  // "%%" or with more than kMaxArgs, fixed text that ends inside a
  // character, a text that can be longer than kMaxText, or a codeset that
  // does not write ASCII as it stands.
  bool take(const char* fmt, va_list ap, cp932out* c, call* out) {
    // The memo of find() looked at here first: a progress line's format is
    // taken many thousand times a pass.
    const memo& m = memos_[(reinterpret_cast<uintptr_t>(fmt) >> 3) % kMemos];
    entry* e = (!c || c->idle()) && m.fmt == fmt ? m.e : find(fmt, c);
    if (!e || !e->usable) return false;
    if (e->nargs > 0) return takeargs(e, ap, out), true;
    out->e = e;  // fixed text
    out->fits = true;
    return true;
  }
  // The arguments of a call of e, a format whose every argument is an
  // unsigned int (allunsigned), from ap into *out.
  static void takeunsigned(const entry* e, va_list ap, call* out) {
    out->e = e;
    bool fits = true;
    va_list args;
    va_copy(args, ap);
    for (size_t k = 0; k < e->nargs; ++k) {
      const uint64_t v = va_arg(args, unsigned);
      out->args[k] = v;
      fits = fits && v < e->args[k].plus;
    }
    va_end(args);
    out->fits = fits;
  }
  // Writes the text of a call at o, which has room for kMaxText bytes, and
  // returns its end.
  static char* put(const call& c, char* o);
  // take and put in one: writes the text of fmt with the arguments of ap at
  // o (room for kMaxText bytes) and returns its end; nullptr, having
  // written and taken nothing, where take returns false.
  char* write(const char* fmt, va_list ap, cp932out* c, char* o);

 private:
  static void compile(const char* fmt, cp932out* c, entry* e);
  static void takeargs(entry* e, va_list ap, call* out);
  // The usable entry of fmt, taken apart first if it is new; nullptr where
  // take returns false.
  entry* find(const char* fmt, cp932out* c);
  struct memo {
    const char* fmt = nullptr;
    entry* e = nullptr;
  };
  static constexpr size_t kMemos = 16;
  memo memos_[kMemos];
  static constexpr size_t kEntries = 64;
  std::vector<std::unique_ptr<entry>> entries_[kEntries];
};

}  // namespace platform
