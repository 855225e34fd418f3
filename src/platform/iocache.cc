#include "platform/iocache.h"

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include <pthread.h>

namespace platform {

// The request and the buffer belong to the thread while pending is set, to
// the caller otherwise; inner_ too is the thread's while pending is set.
struct iocache::ahead {
  std::mutex m;
  std::condition_variable cv;
  pthread_t worker;
  drive* d = nullptr;
  bool pending = false;  // a read is asked for or under way
  bool quit = false;
  bool ok = false;       // the last read succeeded
  bool held = false;     // a read was started and not yet taken or dropped
  uint32_t first = 0, count = 0;
  uint16_t secsize = 0;
  block buf;

  static void* start(void* self) {
    static_cast<ahead*>(self)->run();
    return nullptr;
  }

  void run() {
    std::unique_lock<std::mutex> l(m);
    for (;;) {
      cv.wait(l, [this] { return pending || quit; });
      if (quit) return;
      const uint32_t f = first, c = count;
      const uint16_t z = secsize;
      l.unlock();
      uint8_t* to = buf.room(size_t(c) * z);
      std::string ignored;
      const bool r = to && d->read(f, c, z, to, &ignored);
      l.lock();
      ok = r;
      pending = false;
      cv.notify_all();
    }
  }
};

// A request to the page cache costs little beyond its copy, and a window
// of 64 KB stays in the processor's cache (larger ones measured slower); a
// read of half that or more is cheaper made straight into the caller's
// memory than copied once more out of a window. A request that bypasses the
// page cache waits on the medium, so its windows grow larger while the reads
// go on, and the next one is read while the program works on the current
// one.
iocache::sizes iocache::policy(const drivereport& m) {
  sizes s;
  if (m.direct) {
    s.readahead = 512 * 1024;
    s.background = true;
  } else {
    s.straight = s.readahead / 2;
  }
  return s;
}

iocache::iocache(std::unique_ptr<drive> inner)
    : inner_(std::move(inner)), fixed_(false), sizes_(policy(inner_->report())) {}

iocache::iocache(std::unique_ptr<drive> inner, sizes s)
    : inner_(std::move(inner)), fixed_(true), sizes_(s) {}

iocache::~iocache() {
  if (ahead_) {
    {
      std::lock_guard<std::mutex> l(ahead_->m);
      ahead_->quit = true;
    }
    ahead_->cv.notify_all();
    ::pthread_join(ahead_->worker, nullptr);
  }
  std::string why;
  writeout(&why);
}

void iocache::startahead(uint32_t first, uint32_t count, uint16_t secsize) {
  if (!ahead_) {
    // Without a thread the drive reads as it would without background reads.
    auto a = std::make_unique<ahead>();
    a->d = inner_.get();
    if (::pthread_create(&a->worker, nullptr, &ahead::start, a.get()) != 0) {
      sizes_.background = false;
      return;
    }
    ahead_ = std::move(a);
  }
  {
    std::lock_guard<std::mutex> l(ahead_->m);
    ahead_->first = first;
    ahead_->count = count;
    ahead_->secsize = secsize;
    ahead_->pending = true;
  }
  ahead_->held = true;
  ahead_->cv.notify_all();
}

bool iocache::waitahead() {
  if (!ahead_ || !ahead_->held) return false;
  std::unique_lock<std::mutex> l(ahead_->m);
  ahead_->cv.wait(l, [this] { return !ahead_->pending; });
  return ahead_->ok;
}

void iocache::dropahead() {
  waitahead();
  if (ahead_) ahead_->held = false;
}

bool iocache::writeout(std::string* why) {
  if (runcount_ == 0) return true;
  const uint32_t first = runfirst_, count = runcount_;
  runcount_ = 0;
  std::string err;
  if (inner_->write(first, count, runsecsize_, buf_.data(), &err)) return true;
  char head[120];
  std::snprintf(head, sizeof head, "sectors %u to %u, reported written earlier, were not written",
                unsigned(first), unsigned(first + count - 1));
  *why = err.empty() ? std::string(head) : std::string(head) + ": " + err;
  return false;
}

bool iocache::writeheld(std::string* why) { return writeout(why); }

void iocache::block::freer::operator()(uint8_t* p) const { std::free(p); }

uint8_t* iocache::block::room(size_t n) {
  if (n <= size) return p.get();
  constexpr size_t kAlign = 4096;
  const size_t want = (std::max(n, 2 * size) + kAlign - 1) / kAlign * kAlign;
  std::unique_ptr<uint8_t, freer> q(static_cast<uint8_t*>(std::aligned_alloc(kAlign, want)));
  if (!q) return nullptr;
  if (size != 0) std::memcpy(q.get(), p.get(), size);
  p = std::move(q);
  size = want;
  return p.get();
}

bool iocache::measure(geometry* g, std::string* why) {
  dropahead();
  dropwindow();
  readahead_ = false;
  written_ = false;
  volsectors_ = 0;
  writtenend_ = 0;
  if (!writeout(why)) return false;
  if (!inner_->measure(g, why)) return false;
  if (!fixed_) sizes_ = policy(inner_->report());
  volsectors_ = g->totsec;
  volsecsize_ = g->secsize;
  readahead_ = sizes_.readahead != 0;
  return true;
}

bool iocache::read(uint32_t sector, uint32_t count, uint16_t secsize, uint8_t* buf,
                   std::string* why) {
  if (!writeout(why)) return false;
  const uint64_t end = uint64_t(sector) + count;
  const size_t bytes = size_t(count) * secsize;
  if (wincount_ != 0 && secsize == winsecsize_ && sector >= winfirst_ &&
      end <= uint64_t(winfirst_) + wincount_) {
    std::memcpy(buf, buf_.data() + size_t(sector - winfirst_) * secsize, bytes);
    return true;
  }
  // The window the thread has read ahead becomes the window, and the one
  // after it is asked for.
  if (ahead_ && ahead_->held) {
    const bool ok = waitahead();
    ahead_->held = false;
    const ahead& a = *ahead_;
    if (ok && secsize == a.secsize && sector >= a.first && end <= uint64_t(a.first) + a.count) {
      std::swap(buf_, ahead_->buf);
      winfirst_ = a.first;
      wincount_ = a.count;
      winsecsize_ = secsize;
      std::memcpy(buf, buf_.data() + size_t(sector - winfirst_) * secsize, bytes);
      aheadnext();
      return true;
    }
  }
  // Read-ahead covers the volume as last measured, in its own sector size,
  // for reads smaller than the window. A read below the highest sector
  // written since the measure is a read-back: its window takes what was
  // written, as far as the largest window goes. Other windows start small
  // and double while the reads go on where the last one ended.
  const bool onward = wincount_ != 0 && sector == uint64_t(winfirst_) + wincount_;
  const bool readback = end <= writtenend_;
  dropwindow();
  grow_ = readback ? sizes_.readahead
         : onward ? std::min(grow_ * 2, sizes_.readahead)
                  : std::min(sizes_.firstwindow, sizes_.readahead);
  const uint32_t span = secsize ? grow_ / secsize : 0;
  if (!readahead_ || secsize != volsecsize_ || count >= span || end > volsectors_ ||
      (sizes_.straight != 0 && bytes >= sizes_.straight))
    return inner_->read(sector, count, secsize, buf, why);
  const uint64_t limit = readback ? writtenend_ : volsectors_;
  const uint32_t n = uint32_t(std::min<uint64_t>(span, limit - sector));
  std::string ignored;
  uint8_t* window = buf_.room(size_t(n) * secsize);
  if (!window || !inner_->read(sector, n, secsize, window, &ignored)) {
    readahead_ = false;
    return inner_->read(sector, count, secsize, buf, why);
  }
  winfirst_ = sector;
  wincount_ = n;
  winsecsize_ = secsize;
  std::memcpy(buf, buf_.data(), bytes);
  if (onward) aheadnext();
  return true;
}

// On a drive that is only read, the window after the current one, within
// the volume, twice as large as far as the largest window goes.
void iocache::aheadnext() {
  if (!sizes_.background || written_ || !readahead_) return;
  const uint64_t next = uint64_t(winfirst_) + wincount_;
  if (next >= volsectors_) return;
  grow_ = std::min(grow_ * 2, sizes_.readahead);
  const uint32_t span = grow_ / winsecsize_;
  if (span == 0) return;
  const uint32_t n = uint32_t(std::min<uint64_t>(span, volsectors_ - next));
  startahead(uint32_t(next), n, winsecsize_);
}

bool iocache::write(uint32_t sector, uint32_t count, uint16_t secsize, const uint8_t* buf,
                    std::string* why) {
  dropahead();
  dropwindow();
  writtenend_ = std::max(writtenend_, uint64_t(sector) + count);
  const size_t bytes = size_t(count) * secsize;
  const size_t held = size_t(runcount_) * runsecsize_;
  uint8_t* run;
  if (runcount_ != 0 && secsize == runsecsize_ && sector == uint64_t(runfirst_) + runcount_ &&
      held + bytes <= sizes_.gather && (run = buf_.room(held + bytes))) {
    std::memcpy(run + held, buf, bytes);
    runcount_ += count;
  } else {
    if (!writeout(why)) return false;
    // Without room to hold it, a write goes through as it stands.
    if (!written_ || bytes >= sizes_.gather || !(run = buf_.room(bytes))) {
      if (!inner_->write(sector, count, secsize, buf, why)) return false;
      written_ = true;
      return true;
    }
    std::memcpy(run, buf, bytes);
    runfirst_ = sector;
    runcount_ = count;
    runsecsize_ = secsize;
  }
  // A run that has reached its bound goes at once.
  return size_t(runcount_) * runsecsize_ < sizes_.gather || writeout(why);
}

bool iocache::flush(std::string* why) {
  waitahead();
  std::string err;
  const bool out = writeout(&err);
  std::string flusherr;
  const bool synced = inner_->flush(&flusherr);
  if (out && synced) return true;
  *why = !out && !synced ? err + "; " + flusherr : out ? flusherr : err;
  return false;
}

}  // namespace platform
