// The host options: what is taken out of the command line before the
// program sees it, and the host's usage and version texts.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/console/codeset.h"
#include "platform/console/english.h"
#include "platform/console/terminal.h"
#include "platform/images/place.h"

namespace platform {

// --blank PATH --like SOURCE [--size SIZE] [--format NAME], and what the
// source's mapping is.
struct blankrequest {
  std::string path;        // the blank to make; "" when none is asked for
  std::string like;        // the source's mapping, as given
  std::string likepath;    // its path
  place where;             // where in likepath its volume lies
  std::string size;        // --size as given; "" for the source's size
  uint64_t bytes = 0;      // what it says
  std::string format;      // --format; "" for what PATH's extension names
  place geometry;          // --geometry HEADS/SECTORS[/BYTES], the source's disk
  std::string geometrytext;  // as given; "" when not
};

struct hostoptions {
  enum class action { run, help, version, blank };
  action what = action::run;
  std::array<std::string, 26> drives;  // path per drive index; empty when unmapped
  std::array<place, 26> places;        // where in its path each drive's volume lies
  uint8_t major = 5, minor = 0;
  uint32_t memorykb;                   // free far heap, KB
  encoding enc = encoding::automatic;
  language lang = language::automatic;  // of the program's texts
  bool direct = false;
  bool allowbusy = false;              // read block devices that others hold
  progress lines = progress::automatic;  // how lines rewritten in place reach the output
  std::array<place, 26> geometry;      // --geometry per drive index: heads, sectors, secsize
  bool readmarked = false;             // --read-marked
  bool lettered = false;               // a --geometry with a letter was given
  blankrequest blank;                  // --blank and what goes with it
  std::vector<std::string> args;       // argv[0] and the program's arguments, in order

  hostoptions();
};

// Takes the host options out of the argument vector. Returns true with o
// filled, or false with error set to one line "volclone: ..." (no newline).
// Looks at nothing but its arguments.
bool parsehost(const std::vector<std::string>& argv, hostoptions* o, std::string* error);

// Where drive i's volume lies: its mapping with what the host options add
// to it (the geometry, --read-marked).
place placeof(const hostoptions& o, size_t i);
// Where the source of --blank lies, likewise.
place blankplace(const hostoptions& o);

// The English host usage and the version line, each ending in a newline.
std::string hostusage();
std::string hostversion();

}  // namespace platform
