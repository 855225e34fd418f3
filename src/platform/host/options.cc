/*
 * Splits a command line into host options, which fill a hostoptions record, and the remaining
 * arguments, which are kept in order for the program. parsehost resets the record, looks each
 * --name up in the kOptions table and hands its value to that entry's handler, which stores it or
 * sets an error line. Options may come in any order, so checkblank judges combinations only after
 * the last argument. placeof and blankplace then merge a parsed mapping with the geometry and
 * --read-marked settings, and so belong after the parse. The help text is laid out from tables by
 * helptable; nothing here prints.
 */
#include "platform/host/options.h"

#include <string>

#include "platform/base/text.h"
#include "platform/dos/farheap.h"
#include "platform/images/fatvolume.h"

#ifndef VOLCLONE_VERSION
// Must be a string literal, because hostversion joins it to its neighbours by literal
// concatenation.
#define VOLCLONE_VERSION "unknown"
#endif

namespace platform {

namespace {

// Serves as the limit of --memory, as its default and as the figure in the help text, so the three
// cannot drift apart.
constexpr uint32_t kMaxMemoryKB = kMaxHeapBytes / 1024;

// "M.N" or "M.NN", the major version from 2 to 9. "3.3" is 3.30, as DOS
// writes its versions.
bool parseversion(const std::string& s, uint8_t* major, uint8_t* minor) {
  // The length is tested first, so s[0] to s[2] exist, and s[3] is read only when there are four
  // characters. "10.0" fails because its second character is not a point.
  if ((s.size() != 3 && s.size() != 4) || !isdigit(s[0]) || s[1] != '.' || !isdigit(s[2]) ||
      (s.size() == 4 && !isdigit(s[3])))
    return false;
  int m = s[0] - '0';
  // A single digit after the point counts tens: "6.2" gives 20 and "3.31" gives 31.
  int n = (s[2] - '0') * 10 + (s.size() == 4 ? s[3] - '0' : 0);
  // Only the lower bound needs a test, since one digit cannot exceed 9. The outputs are written
  // after it, so a refused version leaves them as they were.
  if (m < 2) return false;
  *major = uint8_t(m);
  *minor = uint8_t(n);
  return true;
}

bool parsekb(const std::string& s, uint32_t* kb) {
  // Nine digits at most make 999999999, which fits in 32 bits, so the loop below cannot overflow.
  // Leading zeros count towards the nine.
  if (s.empty() || s.size() > 9) return false;
  uint32_t v = 0;
  for (char c : s) {
    if (!isdigit(c)) return false;
    // "640" goes through 6 and 64 to 640.
    v = v * 10 + uint32_t(c - '0');
  }
  if (v > kMaxMemoryKB) return false;
  *kb = v;
  return true;
}

bool parsedrive(const std::string& v, hostoptions* o, std::string* error) {
  // The split is at the first '=', so a path may hold more of them: "b=x=1.img" gives the letter
  // "b" and the mapping "x=1.img".
  size_t eq = v.find('=');
  if (eq == std::string::npos) {
    *error = "volclone: --drive wants L=PATH, not " + quoted(v);
    return false;
  }
  std::string letter = v.substr(0, eq);
  std::string mapping = v.substr(eq + 1);
  // An empty or longer letter part becomes 0, which the range test below refuses together with
  // other characters that are not letters.
  char c = letter.size() == 1 ? letter[0] : 0;
  if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
  if (c < 'A' || c > 'Z') {
    *error = "volclone: --drive " + quoted(v) + ": " + quoted(letter) +
             " is not a drive letter from A to Z";
    return false;
  }
  if (mapping.empty()) {
    *error = "volclone: --drive " + quoted(v) + ": no path after '='";
    return false;
  }
  // Parsed into locals, so a refused mapping leaves an earlier one of the same letter untouched.
  std::string path, why;
  place where;
  if (!parseplace(mapping, &path, &where, &why)) {
    *error = "volclone: --drive " + quoted(v) + ": " + why;
    return false;
  }
  // The range test keeps the index within the 26 entries: 'C' gives 2. Path and place are replaced
  // together, so a repeated letter never pairs one mapping's path with another's place.
  o->drives[size_t(c - 'A')] = path;
  o->places[size_t(c - 'A')] = where;
  return true;
}

// What each value sets. A handler returns false with error set for a value
// it refuses; one that sets o->what ends the parse there.
using optionhandler = bool (*)(const std::string& value, hostoptions* o, std::string* error);

struct optiondef {
  const char* name;
  bool value;  // takes a value, as --name=VALUE or --name VALUE
  // parsehost checks the value flag before calling this, so the handler of an option without a
  // value gets an empty string and can ignore it.
  optionhandler take;
};

// Names stand without their dashes and must match in full; abbreviations are not accepted. The
// help text is a separate table in hostusage, so a new option needs an entry in both.
constexpr optiondef kOptions[] = {
    {"drive", true, parsedrive},
    {"dos-version", true,
     [](const std::string& v, hostoptions* o, std::string* error) {
       if (parseversion(v, &o->major, &o->minor)) return true;
       *error = "volclone: --dos-version wants M.NN from 2.00 to 9.99, not " + quoted(v);
       return false;
     }},
    {"memory", true,
     [](const std::string& v, hostoptions* o, std::string* error) {
       if (parsekb(v, &o->memorykb)) return true;
       *error = "volclone: --memory wants KB from 0 to " + std::to_string(kMaxMemoryKB) +
                ", not " + quoted(v);
       return false;
     }},
    {"encoding", true,
     [](const std::string& v, hostoptions* o, std::string* error) {
       if (encodingnamed(v, &o->enc)) return true;
       *error = "volclone: --encoding wants auto, sjis, utf-8 or a codeset that iconv writes, not " +
                quoted(v);
       return false;
     }},
    {"direct", false,
     [](const std::string&, hostoptions* o, std::string*) {
       o->direct = true;
       return true;
     }},
    {"help", false,
     [](const std::string&, hostoptions* o, std::string*) {
       // Leaving action::run makes parsehost return at once, so "--help --nosuch" succeeds while
       // "--nosuch --help" fails at the first argument.
       o->what = hostoptions::action::help;
       return true;
     }},
    {"version", false,
     [](const std::string&, hostoptions* o, std::string*) {
       o->what = hostoptions::action::version;
       return true;
     }},
    {"lang", true,
     [](const std::string& v, hostoptions* o, std::string* error) {
       if (v == "auto") o->lang = language::automatic;
       else if (v == "ja") o->lang = language::japanese;
       else if (v == "en") o->lang = language::english;
       else {
         *error = "volclone: --lang wants auto, ja or en, not " + quoted(v);
         return false;
       }
       return true;
     }},
    {"geometry", true,
     [](const std::string& v, hostoptions* o, std::string* error) {
       // Without a letter it names the disk of --blank's source.
       const bool lettered = v.find('=') != std::string::npos;
       size_t drive = 0;
       place g;
       std::string why;
       // parsegeometry is always given a letter: "8/17" is passed as "A=8/17", and the drive index
       // that comes back is then ignored. The error message repeats the value as typed, without
       // the added letter.
       if (!parsegeometry(lettered ? v : "A=" + v, &drive, &g, &why)) {
         *error = "volclone: --geometry " + v + ": " + why;
         return false;
       }
       if (lettered) {
         o->geometry[drive] = g;
         // Lets checkblank refuse a lettered geometry beside --blank, whichever of the two came
         // first.
         o->lettered = true;
       } else {
         o->blank.geometry = g;
         // The text doubles as the sign that a geometry without a letter was given, and checkblank
         // repeats it in its message when no --blank turns up.
         o->blank.geometrytext = v;
       }
       return true;
     }},
    {"read-marked", false,
     [](const std::string&, hostoptions* o, std::string*) {
       o->readmarked = true;
       return true;
     }},
    {"allow-busy", false,
     [](const std::string&, hostoptions* o, std::string*) {
       o->allowbusy = true;
       return true;
     }},
    {"progress", true,
     [](const std::string& v, hostoptions* o, std::string* error) {
       if (v == "auto") o->lines = progress::automatic;
       else if (v == "all") o->lines = progress::all;
       else if (v == "last") o->lines = progress::last;
       else if (v == "none") o->lines = progress::none;
       else {
         *error = "volclone: --progress wants auto, all, last or none, not " + quoted(v);
         return false;
       }
       return true;
     }},
    {"no-frames", false,
     [](const std::string&, hostoptions* o, std::string*) {
       // Sets the same field as --progress, so the later of the two options wins.
       o->lines = progress::all;
       return true;
     }},
    {"blank", true,
     [](const std::string& v, hostoptions* o, std::string* error) {
       // An empty path means to checkblank that no blank was asked for, so "--blank=" has to be
       // refused here or it would be taken as an ordinary run.
       if (v.empty()) {
         *error = "volclone: --blank needs the path of the file to make";
         return false;
       }
       o->blank.path = v;
       return true;
     }},
    {"like", true,
     [](const std::string& v, hostoptions* o, std::string* error) {
       std::string why;
       // The empty value is tested first and never reaches parseplace; why is then still empty,
       // hence the separate "no path" text.
       if (v.empty() || !parseplace(v, &o->blank.likepath, &o->blank.where, &why)) {
         *error = "volclone: --like " + quoted(v) + ": " + (v.empty() ? "no path" : why);
         return false;
       }
       o->blank.like = v;
       return true;
     }},
    {"size", true,
     [](const std::string& v, hostoptions* o, std::string* error) {
       std::string why;
       if (!parsesize(v, &o->blank.bytes, &why)) {
         *error = "volclone: --size " + quoted(v) + " " + why;
         return false;
       }
       // checkblank looks at this text, not at the number, to learn whether --size was given.
       o->blank.size = v;
       return true;
     }},
    {"format", true,
     [](const std::string& v, hostoptions* o, std::string* error) {
       // The comparison is exact and by content, as v is a std::string: "fdi" is taken, "FDI" is
       // refused.
       for (const char* f : {"raw", "fdi", "d88", "nfd", "hdi", "nhd"})
         if (v == f) {
           o->blank.format = v;
           return true;
         }
       *error = "volclone: --format wants raw, fdi, d88, nfd, hdi or nhd, not " + quoted(v);
       return false;
     }},
};

// --blank runs alone, and what goes with it goes with nothing else. Returns
// false with error set.
bool checkblank(hostoptions* o, std::string* error) {
  const blankrequest& b = o->blank;
  if (b.path.empty()) {
    // Without --blank these options would have no effect, so they are refused instead of being
    // dropped silently.
    if (!b.like.empty() || !b.size.empty() || !b.format.empty()) {
      *error = "volclone: --like, --size and --format go with --blank PATH (see --help)";
      return false;
    }
    // In an ordinary run a geometry belongs to a drive, so the message asks for the missing
    // letter.
    if (!b.geometrytext.empty()) {
      *error = "volclone: --geometry " + b.geometrytext +
               ": wants L=HEADS/SECTORS[/BYTES] with a drive letter from A to Z";
      return false;
    }
    return true;
  }
  // Finds the lowest mapped letter for the message; a non-empty mapped also stops the loop. With B
  // and D mapped it is "B".
  std::string mapped;
  for (size_t i = 0; i < o->drives.size() && mapped.empty(); ++i)
    if (!o->drives[i].empty()) mapped = std::string(1, char('A' + i));
  // The first conflict found is the one reported, and only the last branch sets the action.
  // args[0] is the program's name, so a size above 1 means that program arguments were given.
  if (b.like.empty())
    *error = "volclone: --blank " + quoted(b.path) + " needs --like SOURCE, the volume it is to fit";
  else if (!mapped.empty())
    *error = "volclone: --blank makes a blank and runs nothing else: --drive " + mapped +
             "= is not taken with it (its source is named by --like)";
  else if (o->args.size() > 1)
    *error = "volclone: --blank makes a blank and runs nothing else: the program's arguments (" +
             quoted(o->args[1]) + ") are not taken with it";
  else if (o->lettered)
    *error = "volclone: --geometry with --blank names the source's disk: HEADS/SECTORS[/BYTES], "
             "without a drive letter";
  else
    o->what = hostoptions::action::blank;
  // parsehost returns early for help and version, so the action is still run on entry, and it
  // equals blank here only if no branch above set an error.
  return o->what == hostoptions::action::blank;
}

// A mapping's place with what the host options add to it: a geometry g
// and --read-marked.
place withoptions(place where, const place& g, bool readmarked) {
  where.heads = g.heads;
  where.sectors = g.sectors;
  where.secsize = g.secsize;
  where.readmarked = readmarked;
  // where was passed by value, so the stored mapping stays as parsed. The three geometry fields
  // are overwritten even when no --geometry was given, with those of a default place.
  return where;
}

}  // namespace

// Merging at the time of the call makes the order of --drive, --geometry and --read-marked
// irrelevant. The index is not checked and must be below 26; --read-marked applies to whichever
// drive is asked for.
place placeof(const hostoptions& o, size_t i) {
  return withoptions(o.places[i], o.geometry[i], o.readmarked);
}

// Uses the geometry given without a letter, never the per-drive ones.
place blankplace(const hostoptions& o) {
  return withoptions(o.blank.where, o.blank.geometry, o.readmarked);
}

// Defined here because the header does not see kMaxMemoryKB.
hostoptions::hostoptions() : memorykb(kMaxMemoryKB) {}

// Makes one pass over argv and stops at the first error, when o may already be partly filled; use
// o only after true. The reset below keeps a reused record from carrying over earlier settings.
bool parsehost(const std::vector<std::string>& argv, hostoptions* o, std::string* error) {
  *o = hostoptions();
  // args[0] exists even for an empty argv, which checkblank relies on when it counts program
  // arguments.
  o->args.push_back(argv.empty() ? std::string("volclone") : argv[0]);
  bool ended = false;
  for (size_t i = 1; i < argv.size(); ++i) {
    const std::string& a = argv[i];
    // Arguments such as "A:", "/P", "-V" or a lone "-" go to the program. The size test comes
    // first and guards a[1].
    if (ended || a.size() < 2 || a[0] != '-' || a[1] != '-') {
      o->args.push_back(a);
      continue;
    }
    // Only the first "--" is dropped; a later one reaches the program, because ended is tested
    // before this.
    if (a == "--") {
      ended = true;
      continue;
    }
    std::string name = a.substr(2), value;
    size_t eq = name.find('=');
    // Kept apart from the value itself, so that "--size=" counts as an empty value given and does
    // not swallow the next argument.
    bool hasvalue = eq != std::string::npos;
    if (hasvalue) {
      // The value is copied before resize cuts it off. "--drive=A=x.img" splits at the first '='
      // into "drive" and "A=x.img".
      value = name.substr(eq + 1);
      name.resize(eq);
    }
    const optiondef* def = nullptr;
    // d is a reference into the static table, so the pointer stays valid after the loop.
    for (const optiondef& d : kOptions)
      if (name == d.name) def = &d;
    if (!def) {
      *error = "volclone: unknown host option " + quoted("--" + name) + " (see --help)";
      return false;
    }
    if (def->value && !hasvalue) {
      if (i + 1 >= argv.size()) {
        *error = "volclone: --" + name + " needs a value (see --help)";
        return false;
      }
      // The next argument is taken whatever it looks like, even if it begins with "--", and the
      // increment keeps it from being parsed again.
      value = argv[++i];
    } else if (!def->value && hasvalue) {
      *error = "volclone: --" + name + " takes no value";
      return false;
    }
    if (!def->take(value, o, error)) return false;
    // Only help and version can end the parse here, since action::blank is set in checkblank
    // alone.
    if (o->what != hostoptions::action::run) return true;
  }
  return checkblank(o, error);
}

namespace {

// One entry of a help table: what is typed, and what it does, in lines
// that end by column 79 (the docs test checks it).
struct helpentry {
  std::string name;
  std::string text;  // lines separated by '\n'
};

// The entries, the names from column 2 and each text from column `column`;
// a name that reaches the text column puts its text on the lines after it.
std::string helptable(const std::vector<helpentry>& entries, size_t column) {
  std::string out;
  for (const helpentry& e : entries) {
    // With column 26, "--drive L=PATH[@@WHERE]" and its indent take 25 characters, so its text
    // starts on the same line; the longer --geometry name gets a line to itself.
    std::string line = "  " + e.name;
    bool first = true;
    size_t at = 0;
    // The test is <= so that an empty text still gives one line; after the last piece, at is one
    // past the size and the loop ends.
    while (at <= e.text.size()) {
      size_t end = e.text.find('\n', at);
      if (end == std::string::npos) end = e.text.size();
      // A name that exactly fills the column also moves its text down, as no space would separate
      // them.
      if (!first || line.size() >= column) {
        out += line + "\n";
        line.clear();
      }
      // Only ever pads: a line that had reached the column was written out and cleared above.
      line.resize(column, ' ');
      line += e.text.substr(at, end - at);
      first = false;
      at = end + 1;
    }
    // Each line is held until the next one begins, so the last has to be written here.
    out += line + "\n";
  }
  return out;
}

}  // namespace

// The host's options, the program's arguments with the switches that its
// own usage text leaves out, and the exit statuses: each one entry.
std::string hostusage() {
  const std::string maxkb = std::to_string(kMaxMemoryKB);
  // helptable does not wrap, so the breaks are set by hand: after 26 columns of names, 53
  // characters of text fill a line of 79.
  const std::vector<helpentry> host = {
      {"--drive L=PATH[@@WHERE]",
       "map drive letter L (A to Z) to an image file or a\n"
       "block device; repeatable, a later mapping of a\n"
       "letter replaces an earlier one. WHERE is the\n"
       "volume's byte offset (decimal, or with a suffix\n"
       "K, M, G, or S for 512-byte sectors: 32256, 63S,\n"
       "1M), a partition pN (1 to 4 of a master boot\n"
       "record, 1 to 16 of a PC-98 partition table) or a\n"
       "disk dN of a D88 file. Anex86 FDI and HDI, NHD,\n"
       "D88 (.d88 .d68 .d77 .d98 .88d) and NFD r0/r1 images\n"
       "are recognised by their headers"},
      {"--geometry L=HEADS/SECTORS[/BYTES]",
       "the heads, sectors a track and sector size (512)\n"
       "of drive L's raw hard-disk image, for its PC-98\n"
       "partition table (without L=, of --blank's source)"},
      {"--read-marked",
       "read D88 and NFD records marked deleted or with an\n"
       "error status (they are never written)"},
      {"--dos-version M.NN",
       "the DOS version to present, 2.00 to 9.99\n"
       "(default 5.00)"},
      {"--memory KB",
       "free conventional memory for buffers, 0 to " + maxkb + "\n"
       "(default " + maxkb + ")"},
      {"--encoding auto|sjis|utf-8|CODESET",
       "console encoding; auto gives the locale's codeset\n"
       "(Shift-JIS and CP932 as the program's own bytes, and\n"
       "UTF-8 in the C locale), or for a locale that is not\n"
       "installed the codeset its name gives (SJIS, CP932,\n"
       "eucJP, UTF-8, ...); any codeset that iconv writes"},
      {"--lang auto|ja|en",
       "language of the program's messages; auto follows\n"
       "LANGUAGE, LC_ALL, LC_MESSAGES and LANG as gettext\n"
       "does: English for an English locale, else Japanese"},
      {"--direct",
       "direct I/O for image files too, as for block devices,\n"
       "and no read-ahead or gathered writes: every transfer\n"
       "goes to the medium when the program makes it"},
      {"--allow-busy",
       "read a block device even while it is mounted\n"
       "read-write or held exclusively by another program"},
      {"--progress auto|all|last|none",
       "how the lines rewritten in place (the progress\n"
       "block) reach standard output. auto: a terminal\n"
       "their latest state 20 times a second, a file or a\n"
       "pipe every byte; all: every byte everywhere; last:\n"
       "a file or a pipe each line once, in its last state,\n"
       "with no cursor movement; none: a file or a pipe\n"
       "none of them, every other line kept. On a terminal\n"
       "last and none are auto"},
      {"--no-frames", "the same as --progress=all"},
      {"--blank PATH --like SOURCE [--size SIZE] [--format NAME]",
       "make a new empty volume at PATH that SOURCE (a\n"
       "mapping, as --drive takes it) can be copied onto,\n"
       "as large as SOURCE or SIZE (bytes, K, M, G, or a\n"
       "format: 1.44M, 1.23M), in the container that NAME\n"
       "or PATH's extension names (.fdi .d88 .nfd .hdi\n"
       ".nhd; raw for any other), and exit"},
      {"--help", "show this help and exit"},
      {"--version", "show the version and exit"},
      {"--", "end of the host options"},
  };
  const std::vector<helpentry> program = {
      {"S: D:", "the source and the destination drive; asked for when not given"},
      {"/V", "verify: compare the two volumes, write nothing"},
      {"/F", "every cluster, not only those in use"},
      {"/P", "no prompts: one pass, and its result as the exit status"},
      {"/N", "no read-back of what was written"},
      {"/B", "also the boot sector: a copy of a bootable disk needs it to boot"},
      {"/I", "information only: both volumes' parameters and the buffer plan"},
      {"/L", "volumes of more than 65536 sectors: FAT16 above 32 MB, up to 2 GB"},
  };
  const std::vector<helpentry> statuses = {
      {"0", "the pass is complete (/P), or the repeat question was answered N"},
      {"1", "a bad command line or host option, one drive named twice, two drives\n"
            "on the same bytes, or the input ended at a drive question or the key\n"
            "wait"},
      {"2", "the parameters of a volume could not be obtained"},
      {"3", "the two volumes do not fit together"},
      {"4", "a read from the source failed"},
      {"5", "a write, a read-back or a comparison failed, written data could not\n"
            "be flushed to the medium, or the mark of an unfinished copy could not\n"
            "be set or taken back"},
      {"6", "not enough memory"},
      {"7", "internal error"},
      {"8", "standard output could not be written (the dialogue, or what --help\n"
            "or --version prints); nothing else went wrong"},
      {"128+N", "interrupted by signal N: 130 SIGINT, 143 SIGTERM, 129 SIGHUP,\n"
                "131 SIGQUIT"},
  };
  // The literals join first; the + works because helptable returns a std::string.
  return "Usage: volclone [HOST OPTIONS] [PROGRAM ARGUMENTS]\n"
         "Copies or verifies a FAT12/FAT16 volume sector by sector. The program runs\n"
         "on a small DOS whose drives are image files or block devices.\n"
         "\n"
         "Host options (taken out before the program sees its arguments):\n" +
         helptable(host, 26) +
         "\n"
         "Program arguments: S: D: [/V] [/F] [/P] [/N] [/B] [/I] [/L]\n" +
         helptable(program, 9) +
         "  Switches begin with / or -, several letters after one (/VP). The\n"
         "  program's own usage text (for /? or a bad command line) leaves out\n"
         "  /B, /I and /L.\n"
         "\n"
         "Exit status:\n" +
         helptable(statuses, 9) +
         "  2 to 5 are the result of the pass: with /P, or when the input ends at\n"
         "  the repeat question.\n"
         "\n"
         "Example: volclone --drive A=src.img --drive B=disk.img@@p1 A: B: /P\n"
         "See volclone(1).\n";
}

std::string hostversion() { return "volclone " VOLCLONE_VERSION "\n"; }

}  // namespace platform
