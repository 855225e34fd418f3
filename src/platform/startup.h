// Start-up on the host: the host options, the machine over the host's
// drives and terminal, and the program's entry.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/container.h"
#include "platform/english.h"
#include "platform/terminal.h"

namespace platform {

struct hostoptions {
  enum class action { run, help, version };
  action what = action::run;
  std::array<std::string, 26> drives;  // path per drive index; empty when unmapped
  std::array<place, 26> places;        // where in its path each drive's volume lies
  uint8_t major = 5, minor = 0;
  uint32_t memorykb;                   // free far heap, KB
  encoding enc = encoding::automatic;
  language lang = language::automatic;  // of the program's texts
  bool direct = false;
  bool allowbusy = false;              // read block devices that others hold
  bool frames = true;                  // lines rewritten in place reach a terminal in frames
  std::array<place, 26> geometry;      // --geometry per drive index: heads, sectors, secsize
  bool readmarked = false;             // --read-marked
  std::vector<std::string> args;       // argv[0] and the program's arguments, in order

  hostoptions();
};

// Takes the host options out of the argument vector. Returns true with o
// filled, or false with error set to one line "volclone: ..." (no newline).
// Looks at nothing but its arguments.
bool parsehost(const std::vector<std::string>& argv, hostoptions* o, std::string* error);

// Checks the mapped paths on the host: none may be a directory, no two
// letters may name one file or device (whatever their places), and an offset
// must lie inside an image file. A path that does not exist passes.
// Returns true, or false with error set as parsehost sets it.
bool checkdrives(const hostoptions& o, std::string* error);

// The English host usage and the version line, each ending in a newline.
std::string hostusage();
std::string hostversion();

// The program's entry: never returns; every path ends in dosexit.
using programentry = void (*)(int argc, char** argv);

// Parses and checks the host options, then runs entry on a machine with the
// mapped drives and the terminal. Returns the process status when the
// program does not start (a bad option: 1; --help, --version: 0).
int hostmain(int argc, char** argv, programentry entry);

}  // namespace platform
