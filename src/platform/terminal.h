// The console over the process's standard input, output and error.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/console.h"
#include "platform/frames.h"

namespace platform {

enum class encoding { automatic, sjis, utf8 };

// True when a locale codeset (nl_langinfo(CODESET)) is Shift-JIS or CP932.
bool sjiscodeset(const char* codeset);
// The encoding that automatic stands for in the process's locale; sjis and
// utf8 stand for themselves.
encoding resolve(encoding e);

// CP932 to UTF-8, one stream of writes: a lead byte at the end of a write is
// kept until the trail byte arrives with the next one. Bytes that are no
// CP932 character come out as U+FFFD.
class cp932toutf8 {
 public:
  cp932toutf8();
  ~cp932toutf8();
  cp932toutf8(const cp932toutf8&) = delete;
  cp932toutf8& operator=(const cp932toutf8&) = delete;

  // Writes the UTF-8 of p[0..n) at o, which has room for 3 * n + 3 bytes,
  // and returns its end.
  char* convert(const char* p, size_t n, char* o);
  // Appends the UTF-8 of p[0..n) to out.
  void convert(const char* p, size_t n, std::string* out);
  // Appends what a lead byte left waiting stands for (U+FFFD).
  void finish(std::string* out);

 private:
  // A slot holds a character's UTF-8: its length in the top byte, its bytes
  // from the lowest; 0 until the character is first converted.
  static constexpr uint32_t kReplacementSlot = 3u << 24 | 0xBDBFEF;  // U+FFFD

  void open();
  uint32_t lookup(uint32_t* slot, const char* p, size_t n);
  uint32_t pair(uint8_t lead, uint8_t next);

  void* cd_;
  bool opened_ = false;
  bool ascii_ = false;  // bytes below 80h stand for themselves
  int held_ = -1;       // a lead byte whose trail has not come yet
  std::array<uint32_t, 256> singles_{};
  // One row of 256 slots for each lead byte, made when the lead first comes.
  std::array<std::unique_ptr<uint32_t[]>, 256> rows_;
};

// UTF-8 to CP932 for a line of input; a character that CP932 lacks, and a
// byte that is no UTF-8, become "?".
std::string utf8tocp932(const std::string& s);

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
  bool discards() const override { return discard_; }
  void err(const char* p, size_t n) override;
  void diag(const std::string& line) override;
  bool readline(std::string* line) override;
  void flushkeys() override;
  int waitkey() override;
  void finish() override;
  void show() override;

 private:
  // Whether the console converts to UTF-8 (resolving automatic at the first call).
  bool utf8();
  void writeout();
  int getbyte();
  int rawkey();
  // The output path in frames: feeding the model, and sending its frame with
  // what it has passed on.
  void framedout(const char* p, size_t n);
  void sendframed(bool forget);

  int in_, out_, err_;
  encoding enc_;  // automatic until the first text is written or read
  bool tty_;
  bool discard_;  // standard output is the null device
  // Standard output not yet written, as CP932, and room for its UTF-8.
  static constexpr size_t kHeld = 16384;
  char pending_[kHeld];
  size_t pendn_ = 0;
  char converted_[3 * kHeld + 3];
  std::string input_;    // bytes read from standard input, not yet taken
  size_t inpos_ = 0;
  cp932toutf8 outconv_, errconv_;
  std::unique_ptr<framer> frames_;  // none when the terminal gets every byte
  std::string framed_;              // bytes for the terminal, as CP932
  std::string framedconv_;
  int64_t lastframe_ = 0;           // when the terminal was last written, ns
};

}  // namespace platform
