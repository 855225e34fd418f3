// A drive over a host image file or block device.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "platform/drives/drive.h"
#include "platform/drives/exclusion.h"
#include "platform/drives/hostio.h"
#include "platform/images/locate.h"

namespace platform {

class hostdrive : public drive {
 public:
  // A drive on path, its volume at where, kept off the bytes of the drives
  // enrolled in claims (which must outlive it); nothing is opened until the
  // first measure or transfer. direct asks for direct I/O on an image file
  // too (a block device always gets it).
  hostdrive(registry* claims, std::string path, bool direct, place where = {});
  ~hostdrive() override;
  hostdrive(const hostdrive&) = delete;
  hostdrive& operator=(const hostdrive&) = delete;

  // Opens path afresh, read-only, finds the volume (at an offset, in a
  // partition, after an FDI header) and decodes its boot sector.
  bool measure(geometry* g, std::string* why) override;
  // Sectors count from the volume's first byte and stay within the bytes
  // that hold it. Reads on the descriptor of the last measure; the first write reopens the
  // path for writing (a block device exclusively). Once an image file is
  // written, its reads are read-backs: they go to the medium with direct I/O
  // on a descriptor of their own (which first sends out what the page cache
  // holds of those bytes), so that a write the medium lost or cannot give
  // back fails the read-back; where the file system takes no direct I/O, the
  // page cache is its medium and is read.
  bool read(uint32_t sector, uint32_t count, uint16_t secsize, uint8_t* buf,
            std::string* why) override;
  bool write(uint32_t sector, uint32_t count, uint16_t secsize, const uint8_t* buf,
             std::string* why) override;
  // fdatasync when anything was written since the last flush; an image
  // that has become shorter than what was written to it fails.
  bool flush(std::string* why) override;
  // Whether a write of these sectors would fail at once: the drive cannot be
  // opened for writing, the sectors lie past the end of the volume, past the
  // file-size limit, or on space the file system cannot give. A write also
  // fails past the end of the image as it is when it is made.
  bool check(uint32_t sector, uint32_t count, uint16_t secsize, std::string* why) override;
  // A drive only read since its measure whose image file changed size,
  // modification time or change time (or whose device changed size) since
  // then; the watch ends there until the next measure.
  bool unchanged(std::string* why) override;
  // The largest transfer that will be asked for: the bounce buffer of direct
  // I/O is made that large when the drive is opened, before anything is
  // written.
  void reserve(size_t bytes) { reserve_ = bytes; }
  // Reads a block device even while it is mounted read-write or held
  // exclusively by another program.
  void allowbusy(bool yes) { allowbusy_ = yes; }
  std::string name() const override { return path_ + placetext(where_); }
  // An image file in the page cache is read back from the medium.
  drivereport report() const override {
    return {obj_.id.block, obj_.direct, obj_.align, !obj_.id.block && !obj_.direct};
  }

 private:
  // Opening is two steps. The path is opened and measured, what it holds is
  // checked by the rules below and becomes the drive's descriptor; a
  // descriptor for writing is then made ready for writes.
  bool open(bool writable, std::string* why);
  bool notbusy(const hostobject& h, std::string* why) const;
  bool notreplaced(const hostobject& h, std::string* why) const;
  bool unshared(const hostobject& h, std::string* why) const;
  // Makes h the drive's descriptor, the one before let go once h's claim
  // is enrolled; false with why set, and nothing changed, when it cannot be.
  bool take(const hostobject& h, std::string* why);
  void readyforwrites();
  void openreadbacks();
  void takelimits();
  bool buffers(std::string* why);
  // The bytes of a medium of size bytes that this drive claims: those its
  // volume's map holds (images/medium.h).
  std::vector<extent> claimed(uint64_t size) const;
  void close();
  medium mediumnow() const;
  // The one place where a sector range becomes the medium's byte ranges:
  // fills spans_, or fails with why set.
  bool ranges(uint32_t sector, uint32_t count, uint16_t secsize, bool write, std::string* why);
  bool moveranges(bool write, uint8_t* buf, std::string* why);
  // What a write of s would meet at once on an image file: the file-size
  // limit, and space the file system cannot give.
  bool withinlimit(const span& s, std::string* why) const;
  bool space(const span& s, std::string* why);
  bool transfer(bool write, uint64_t at, uint8_t* buf, size_t n, std::string* why);
  bool buffered(bool write, uint64_t at, uint8_t* buf, size_t n, std::string* why);
  bool lastblock(uint64_t at, uint8_t* buf, size_t n, std::string* why);

  registry* claims_;
  std::string path_;
  bool wantdirect_;
  place where_;
  hostobject obj_;  // the descriptor the drive holds (fd -1: none) and what it reaches
  std::unique_ptr<volumemap> map_;  // where the volume's sectors lie in the medium
  std::vector<span> spans_;
  int backfd_ = -1;       // direct reads of an image file written in the page cache
  uint32_t backalign_ = 1;
  hostid seen_;           // what was last opened for reading
  bool measured_ = false;
  bool dirty_ = false;    // written since the last flush
  std::string pending_;   // a flush failure met on closing a written descriptor
  bouncebuffer bounce_;
  size_t reserve_ = 64 * 1024;
  bool allowbusy_ = false;
  std::unique_ptr<claim> claim_;  // enrolled while the drive holds a descriptor
  // What the medium looked like at the measure, while it is watched.
  bool watching_ = false;
  uint64_t watchsize_ = 0;
  struct timespec watchmtime_ = {}, watchctime_ = {};
  bool nofallocate_ = false;  // the image has no holes, or its file system no fallocate
  uint64_t reservedlo_ = 0, reservedhi_ = 0;  // bytes given by fallocate in the windows of one run
  uint64_t reservestep_ = 0;                  // bytes that fallocate was last asked for
  uint64_t fsizelimit_ = UINT64_MAX;  // RLIMIT_FSIZE when it was opened for writing
};

}  // namespace platform
