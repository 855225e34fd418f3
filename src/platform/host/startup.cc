#include "platform/host/startup.h"

#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "platform/base/breaks.h"
#include "platform/base/statuses.h"
#include "platform/base/text.h"
#include "platform/console/terminal.h"
#include "platform/dos/dos.h"
#include "platform/dos/machine.h"
#include "platform/drives/exclusion.h"
#include "platform/drives/hostdrive.h"
#include "platform/drives/iocache.h"
#include "platform/host/blank.h"

namespace platform {

namespace {

// No two drives may reach one byte of one backing object, whatever the
// names they reach it by (a loop device over an image, a partition of a
// disk that is mapped too): the exclusion module finds such a pair, and
// this line names it.
bool disjoint(const hostoptions& o, std::string* error) {
  const std::vector<std::string> paths(o.drives.begin(), o.drives.end());
  std::vector<place> places;
  for (size_t k = 0; k < o.drives.size(); ++k) places.push_back(placeof(o, k));
  overlap found;
  if (!findoverlap(paths, places, &found)) return true;
  // The mapping, then what it was followed through.
  auto label = [&](size_t k, const std::string& chain) {
    return quoted(o.drives[k] + placetext(o.places[k])) + chain.substr(quoted(o.drives[k]).size());
  };
  const extent& both = found.both;
  *error = "volclone: drives " + std::string(1, char('A' + found.first)) + ": and " +
           std::string(1, char('A' + found.second)) + ": overlap: bytes " + num(both.offset) +
           " to " + num(both.offset + both.length - 1) + " of one backing object are in both (" +
           label(found.first, found.firstchain) + "; " + label(found.second, found.secondchain) +
           ")";
  return false;
}

// What the platform allocates for a pass is there before its first write;
// anything else that finds no memory ends the program with a line, never
// with an exception that nobody catches.
void outofmemory() {
  static const char line[] = "volclone: out of memory; the program stops here\n";
  ssize_t ignored = ::write(2, line, sizeof line - 1);
  (void)ignored;
  std::_Exit(kStatusFlushFailed);  // nothing more reaches the media
}

// Drive i as the options map it, kept off the bytes of the drives in claims.
// Under --direct every absolute transfer is its own transfer on the medium,
// made when the program makes it; otherwise reads go ahead and adjacent
// writes are gathered, sized by what the drive reports. The bounce buffer of
// direct I/O is there before the first write, as large as the largest
// transfer the drive layer sends.
std::unique_ptr<drive> hostdriveof(const hostoptions& o, size_t i, registry* claims) {
  auto hd = std::make_unique<hostdrive>(claims, o.drives[i], o.direct, placeof(o, i));
  hd->allowbusy(o.allowbusy);
  hd->reserve(iocache::kLargest);
  if (o.direct) return hd;
  return std::make_unique<iocache>(std::move(hd));
}

}  // namespace

bool checkdrives(const hostoptions& o, std::string* error) {
  for (size_t i = 0; i < o.drives.size(); ++i) {
    const std::string& path = o.drives[i];
    struct stat st;
    if (path.empty() || ::stat(path.c_str(), &st) != 0) continue;
    const std::string letter(1, char('A' + i));
    if (S_ISDIR(st.st_mode)) {
      *error = "volclone: --drive " + quoted(letter + "=" + path) +
               ": is a directory, not an image file or block device";
      return false;
    }
    const place& where = o.places[i];
    if (S_ISREG(st.st_mode) && where.how == place::kind::offset &&
        where.offset >= uint64_t(st.st_size)) {
      *error = "volclone: drive " + letter + ": (" + quoted(path + placetext(where)) + "): offset " +
               std::to_string(where.offset) + " is past the end of the image (" +
               std::to_string(st.st_size) + " bytes)";
      return false;
    }
  }
  return disjoint(o, error);
}

int hostmain(int argc, char** argv, programentry entry) {
  // Before anything is opened, closed standard descriptors are filled, so
  // that no descriptor of ours (the breaks' pipe, a drive) takes their
  // numbers; before anything is written, a reader that has gone makes the
  // write fail, not the process die.
  const unsigned closed = reservestdio();
  std::signal(SIGPIPE, SIG_IGN);
  std::vector<std::string> args(argv, argv + argc);
  hostoptions o;
  std::string error;
  if (!parsehost(args, &o, &error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return kStatusRefused;
  }
  if (o.what == hostoptions::action::help || o.what == hostoptions::action::version) {
    std::string text = o.what == hostoptions::action::help ? hostusage() : hostversion();
    // A help that did not reach its reader (a full disk, a closed standard
    // output) is not a help given.
    const bool written = std::fputs(text.c_str(), stdout) >= 0 && std::fflush(stdout) == 0 &&
                         !std::ferror(stdout) && !(closed & 2);
    if (written) return 0;
    std::fprintf(stderr, "volclone: standard output could not be written (%s); the %s was lost\n",
                 std::strerror(closed & 2 ? EBADF : errno),
                 o.what == hostoptions::action::help ? "help" : "version");
    return kStatusOutputLost;
  }
  // A help or a version has nothing to flush or put back: a break ends it
  // as the signal's default action does, and it costs no thread.
  if (!installbreaks()) {
    std::fputs("volclone: cannot start the thread that takes the break signals\n", stderr);
    return kStatusRefused;
  }
  // A write past the file-size limit fails with EFBIG and is reported, as
  // every failed write is, instead of ending the process.
  std::signal(SIGXFSZ, SIG_IGN);
  if (o.what == hostoptions::action::blank) return makeblank(o);
  if (!checkdrives(o, &error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return kStatusRefused;
  }

  setlanguage(o.lang);
  std::set_new_handler(outofmemory);
  // The drives' windows and runs (up to 512 KB each) come from the heap, not
  // from mappings of their own: reads into mapped buffers measured twice as
  // slow in processor time as into heap memory.
  ::mallopt(M_MMAP_THRESHOLD, 4 * 1024 * 1024);
  terminal con(o.enc, 0, 1, 2, o.lines);
  if (closed & 2) con.outfailed(EBADF);
  machine m(o.major, o.minor, o.memorykb * 1024, &con);
  bool any = false;
  for (size_t i = 0; i < o.drives.size(); ++i) {
    if (o.drives[i].empty()) continue;
    m.map(uint8_t(i), hostdriveof(o, i, m.claims()));
    any = true;
  }
  m.buildtables();
  if (!any) con.diag("volclone: no drive is mapped; map image files or devices with --drive L=PATH");

  regblock r{};
  r.ax = 0x3000;  // GET DOS VERSION
  intdos(0x21, &r);
  osmajor = regl(r.ax);
  osminor = regh(r.ax);

  std::vector<char*> av;
  for (std::string& s : o.args) av.push_back(s.data());
  av.push_back(nullptr);
  entry(int(o.args.size()), av.data());
  dosexit(7);  // the entry must not return: that is an internal error
}

}  // namespace platform
