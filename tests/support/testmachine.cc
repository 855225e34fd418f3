/*
 * Sets up a machine in memory, runs the program on it and makes volumes for it. The constructor
 * hooks the exit, installs the machine and sets the DOS version before resetting the globals. When
 * the program exits, the hook throws and the catch in exits recovers the status, which run
 * returns. One geometry can feed both the blank image and the parameter record, so the two
 * describe the same volume.
 */
#include "support/testmachine.h"

#include <cstdio>
#include <cstdlib>

#include "main/globals.h"
#include "main/program.h"

namespace testing_support {

namespace {
[[noreturn]] void throwexit(int status) { throw programexit{status}; }
}  // namespace

// con is declared before m, so it exists when m receives its address and is destroyed after m.
testmachine::testmachine(std::string input, uint8_t major, uint8_t minor, uint32_t heapbytes)
    : con(std::move(input)), m(major, minor, heapbytes, &con) {
  m.setexithook(throwexit);
  platform::install(&m);
  osmajor = major;
  osminor = minor;
  resetglobals();
}

testmachine::~testmachine() { platform::install(nullptr); }

memdrive* testmachine::map(uint8_t index, std::unique_ptr<memdrive> d) {
  // Taken before the move empties d; the caller's pointer does not own the drive.
  memdrive* p = d.get();
  m.map(index, std::move(d));
  m.buildtables();
  return p;
}

memdrive* testmachine::map(uint8_t index, std::vector<uint8_t> image) {
  return map(index, std::make_unique<memdrive>(std::move(image)));
}

memdrive* testmachine::map(uint8_t index, const platform::geometry& g) {
  return map(index, std::make_unique<memdrive>(g));
}

int testmachine::run(const std::vector<std::string>& args) {
  std::vector<std::string> store;
  store.push_back("VOLCLONE");
  store.insert(store.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // Pointers are taken only once store is complete, since a growing vector could move its strings.
  for (auto& s : store) argv.push_back(s.data());
  argv.push_back(nullptr);
  int status = -1;
  // Status -1 means that the entry returned without ending the program.
  if (!exits([&] { volclone_main(int(store.size()), argv.data()); }, &status)) status = -1;
  return status;
}

platform::geometry geom(uint16_t secsize, uint16_t clusec, uint16_t ressec, uint8_t fatnum,
                        uint16_t rootents, uint16_t fatsec, uint32_t totsec, uint8_t media) {
  platform::geometry g;
  std::string why;
  if (!platform::makegeometry(secsize, clusec, ressec, fatnum, rootents, fatsec, totsec, media,
                              &g, &why)) {
    std::fprintf(stderr, "geom: %s\n", why.c_str());
    std::abort();
  }
  return g;
}

diskparam paramof(const platform::geometry& g) {
  diskparam p{};
  p.Secsize = g.secsize;
  p.Clusec = g.clusec;
  p.Ressec = g.ressec;
  p.FATNum = g.fatnum;
  p.FATSec = g.fatsec;
  p.DirNum = g.rootents;
  // Rounds up to whole sectors: with 512-byte sectors, 112 entries need 7 and 113 need 8.
  p.DirSec = uint16_t((uint32_t(g.rootents) * 32 + g.secsize - 1) / g.secsize);
  p.MaxClu = g.maxclu;
  // Must use the same limit as blankvolume: 4086 still gives 12 bits, 4087 gives 16.
  p.FATBit = g.maxclu > 0x0FF6 ? 16 : 12;
  // Makes cluster c start at c * Clusec + SecOff, as data begins with cluster 2. With 33 sectors
  // before the data and Clusec 1, SecOff is 31. Large clusters make it negative, hence the signed
  // type.
  p.SecOff = int32_t(uint32_t(p.FATNum) * p.FATSec + p.Ressec + p.DirSec) - 2 * int32_t(p.Clusec);
  p.FATID = g.media;
  return p;
}

std::vector<uint8_t> blankvolume(const platform::geometry& g) {
  std::vector<uint8_t> img(size_t(g.totsec) * g.secsize, 0);
  uint8_t* b = img.data();
  b[0] = 0xEB;
  b[1] = 0x3C;
  b[2] = 0x90;
  auto w16 = [&](size_t off, uint32_t v) {
    b[off] = uint8_t(v);
    b[off + 1] = uint8_t(v >> 8);
  };
  w16(0x0B, g.secsize);
  b[0x0D] = uint8_t(g.clusec);
  w16(0x0E, g.ressec);
  b[0x10] = g.fatnum;
  w16(0x11, g.rootents);
  if (g.totsec < 0x10000) {
    w16(0x13, g.totsec);
  } else {
    // The 16-bit total stays zero, which sends readers to this field. 70000 is 0x11170: 0x1170
    // goes here and 1 into the upper half.
    w16(0x20, g.totsec);
    w16(0x22, g.totsec >> 16);
  }
  b[0x15] = g.media;
  w16(0x16, g.fatsec);
  if (g.secsize >= 512) {
    b[510] = 0x55;
    b[511] = 0xAA;
  }
  const bool fat16 = g.maxclu > 0xFF6;
  for (unsigned k = 0; k < g.fatnum; ++k) {
    uint8_t* f = b + (size_t(g.ressec) + size_t(k) * g.fatsec) * g.secsize;
    f[0] = g.media;
    f[1] = 0xFF;
    f[2] = 0xFF;
    // Entries 0 and 1 fill three bytes at 12 bits each, four at 16.
    if (fat16) f[3] = 0xFF;
  }
  return img;
}

}  // namespace testing_support
