// The machine our DOS runs on: one megabyte of real-mode memory with the far
// heap above DOS's tables, up to 26 drives and a console. The program's
// services (dos.h) act on the machine that is installed.
#pragma once

#include <array>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "platform/console.h"
#include "platform/dos.h"
#include "platform/dostables.h"
#include "platform/drive.h"
#include "platform/farheap.h"
#include "platform/memory.h"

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
  uint8_t major() const { return major_; }
  uint8_t minor() const { return minor_; }

  // Has every drive (or drive index) write out what it holds back of earlier
  // writes, so that nothing reported written waits in the process while it
  // waits for a person or ends. A failure is reported and counts as a failed
  // flush. Done before a drive is measured, at exit and, through
  // beforeinput, before every read of the keyboard or standard input.
  void writeheld();
  void writeheld(uint8_t index);
  // What the machine does before the console reads input of any kind.
  void beforeinput() { writeheld(); }

  // Set when a disk reset could not flush a drive; turns a status 0 into 5.
  bool flushfailed() const { return flushfailed_; }
  // How many disk resets (INT 21h AH=0Dh) the program has asked for.
  int diskresets() const { return diskresets_; }
  // The exit status after a flush failure has been taken into account.
  int exitstatus(int status) const { return status == 0 && flushfailed_ ? 5 : status; }

  // What dosexit does after finishing the console. The default ends the
  // process; tests install one that returns control to them.
  using exithook = void (*)(int status);
  void setexithook(exithook h) { exit_ = h; }
  [[noreturn]] void exit(int status);

 private:
  void getdpb(regblock* r);
  void absolute(bool write, regblock* r);
  void diskreset();
  void diagfor(uint8_t index, const std::string& what);

  struct freer {
    void operator()(uint8_t* p) const { std::free(p); }
  };
  // Zero pages from the host until they are used: most of the megabyte
  // never is.
  std::unique_ptr<uint8_t, freer> mem_;
  farheap heap_;
  console* con_;
  std::array<std::unique_ptr<drive>, 26> drives_;
  std::array<bool, 26> written_{};
  std::array<uint16_t, 26> secsize_{};  // sector size of the last measurement
  uint8_t major_, minor_;
  bool flushfailed_ = false;
  int diskresets_ = 0;
  exithook exit_ = nullptr;
};

// The machine that the program's services act on.
void install(machine* m);
machine& current();

}  // namespace platform
