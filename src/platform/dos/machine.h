// The machine our DOS runs on: one megabyte of real-mode memory with the far
// heap above DOS's tables, up to 26 drives, the registry that keeps them off
// each other's bytes, and a console. The program's services (dos.h) act on
// the machine that is installed.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "platform/base/statuses.h"
#include "platform/console/console.h"
#include "platform/dos/dirtymark.h"
#include "platform/dos/dos.h"
#include "platform/dos/dostables.h"
#include "platform/dos/farheap.h"
#include "platform/dos/memory.h"
#include "platform/drives/drive.h"
#include "platform/drives/exclusion.h"

namespace platform {

class machine {
 public:
  // A machine with DOS version major.minor, heapbytes of far heap (at most
  // kMaxHeapBytes) and the given console, which must outlive it.
  machine(uint8_t major, uint8_t minor, uint32_t heapbytes, console* con);

  // Maps drive index 0..25 (A: is 0); replaces an earlier mapping.
  void map(uint8_t index, std::unique_ptr<drive> d);
  // Lays out the List of Lists and the DPB chain for the mapped drives, as
  // the DOS version lays them out. Called once all drives are mapped.
  void buildtables();

  void interrupt(uint8_t intno, regblock* r);

  uint8_t* memory() { return mem_.get(); }
  farheap& heap() { return heap_; }
  console& con() { return *con_; }
  drive* drv(uint8_t index) { return index < drives_.size() ? drives_[index].get() : nullptr; }
  // The claims of the host drives mapped here, which each of them is given
  // when it is made; it outlives them.
  registry* claims() { return &claims_; }
  uint8_t major() const { return major_; }
  uint8_t minor() const { return minor_; }

  // Has every drive (or drive index) write out what it holds back of earlier
  // writes, so that nothing reported written waits in the process while it
  // waits for a person or ends. A failure is reported and counts as a failed
  // flush. Done before a drive is measured, at exit and, through
  // beforeinput, before every read of the keyboard or standard input.
  void writeheld();
  void writeheld(uint8_t index);
  // What the machine does before the console reads input of any kind: the
  // pass that ran before has ended by then.
  void beforeinput() {
    checkbreak();
    writeheld();
    passended();
  }

  // Set when a disk reset could not flush a drive, or a drive only read
  // changed under its reads; turns a status 0 into 5.
  bool flushfailed() const { return flushfailed_; }
  // How many disk resets (INT 21h AH=0Dh) the program has asked for.
  int diskresets() const { return diskresets_; }
  // The exit status after a flush failure (5) and a standard output that
  // could not be written (8) have been taken into account.
  int exitstatus(int status) const;

  // Acts on a break signal noted since the last call, if any: see
  // interrupted. Called at every service call and after every wait for input.
  void checkbreak();
  // Ends the process for signal sig: what drives hold is written out and
  // flushed, as a disk reset does (a failure is reported), the terminal is
  // restored, and one line says that the run was interrupted and which drive
  // written in the unfinished pass is incomplete, its phase and the last data
  // cluster that reached it; the status is 128 + sig. The marks of the pass
  // stay on its destinations.
  [[noreturn]] void interrupted(int sig);
  // That line, from what the machine knows of the current pass. The thread
  // of the breaks composes it too, while this machine's thread is anywhere:
  // it reads only what is published for it and the drives' names.
  std::string interruption(int sig) const;

  // What dosexit does after finishing the console. The default ends the
  // process; tests install one that returns control to them.
  using exithook = void (*)(int status);
  void setexithook(exithook h) { exit_ = h; }
  [[noreturn]] void exit(int status);

 private:
  void getdpb(regblock* r);
  void absolute(bool write, regblock* r);
  // The slow steps of an absolute transfer, each false after its
  // diagnostic and error code: the measure of a drive that has none, the
  // mark before a pass's first write beyond the boot sector, and a transfer
  // that failed.
  bool firstmeasure(uint8_t index, regblock* r);
  bool firstwrite(uint8_t index, uint32_t first, uint16_t count, regblock* r, std::string* why);
  void transferfailed(bool write, uint8_t index, uint32_t first, uint16_t count,
                      const std::string& why, regblock* r);
  void pastsegment(bool write, uint8_t index, farptr buf, uint32_t bytes, regblock* r);
  void diskreset();
  void diagfor(uint8_t index, const std::string& what);
  // Reports each drive only read whose medium changed under its reads.
  void checksources();
  // A pass is taken as running from its first drive call after the last
  // input or disk reset; the drives written since then are the ones a break
  // leaves incomplete. Its end takes back the marks it set (dirtymark.h)
  // unless the platform reported a failure in it.
  void passactivity() { inpass_.store(true, std::memory_order_relaxed); }
  void passended();
  // Sets the mark on a drive about to be written beyond its boot sector;
  // false after its diagnostic.
  bool markdirty(uint8_t index);
  void failed() { passfailed_ = true; }

  struct freer {
    void operator()(uint8_t* p) const { std::free(p); }
  };
  // Zero pages from the host until they are used: most of the megabyte
  // never is.
  std::unique_ptr<uint8_t, freer> mem_;
  farheap heap_;
  console* con_;
  registry claims_;  // before the drives, so that it goes after them
  std::array<std::unique_ptr<drive>, 26> drives_;
  std::array<bool, 26> written_{};
  std::array<uint16_t, 26> secsize_{};  // sector size of the last measurement
  // What a break's line tells of each drive, published for the thread of
  // the breaks, which may compose it while this one is held in a transfer:
  // the areas of its last measurement, whether the running pass wrote it and
  // where its last write ended (exclusive).
  struct reach {
    std::atomic<uint16_t> secsize{0}, clusec{0}, ressec{0}, rootsec{0}, firstdata{0};
    std::atomic<bool> written{false};
    std::atomic<uint32_t> lastwrite{0};
  };
  std::array<reach, 26> reach_;
  std::atomic<bool> inpass_{false};
  std::array<dirtymark, 26> marks_{};
  std::array<bool, 26> extended_{};  // the boot sector last measured or written has an extended BPB
  bool passfailed_ = false;  // the platform reported a failure in the running pass
  uint8_t major_, minor_;
  bool flushfailed_ = false;
  int diskresets_ = 0;
  exithook exit_ = nullptr;
};

// The machine that the program's services act on.
void install(machine* m);
extern machine* installedmachine;
[[noreturn]] void noinstalledmachine();
inline machine& current() {
  if (!installedmachine) noinstalledmachine();
  return *installedmachine;
}

}  // namespace platform
