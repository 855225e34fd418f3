// The volumes of the fault tests: 1.44 MB FAT12 diskettes made by mkfs.fat
// and filled by mtools, and what the tests read back from their images.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "e2e/harness.h"

namespace faults {

constexpr uint32_t kSector = 512;

// Where the areas of a volume lie, in sectors, from its boot sector.
struct layout {
  uint32_t ressec = 0, fatnum = 0, fatsec = 0, rootsec = 0, dirsec = 0, firstdata = 0;
  uint32_t clusec = 0, maxclu = 0, totsec = 0;
  uint32_t fat(uint32_t copy) const { return ressec + copy * fatsec; }
  uint32_t cluster(uint32_t n) const { return firstdata + (n - 2) * clusec; }
};
layout readlayout(const std::string& image);

// A formatted 1.44 MB diskette image at path, with a fixed volume id.
void format(const std::string& path, const std::string& volid, const std::string& label);
// Puts files into the volume: a 20 KB file, a directory with a file in it,
// and a small file; every byte of them is non-zero. Host files go to stage.
void fill(const std::string& image, const std::string& stage, unsigned seed);
// The clusters that the first FAT marks as in use (neither free nor bad).
std::vector<uint32_t> used(const std::string& image, const layout& l);

// A filled source (seed as for fill) and a formatted destination, as most
// fault tests want them.
void pair(const std::string& src, const std::string& dst, const std::string& stage,
          unsigned seed);

// Sector s (count sectors) of an image.
std::string sectors(const std::string& image, uint32_t s, uint32_t count = 1);

}  // namespace faults

// Skips the test unless the tools that make the volumes are installed.
#define FAULTS_REQUIRE_VOLUME_TOOLS() \
  do {                                \
    E2E_REQUIRE_TOOL("mkfs.fat");     \
    E2E_REQUIRE_TOOL("mcopy");        \
  } while (0)
