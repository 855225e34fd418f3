#include "platform/drives/iocache.h"

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include <pthread.h>
#include <sys/mman.h>

#include "platform/base/breaks.h"
#include "platform/base/text.h"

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
      std::string ignored;
      const bool r = buf.size >= size_t(c) * z && d->read(f, c, z, buf.data(), &ignored);
      l.lock();
      ok = r;
      pending = false;
      cv.notify_all();
    }
  }
};

namespace {

// One region of the host's large pages (2 MB) in four blocks of 512 KB, for
// the buffers of direct transfers: a direct transfer pins each page of its
// memory for the device and unpins it after, and over large pages that is
// one step where 4 KB pages take 128 (the floor program moves 0.83 times as
// long between loop devices with its buffers so). Made at the first block
// asked for, kept to the end; a block given back is taken again.
constexpr size_t kLargePage = 2 * 1024 * 1024;
constexpr size_t kPoolBlock = 512 * 1024;
constexpr size_t kPoolBlocks = kLargePage / kPoolBlock;

struct largepool {
  std::mutex m;
  uint8_t* base = nullptr;
  bool tried = false;
  bool used[kPoolBlocks] = {};

  // The region, made once; its pages are the host's to give at first touch.
  void make() {
    std::lock_guard<std::mutex> l(m);
    makeheld();
  }
  void makeheld() {
    if (tried) return;
    tried = true;
    base = static_cast<uint8_t*>(std::aligned_alloc(kLargePage, kLargePage));
    if (base) ::madvise(base, kLargePage, MADV_HUGEPAGE);  // a hint: without it, 4 KB pages
  }
  uint8_t* take(size_t n) {
    if (n > kPoolBlock) return nullptr;
    std::lock_guard<std::mutex> l(m);
    makeheld();
    for (size_t k = 0; base && k < kPoolBlocks; ++k) {
      if (used[k]) continue;
      used[k] = true;
      return base + k * kPoolBlock;
    }
    return nullptr;
  }
  // True when p was one of the pool's blocks, now free again.
  bool give(uint8_t* p) {
    std::lock_guard<std::mutex> l(m);
    if (!base || p < base || p >= base + kLargePage) return false;
    used[size_t(p - base) / kPoolBlock] = false;
    return true;
  }
};

largepool& pool() {
  static largepool* p = new largepool;  // never destroyed: blocks may go back at exit
  return *p;
}

}  // namespace

void iocache::block::freer::operator()(uint8_t* p) const {
  if (!pool().give(p)) std::free(p);
}

bool iocache::block::fit(size_t n, bool large) {
  if (n <= size) return true;
  if (uint8_t* q = large ? pool().take(n) : nullptr) {
    p.reset(q);
    size = kPoolBlock;
    inregion = true;
    return true;
  }
  constexpr size_t kAlign = 4096;
  const size_t want = (n + kAlign - 1) / kAlign * kAlign;
  std::unique_ptr<uint8_t, freer> q(static_cast<uint8_t*>(std::aligned_alloc(kAlign, want)));
  if (!q) return false;
  p = std::move(q);
  size = want;
  inregion = false;
  return true;
}

void iocache::block::enlarge() {
  if (inregion) return;
  if (uint8_t* q = pool().take(size)) {
    p.reset(q);
    size = kPoolBlock;
    inregion = true;
  }
}

// A request to the page cache costs little beyond its copy, and a window
// of 64 KB stays in the processor's cache (larger ones measured slower); a
// read of half that or more is cheaper made straight into the caller's
// memory than copied once more out of a window. A request that bypasses the
// page cache waits on the medium, so its windows grow larger while the reads
// go on, and the next one is read while the program works on the current
// one. An image file in the page cache whose read-backs go to the medium
// reads them back in windows as large as the runs it writes, since each
// read-back waits on the medium, into a block of large pages from its first
// read-back on: a direct read into one hands the medium a single piece of
// memory where 4 KB pages make it 128 (on a virtual disk the read-backs of
// a copy so took 0.4 times as long), while the host's first large page would
// cost a drive that is only read, or written without read-back, a few tenths
// of a millisecond (at times milliseconds) for nothing.
iocache::sizes iocache::policy(const drivereport& m) {
  sizes s;
  s.direct = m.direct;
  s.readsback = m.readsback && !m.direct;
  if (m.direct) s.window = kLargest;
  return s;
}

namespace {
constexpr uint32_t kFirstWindow = 64 * 1024;  // a window that does not go on from the last
}  // namespace

iocache::window iocache::rule(const sizes& s, const windowstate& w, uint32_t sector,
                              uint32_t count, uint16_t secsize) {
  // Read-ahead covers the volume as last measured, in its own sector size,
  // for reads smaller than the window. A read below the highest sector
  // written since the measure is a read-back: its window takes what was
  // written, as far as the largest window goes. Other windows start small
  // and double while the reads go on where the last one ended.
  window p;
  const uint64_t end = uint64_t(sector) + count;
  const bool readback = end <= w.writtenend;
  p.onward = w.lastend != 0 && sector == w.lastend;
  p.readback = readback && s.readsback;
  p.bytes = p.readback ? s.gather
            : readback ? s.window
            : p.onward ? std::min(w.lastbytes * 2, s.window)
                       : std::min(kFirstWindow, s.window);
  const uint32_t span = secsize ? p.bytes / secsize : 0;
  const uint64_t straight = s.direct || p.readback ? 0 : s.window / 2;
  if (!w.on || secsize != w.volsecsize || count >= span || end > w.volsectors ||
      (straight != 0 && uint64_t(count) * secsize >= straight))
    return p;
  const uint64_t limit = readback ? w.writtenend : w.volsectors;
  p.sectors = uint32_t(std::min<uint64_t>(span, limit - sector));
  return p;
}

iocache::window iocache::next(const sizes& s, const windowstate& w) {
  window p;
  p.bytes = w.lastbytes;
  if (w.lastend >= w.volsectors) return p;
  p.bytes = std::min(w.lastbytes * 2, s.window);
  const uint32_t span = w.volsecsize ? p.bytes / w.volsecsize : 0;
  p.sectors = uint32_t(std::min<uint64_t>(span, w.volsectors - w.lastend));
  return p;
}

iocache::windowstate iocache::state() const {
  windowstate w;
  w.on = readahead_;
  w.volsectors = volsectors_;
  w.volsecsize = volsecsize_;
  w.writtenend = writtenend_;
  w.lastend = wincount_ != 0 ? uint64_t(winfirst_) + wincount_ : 0;
  w.lastbytes = grow_;
  return w;
}

iocache::iocache(std::unique_ptr<drive> inner)
    : inner_(std::move(inner)), fixed_(false), sizes_(policy(inner_->report())) {
  // Whatever is missing here is asked for again, and reported, at the measure.
  std::string ignored;
  prepare(&ignored);
}

iocache::iocache(std::unique_ptr<drive> inner, sizes s)
    : inner_(std::move(inner)), fixed_(true), sizes_(s) {
  std::string ignored;
  prepare(&ignored);
}

iocache::~iocache() {
  if (ahead_ && ahead_->d) {
    {
      std::lock_guard<std::mutex> l(ahead_->m);
      ahead_->quit = true;
    }
    ahead_->cv.notify_all();
    ::pthread_join(ahead_->worker, nullptr);
  }
  writeout();
}

void iocache::startahead(uint32_t first, uint32_t count, uint16_t secsize) {
  if (!ahead_ || size_t(count) * secsize > ahead_->buf.size) return;
  if (!ahead_->d) {
    // Without a thread the drive reads as it would without background reads.
    if (!startworker(&ahead_->worker, &ahead::start, ahead_.get())) {
      ahead_.reset();
      return;
    }
    ahead_->d = inner_.get();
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
  if (!ahead_ || !ahead_->held) return;
  waitahead();
  ahead_->held = false;
}

void iocache::sendrun() {
  const uint32_t first = runfirst_, count = runcount_;
  const uint16_t z = runsecsize_;
  runcount_ = 0;
  std::string err;
  if (inner_->write(first, count, z, buf_.data(), &err)) return;
  // Which of the requests failed: each is written again on its own, the
  // requests beyond the table as one.
  span whole[1] = {{first, count}};
  const span* reqs = reqsfull_ || nreqs_ == 0 ? whole : reqs_;
  const size_t n = reqsfull_ || nreqs_ == 0 ? 1 : nreqs_;
  for (size_t k = 0; k < n; ++k) {
    const span r = reqs[k];
    std::string e;
    if (inner_->write(r.first, r.count, z, buf_.data() + size_t(r.first - first) * z, &e)) continue;
    if (nfailed_ == 0) failwhy_ = e.empty() ? err : e;
    if (nfailed_ > 0 && failed_[nfailed_ - 1].first + failed_[nfailed_ - 1].count == r.first) {
      failed_[nfailed_ - 1].count += r.count;
    } else if (nfailed_ < kMaxFailed) {
      failed_[nfailed_++] = r;
    } else {
      failed_[kMaxFailed - 1].count = r.first + r.count - failed_[kMaxFailed - 1].first;
    }
  }
}

bool iocache::namefailed(uint32_t sector, uint32_t count, std::string* why) {
  const uint64_t end = count == 0 ? UINT64_MAX : uint64_t(sector) + count;
  std::string list;
  size_t kept = 0;
  for (size_t k = 0; k < nfailed_; ++k) {
    const span f = failed_[k];
    if ((count == 0 || f.first < end) && sector < uint64_t(f.first) + f.count) {
      char one[48];
      std::snprintf(one, sizeof one, f.count == 1 ? "%u" : "%u to %u", unsigned(f.first),
                    unsigned(f.first + f.count - 1));
      list += (list.empty() ? "" : ", ") + std::string(one);
    } else {
      failed_[kept++] = f;
    }
  }
  nfailed_ = kept;
  if (list.empty()) return true;
  const bool one = list.find_first_of(",t") == std::string::npos;
  *why = (one ? "sector " : "sectors ") + list + ", reported written earlier, " +
         (one ? "was" : "were") + " not written";
  if (!failwhy_.empty()) *why += ": " + failwhy_;
  return false;
}

bool iocache::writeheld(std::string* why) {
  writeout();
  return unfailed(0, 0, why);
}

uint8_t* iocache::room(size_t n) { return buf_.size >= n ? buf_.data() : nullptr; }

// The window, the run and the thread's window, as large as they can be, and
// the thread's state: all of it before the first write.
bool iocache::prepare(std::string* why) {
  const size_t want = std::max(sizes_.window, sizes_.gather);
  const bool large = sizes_.direct;
  bool ok = buf_.fit(want, large);
  if (ok && sizes_.direct && !ahead_) {
    ahead_.reset(new (std::nothrow) ahead);
    ok = ahead_ && ahead_->buf.fit(want, large);
    if (!ok) ahead_.reset();
  }
  if (ok && ahead_ && !ahead_->held) ok = ahead_->buf.fit(want, large);
  if (!ok) *why = fmt("no memory for the drive's buffers of %llu bytes", want);
  if (ok && sizes_.readsback) pool().make();
  return ok;
}

bool iocache::measure(geometry* g, std::string* why) {
  dropahead();
  dropwindow();
  readahead_ = false;
  written_ = false;
  volsectors_ = 0;
  writtenend_ = 0;
  writeout();
  if (!unfailed(0, 0, why)) return false;
  if (!inner_->measure(g, why)) return false;
  if (!fixed_) sizes_ = policy(inner_->report());
  if (!prepare(why)) return false;
  volsectors_ = g->totsec;
  volsecsize_ = g->secsize;
  readahead_ = sizes_.window != 0;
  return true;
}

bool iocache::read(uint32_t sector, uint32_t count, uint16_t secsize, uint8_t* buf,
                   std::string* why) {
  writeout();
  if (!unfailed(sector, count, why)) return false;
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
  const window w = rule(sizes_, state(), sector, count, secsize);
  dropwindow();
  grow_ = w.bytes;
  if (w.sectors == 0) return inner_->read(sector, count, secsize, buf, why);
  std::string ignored;
  if (w.readback) buf_.enlarge();
  uint8_t* into = room(size_t(w.sectors) * secsize);
  if (!into) return inner_->read(sector, count, secsize, buf, why);
  if (!inner_->read(sector, w.sectors, secsize, into, &ignored)) {
    readahead_ = false;
    return inner_->read(sector, count, secsize, buf, why);
  }
  winfirst_ = sector;
  wincount_ = w.sectors;
  winsecsize_ = secsize;
  std::memcpy(buf, buf_.data(), bytes);
  if (w.onward) aheadnext();
  return true;
}

// On a drive that is only read, the window after the current one, within
// the volume, twice as large as far as the largest window goes.
void iocache::aheadnext() {
  if (!sizes_.direct || written_ || !readahead_) return;
  const window w = next(sizes_, state());
  grow_ = w.bytes;
  if (w.sectors != 0) startahead(winfirst_ + wincount_, w.sectors, winsecsize_);
}

bool iocache::write(uint32_t sector, uint32_t count, uint16_t secsize, const uint8_t* buf,
                    std::string* why) {
  dropahead();
  dropwindow();
  writtenend_ = std::max(writtenend_, uint64_t(sector) + count);
  const size_t bytes = size_t(count) * secsize;
  const size_t held = size_t(runcount_) * runsecsize_;
  if (runcount_ != 0 && secsize == runsecsize_ && sector == uint64_t(runfirst_) + runcount_ &&
      held + bytes <= sizes_.gather && room(held + bytes)) {
    // What can be judged now fails this write, not a later one.
    if (!inner_->check(sector, count, secsize, why)) return false;
    std::memcpy(room(held + bytes) + held, buf, bytes);
    runcount_ += count;
  } else {
    writeout();
    if (!written_ || bytes >= sizes_.gather || !room(bytes)) {
      if (!inner_->write(sector, count, secsize, buf, why)) return false;
      written_ = true;
      return true;
    }
    if (!inner_->check(sector, count, secsize, why)) return false;
    std::memcpy(room(bytes), buf, bytes);
    runfirst_ = sector;
    runcount_ = count;
    runsecsize_ = secsize;
    nreqs_ = 0;
    reqsfull_ = false;
  }
  if (nreqs_ < sizeof reqs_ / sizeof reqs_[0])
    reqs_[nreqs_++] = {sector, count};
  else
    reqsfull_ = true;
  // A run that has reached its bound goes at once.
  if (size_t(runcount_) * runsecsize_ >= sizes_.gather) writeout();
  return true;
}

bool iocache::flush(std::string* why) {
  waitahead();
  std::string err;
  writeout();
  const bool out = unfailed(0, 0, &err);
  std::string flusherr;
  const bool synced = inner_->flush(&flusherr);
  if (out && synced) return true;
  *why = !out && !synced ? err + "; " + flusherr : out ? flusherr : err;
  return false;
}

}  // namespace platform
