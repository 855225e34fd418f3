// Read-ahead and write gathering in front of a drive, so that the program's
// one transfer per cluster reaches the host as a few large ones.
//
// What it keeps of the drive's promises:
// - A read returns what the medium holds: gathered writes are written out
//   before any read of the drive, and the read-ahead window is dropped at
//   every write, so no read is served from bytes read before the last write;
//   a read-back after a write is read from the medium after the write was.
// - Every write reported done reaches the drive: the gathered run is written
//   out before any read, when the next write is not adjacent, when it reaches
//   its bound, at a measure, at writeheld and at flush (the disk reset).
// - A write that can be judged at once (the drive's check: no opening for
//   writing, past the end, the file-size limit, no space) fails the absolute
//   write that makes it. A run that fails later is written again request by
//   request, and the requests that still fail are remembered: the first
//   read of any of their sectors (the read-back of the cluster that owns
//   them) fails, naming them and saying that they were reported written
//   earlier; what is not read back so fails the next writeheld or flush.
//   The write that happened to send the run out is not blamed.
// - Every buffer is allocated at the measure, before the first write; a
//   failed allocation fails the measure. A drive whose read-backs wait on
//   the medium moves its buffer into a block of the region of large pages
//   (made at the measure) at its first read-back when a block is free, and
//   keeps the one it has otherwise.
// - The first write after each measure goes through at once, so that a drive
//   that cannot be opened for writing fails that write.
// - A read-ahead that fails is not reported: the read is made again with
//   exactly its own sectors, and read-ahead stays off until the next measure.
//
// A read that misses the window reads a new one from its first sector,
// within the volume last measured: a read-back (below the highest sector
// written since the measure) up to that sector, as far as the read-back
// window goes, other reads 64 KB first and twice as much each time the reads
// go on where the last window ended, up to the largest. A read as large as a
// window, or in the page cache one of half a window or more, goes to the
// drive as it stands. rule() is that rule, apart from the transfers. One
// buffer, aligned for direct I/O, holds the window or the run, never both.
// policy() gives each kind of medium its sizes.
//
// With background reads (block devices, whose reads wait on the device), a
// drive not written since its measure has the window after the current one
// read by a thread of its own while the program works on the current one,
// once the reads go on where a window ended. Only one such read is under way
// at a time, and nothing else reaches the drive until it has ended: every
// other transfer, measure and flush waits for it first, and a write or a
// measure drops what it read. A read that it does not cover, or that failed,
// is made as without it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/drives/drive.h"

namespace platform {

class iocache : public drive {
 public:
  // The largest transfer the layer sends to the drive.
  static constexpr uint32_t kLargest = 512 * 1024;

  // The sizes of the windows and runs, and which of the two kinds of medium
  // they are for.
  struct sizes {
    uint32_t window = 64 * 1024;  // bytes read ahead at most; 0 for none
    uint32_t gather = kLargest;   // bytes of adjacent writes held at most; 0 for none
    // Each transfer waits on the medium (direct I/O): windows start at 64 KB
    // and double while the reads go on, up to window; the window after the
    // current one is read by a thread of its own; the buffers are in the
    // host's large pages while they last. Otherwise (the page cache) a read
    // of half a window or more goes straight.
    bool direct = false;
    // Read-backs wait on the medium (an image file in the page cache, once
    // written): a read-back's window is as large as a run and never goes
    // straight, and the first one moves the buffer into large pages.
    bool readsback = false;
  };

  // The sizes for a drive on medium m; the one place where they are decided.
  static sizes policy(const drivereport& m);

  // What the window rule looks at besides the read.
  struct windowstate {
    bool on = false;          // read-ahead is on: from a good measure until a read-ahead fails
    uint32_t volsectors = 0;  // of the volume last measured
    uint16_t volsecsize = 0;
    uint64_t writtenend = 0;  // past the highest sector written since the measure
    uint64_t lastend = 0;     // past the last window; 0 when it was dropped
    uint32_t lastbytes = 0;   // bytes of the last window, which the next grows from
  };
  // A window to read from the drive.
  struct window {
    uint32_t sectors = 0;   // from the read's first sector; 0: the read goes as it stands
    uint32_t bytes = 0;     // the window's size, which the next one grows from
    bool onward = false;    // the read goes on where the last window ended
    bool readback = false;  // a read-back's window, of a drive whose read-backs wait on the medium
  };
  // The window rule, a function of its arguments alone: what a read of
  // count sectors of secsize bytes at sector that the window does not hold
  // reads from the drive.
  static window rule(const sizes& s, const windowstate& w, uint32_t sector, uint32_t count,
                     uint16_t secsize);
  // The window after the last one, within the volume, twice as large as far
  // as the largest window goes: what a thread reads ahead.
  static window next(const sizes& s, const windowstate& w);

  // In front of inner, with the sizes that policy() gives for what inner
  // reports of its medium at each measure.
  explicit iocache(std::unique_ptr<drive> inner);
  // With sizes s whatever the medium.
  iocache(std::unique_ptr<drive> inner, sizes s);
  // Writes out a gathered run that nobody wrote out (a failure there has no
  // one left to be reported to; the machine has every drive write out what it holds at exit).
  ~iocache() override;
  iocache(const iocache&) = delete;
  iocache& operator=(const iocache&) = delete;

  // Writes out the gathered run, drops the read-ahead window and measures
  // the inner drive; the volume's size bounds later read-ahead.
  bool measure(geometry* g, std::string* why) override;
  bool read(uint32_t sector, uint32_t count, uint16_t secsize, uint8_t* buf,
            std::string* why) override;
  bool write(uint32_t sector, uint32_t count, uint16_t secsize, const uint8_t* buf,
             std::string* why) override;
  // Writes out the gathered run, then flushes the inner drive.
  bool flush(std::string* why) override;
  bool writeheld(std::string* why) override;
  bool check(uint32_t sector, uint32_t count, uint16_t secsize, std::string* why) override {
    return inner_->check(sector, count, secsize, why);
  }
  bool unchanged(std::string* why) override { return inner_->unchanged(why); }
  std::string name() const override { return inner_->name(); }

 private:
  struct ahead;
  // Memory for transfers, aligned for direct I/O so that the drive moves it
  // without a copy of its own, allocated without throwing.
  struct block {
    struct freer {
      void operator()(uint8_t* p) const;
    };
    // At least n bytes, what it held lost; false when there is no memory.
    // With large, from the region of large pages while it has room.
    bool fit(size_t n, bool large);
    // Into a block of the region, what it held lost, when it is not in one
    // and the region has one free; as it was otherwise.
    void enlarge();
    uint8_t* data() const { return p.get(); }
    std::unique_ptr<uint8_t, freer> p;
    size_t size = 0;
    bool inregion = false;  // a block of the region
  };
  // A request of the run, and sectors that were reported written and were not.
  struct span {
    uint32_t first, count;
  };

  // Sends the gathered run out; requests of it that fail are remembered.
  void writeout() {
    if (runcount_ != 0) sendrun();
  }
  void sendrun();
  // False with why naming the failed sectors that [sector, sector + count)
  // meets (all of them when count is 0), which are then forgotten.
  bool unfailed(uint32_t sector, uint32_t count, std::string* why) {
    return nfailed_ == 0 || namefailed(sector, count, why);
  }
  bool namefailed(uint32_t sector, uint32_t count, std::string* why);
  bool prepare(std::string* why);
  // The background read: started for sectors [first, first + count); waited
  // for (true when it read them); waited for and forgotten.
  void startahead(uint32_t first, uint32_t count, uint16_t secsize);
  bool waitahead();
  void dropahead();
  void aheadnext();
  // The buffer when it is at least n bytes long (prepare makes it as long as
  // the sizes need), else null: nothing is allocated after the measure.
  uint8_t* room(size_t n);
  void dropwindow() { wincount_ = 0; }
  windowstate state() const;

  std::unique_ptr<drive> inner_;
  bool fixed_;  // sizes_ given, not decided by policy()
  sizes sizes_;
  uint32_t volsectors_ = 0;  // sectors of the volume last measured; 0 when unknown
  uint16_t volsecsize_ = 0;
  bool readahead_ = false;   // on from a good measure until a read-ahead fails
  bool written_ = false;     // a write went through since the last measure
  uint64_t writtenend_ = 0;  // past the highest sector written since the last measure

  // The read-ahead window (wincount_ sectors from winfirst_) or the gathered
  // run (runcount_ sectors from runfirst_), never both: a write drops the
  // window, and a read sends the run out before it fills the window.
  block buf_;
  static constexpr size_t kMaxFailed = 64;
  span reqs_[1024];  // the run's requests, while they fit (else the run counts as one)
  size_t nreqs_ = 0;
  bool reqsfull_ = false;
  span failed_[kMaxFailed];
  size_t nfailed_ = 0;
  std::string failwhy_;  // the drive's reason for the first failed request
  uint32_t winfirst_ = 0, wincount_ = 0;
  uint16_t winsecsize_ = 0;
  uint32_t grow_ = 0;  // bytes of the last window
  uint32_t runfirst_ = 0, runcount_ = 0;
  uint16_t runsecsize_ = 0;

  // The background read and its thread, made at the first one.
  std::unique_ptr<ahead> ahead_;
};

}  // namespace platform
