// A machine in memory for the program's tests: drives in memory, a captured
// console with scripted input and a chosen far heap, installed for the
// program's services, with the program's globals at their start-up values.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "main/diskparam.h"
#include "platform/dos/machine.h"
#include "support/memdrive.h"

namespace testing_support {

class testmachine {
 public:
  explicit testmachine(std::string input = "", uint8_t major = 5, uint8_t minor = 0,
                       uint32_t heapbytes = platform::kMaxHeapBytes);
  ~testmachine();

  // Maps a drive and lays out DOS's tables again; returns the drive.
  memdrive* map(uint8_t index, std::unique_ptr<memdrive> d);
  memdrive* map(uint8_t index, std::vector<uint8_t> image);
  memdrive* map(uint8_t index, const platform::geometry& g);

  // Runs the program's entry with these arguments (argument 0 is added);
  // returns the exit status it ended with.
  int run(const std::vector<std::string>& args);
  // Calls f, returning true if it ended the program, with the status in *status.
  template <typename F>
  bool exits(F f, int* status);

  captureconsole con;
  platform::machine m;
};

// What the exit hook throws to hand control back to the test.
struct programexit {
  int status;
};

template <typename F>
bool testmachine::exits(F f, int* status) {
  try {
    f();
  } catch (const programexit& e) {
    *status = e.status;
    return true;
  }
  return false;
}

// A geometry from the BPB's figures (see platform::makegeometry); aborts the
// test program when they describe no volume.
platform::geometry geom(uint16_t secsize, uint16_t clusec, uint16_t ressec, uint8_t fatnum,
                        uint16_t rootents, uint16_t fatsec, uint32_t totsec,
                        uint8_t media = 0xF0);

// The record that getdiskparam fills for a volume of geometry g: the root
// directory in whole sectors, SecOff from the areas before the data.
diskparam paramof(const platform::geometry& g);

// A blank formatted volume image (BPB, media byte in every FAT copy, FAT
// entries 0 and 1 set, zero root and data) of that geometry.
std::vector<uint8_t> blankvolume(const platform::geometry& g);

}  // namespace testing_support
