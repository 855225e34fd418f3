// Drives and a console in memory, for tests: volumes that fail or alter a
// chosen sector, and a console that records what the program shows and
// answers from a script. The product links none of this.
#pragma once

#include <cstdint>
#include <set>
#include <map>
#include <string>
#include <vector>

#include "platform/console/console.h"
#include "platform/drives/drive.h"

namespace testing_support {

class memdrive : public platform::drive {
 public:
  // A volume holding image; measure decodes its BPB afresh each time.
  explicit memdrive(std::vector<uint8_t> image, std::string name = "memory");
  // A volume whose measurement is g as it stands, whatever the bytes hold;
  // the image is g.totsec sectors of zero bytes (at least one sector).
  explicit memdrive(const platform::geometry& g, std::string name = "memory");

  bool measure(platform::geometry* g, std::string* why) override;
  bool read(uint32_t sector, uint32_t count, uint16_t secsize, uint8_t* buf,
            std::string* why) override;
  bool write(uint32_t sector, uint32_t count, uint16_t secsize, const uint8_t* buf,
             std::string* why) override;
  bool flush(std::string* why) override;
  // A write past the end of the image is judged at once.
  bool check(uint32_t sector, uint32_t count, uint16_t secsize, std::string* why) override;
  std::string name() const override { return name_; }

  std::vector<uint8_t>& image() { return image_; }

  // A transfer that touches sector fails (nothing of it moves).
  void failread(uint32_t sector) { failread_.insert(sector); }
  void failwrite(uint32_t sector) { failwrite_.insert(sector); }
  // Writes that touch sector report success but leave the medium unchanged.
  void dropwrite(uint32_t sector) { dropwrite_.insert(sector); }
  // A read that covers sector returns value at byte offset within it.
  void alterread(uint32_t sector, uint32_t offset, uint8_t value) {
    alter_[{sector, offset}] = value;
  }
  // measure fails with why.
  void failmeasure(std::string why) { measurefail_ = std::move(why); }
  void failflush() { flushfail_ = true; }
  // A write of any kind is a fault of the program under test: it fails and is
  // counted in forbiddenwrites.
  void forbidwrites() { forbid_ = true; }
  int forbiddenwrites() const { return forbidden_; }

  struct op {
    char kind;  // 'r' read, 'w' write, 'm' measure, 'f' flush
    uint32_t sector;
    uint32_t count;
  };
  const std::vector<op>& log() const { return log_; }
  void clearlog() { log_.clear(); }

 private:
  bool touches(const std::set<uint32_t>& s, uint32_t sector, uint32_t count) const;

  std::vector<uint8_t> image_;
  std::string name_;
  bool fixed_ = false;
  platform::geometry g_{};
  std::set<uint32_t> failread_, failwrite_, dropwrite_;
  std::map<std::pair<uint32_t, uint32_t>, uint8_t> alter_;
  std::string measurefail_;
  bool flushfail_ = false;
  bool forbid_ = false;
  int forbidden_ = 0;
  std::vector<op> log_;
};

class captureconsole : public platform::console {
 public:
  // input is what standard input holds: lines for readline, bytes for waitkey.
  explicit captureconsole(std::string input = "") : input_(std::move(input)) {}

  void out(const char* p, size_t n) override;
  void err(const char* p, size_t n) override;
  void diag(const std::string& line) override;
  bool readline(std::string* line) override;
  void flushkeys() override { ++flushes_; }
  int waitkey() override;
  void finish() override { ++finishes_; }
  // Forgets everything written and read, with input as the new standard input.
  void reset(std::string input = "") { *this = captureconsole(std::move(input)); }

  const std::string& stdout_text() const { return out_; }
  const std::string& stderr_text() const { return err_; }
  // Both streams interleaved in the order written, standard error lines
  // marked with a leading "!" at each write.
  const std::string& transcript() const { return both_; }
  // The platform's own English diagnostics.
  const std::string& diag_text() const { return diag_; }
  int keywaits() const { return keywaits_; }
  int flushes() const { return flushes_; }
  int reads() const { return reads_; }
  size_t inputleft() const { return input_.size() - pos_; }

 private:
  std::string input_;
  size_t pos_ = 0;
  std::string out_, err_, both_, diag_;
  int keywaits_ = 0, flushes_ = 0, reads_ = 0, finishes_ = 0;
};

}  // namespace testing_support
