// A drive over a host image file or block device.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>

#include "platform/container.h"
#include "platform/drive.h"

namespace platform {

class hostdrive : public drive {
 public:
  // A drive on path, its volume at where; nothing is opened until the first
  // measure or transfer. direct asks for direct I/O on an image file too (a
  // block device always gets it).
  hostdrive(std::string path, bool direct, place where = {});
  ~hostdrive() override;
  hostdrive(const hostdrive&) = delete;
  hostdrive& operator=(const hostdrive&) = delete;

  // Opens path afresh, read-only, finds the volume (at an offset, in a
  // partition, after an FDI header) and decodes its boot sector.
  bool measure(geometry* g, std::string* why) override;
  // Sectors count from the volume's first byte and stay within the bytes
  // that hold it. Reads on the descriptor of the last measure; the first write reopens the
  // path for writing (a block device exclusively).
  bool read(uint32_t sector, uint32_t count, uint16_t secsize, uint8_t* buf,
            std::string* why) override;
  bool write(uint32_t sector, uint32_t count, uint16_t secsize, const uint8_t* buf,
             std::string* why) override;
  // fdatasync when anything was written since the last flush.
  bool flush(std::string* why) override;
  std::string name() const override { return path_ + placetext(where_); }

 private:
  struct freer {
    void operator()(uint8_t* p) const;
  };

  bool open(bool writable, std::string* why);
  void close();
  // The one place where a sector range becomes the medium's byte ranges:
  // fills spans_, or fails with why set.
  bool ranges(uint32_t sector, uint32_t count, uint16_t secsize, bool write, std::string* why);
  bool moveranges(bool write, uint8_t* buf, std::string* why);
  bool transfer(bool write, uint64_t at, uint8_t* buf, size_t n, std::string* why);
  bool buffered(bool write, uint64_t at, uint8_t* buf, size_t n, std::string* why);
  bool directrw(bool write, uint64_t at, uint8_t* buf, size_t n, std::string* why);
  uint8_t* bounce(size_t n);

  std::string path_;
  bool wantdirect_;
  int fd_ = -1;
  bool writable_ = false;
  bool odirect_ = false;
  bool block_ = false;
  uint64_t size_ = 0;     // bytes of the medium
  place where_;
  std::unique_ptr<volumemap> map_;  // where the volume's sectors lie in the medium
  std::vector<span> spans_;
  uint32_t align_ = 1;    // offset and length alignment of direct I/O
  dev_t dev_ = 0;         // identity of what was measured
  ino_t ino_ = 0;
  dev_t rdev_ = 0;
  bool measured_ = false;
  bool dirty_ = false;    // written since the last flush
  std::string pending_;   // a flush failure met on closing a written descriptor
  std::unique_ptr<uint8_t, freer> bounce_;
  size_t bouncesize_ = 0;
};

}  // namespace platform
