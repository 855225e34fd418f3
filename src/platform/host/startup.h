// Start-up on the host: the mapped drives checked, the machine over the
// host's drives and terminal, and the program's entry.
#pragma once

#include <string>

#include "platform/host/options.h"

namespace platform {

// Checks the mapped paths on the host: none may be a directory, no two
// letters may reach one byte of one file or device (two volumes of one file
// that share none pass), and an offset must lie inside an image file. A path
// that does not exist passes.
// Returns true, or false with error set as parsehost sets it.
bool checkdrives(const hostoptions& o, std::string* error);

// The program's entry: never returns; every path ends in dosexit.
using programentry = void (*)(int argc, char** argv);

// Parses and checks the host options, then runs entry on a machine with the
// mapped drives and the terminal. Returns the process status when the
// program does not start (a bad option: 1; --help, --version: 0).
int hostmain(int argc, char** argv, programentry entry);

}  // namespace platform
