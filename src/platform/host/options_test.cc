// The host options: what is taken out of the command line, what is handed
// on, and what is refused.
#include "platform/host/options.h"

#include <gtest/gtest.h>

#include "platform/dos/farheap.h"

using platform::encoding;
using platform::hostoptions;
using platform::parsehost;
using platform::place;

namespace {

// Builds the argument vector that parsehost takes, with the program name in front as argv[0], so a
// test lists only what a user would type. The texts are copied into strings, so the pointers need
// to live only until the call returns. cmd({}) is thus a vector of one element, not an empty one.
std::vector<std::string> cmd(std::initializer_list<const char*> a) {
  std::vector<std::string> v = {"volclone"};
  v.insert(v.end(), a.begin(), a.end());
  return v;
}

TEST(HostOptions, Defaults) {
  hostoptions o;
  std::string error;
  ASSERT_TRUE(parsehost(cmd({}), &o, &error));
  EXPECT_EQ(o.what, hostoptions::action::run);
  EXPECT_EQ(o.major, 5);
  EXPECT_EQ(o.minor, 0);
  // The heap limit is in bytes and the option in KB. The tables below expect a default of 576, so
  // the two agree only while kMaxHeapBytes is 576 * 1024 = 589824.
  EXPECT_EQ(o.memorykb * 1024, platform::kMaxHeapBytes);
  EXPECT_EQ(o.enc, encoding::automatic);
  EXPECT_EQ(o.lang, platform::language::automatic);
  EXPECT_FALSE(o.direct);
  // An empty path is how an unmapped letter is told from a mapped one; start-up skips such
  // entries.
  for (const auto& d : o.drives) EXPECT_TRUE(d.empty());
  // The program name stays at the front of what is handed on, so the program's entry still finds
  // its own argv[0].
  EXPECT_EQ(o.args, cmd({}));
}

// Good command lines: what the platform keeps and what the program gets.
TEST(HostOptions, GoodCommandLines) {
  struct good {
    std::vector<std::string> argv;
    std::vector<std::string> args;  // handed on, after argv[0]
    std::string a, b;               // paths of A: and B:
    // minor holds the two digits after the point as a number, and a single digit counts as tens:
    // 3.3 and 3.30 both give 30, while 4.01 gives 1.
    unsigned major, minor, kb;
    encoding enc;
    bool direct;
  };
  const encoding au = encoding::automatic;
  // Rows are filled by position, so a new field in the struct has to be added to all of them. Two
  // rows are easy to misread. "B=dir/x=y.img" splits at its first '=', which leaves the second one
  // in the path. In the last row the first "--" is swallowed and the later one is handed on, and
  // because parsing has ended by then, "--drive A=x" reaches the program as plain text and A:
  // stays unmapped.
  const good cases[] = {
      {cmd({"--drive", "A=a.img", "A:", "B:", "/V"}), {"A:", "B:", "/V"}, "a.img", "", 5, 0, 576, au, false},
      {cmd({"--drive=b=x.img"}), {}, "", "x.img", 5, 0, 576, au, false},
      // a later mapping of a letter replaces an earlier one, whatever its case
      {cmd({"--drive", "A=1.img", "--drive", "a=2.img"}), {}, "2.img", "", 5, 0, 576, au, false},
      {cmd({"--drive", "B=dir/x=y.img"}), {}, "", "dir/x=y.img", 5, 0, 576, au, false},
      // host options anywhere; the program's arguments keep their order
      {cmd({"A:", "--dos-version", "3.30", "B:", "--direct", "/F"}), {"A:", "B:", "/F"}, "", "", 3, 30, 576, au, true},
      {cmd({"--dos-version=2.11"}), {}, "", "", 2, 11, 576, au, false},
      {cmd({"--dos-version", "4.01"}), {}, "", "", 4, 1, 576, au, false},
      {cmd({"--dos-version", "6.22"}), {}, "", "", 6, 22, 576, au, false},
      {cmd({"--dos-version", "3.3"}), {}, "", "", 3, 30, 576, au, false},
      {cmd({"--memory", "0"}), {}, "", "", 5, 0, 0, au, false},
      {cmd({"--memory=100"}), {}, "", "", 5, 0, 100, au, false},
      {cmd({"--memory", "576"}), {}, "", "", 5, 0, 576, au, false},
      {cmd({"--encoding", "sjis"}), {}, "", "", 5, 0, 576, encoding::sjis, false},
      {cmd({"--encoding=utf-8"}), {}, "", "", 5, 0, 576, encoding::utf8, false},
      {cmd({"--encoding", "sjis", "--encoding", "auto"}), {}, "", "", 5, 0, 576, au, false},
      // any codeset that iconv writes, by its own name
      {cmd({"--encoding", "EUC-JP"}), {}, "", "", 5, 0, 576, encoding{"EUC-JP"}, false},
      {cmd({"--encoding=latin1"}), {}, "", "", 5, 0, 576, encoding{"latin1"}, false},
      // single-dash and slash switches, "-" and everything after "--" go on
      {cmd({"-V", "/p", "-", "--", "--drive", "A=x", "--"}), {"-V", "/p", "-", "--drive", "A=x", "--"}, "", "", 5, 0, 576, au, false},
  };
  for (const good& c : cases) {
    std::string line;
    for (const auto& a : c.argv) line += a + " ";
    SCOPED_TRACE(line);
    // Fresh options for the row, so a default expected here cannot be a value left by the row
    // before.
    hostoptions o;
    std::string error;
    // A refusal ends the whole test, since the fields compared below would mean nothing; a
    // mismatch in one of those only marks the failure and lets the other rows run.
    ASSERT_TRUE(parsehost(c.argv, &o, &error)) << error;
    std::vector<std::string> args = {"volclone"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    EXPECT_EQ(o.args, args);
    EXPECT_EQ(o.drives[0], c.a);
    EXPECT_EQ(o.drives[1], c.b);
    // The table has columns for A: and B: only. This catches a mapping that lands in the slot of
    // another letter.
    for (size_t i = 2; i < o.drives.size(); ++i) EXPECT_EQ(o.drives[i], "");
    EXPECT_EQ(o.major, c.major);
    EXPECT_EQ(o.minor, c.minor);
    EXPECT_EQ(o.memorykb, c.kb);
    EXPECT_EQ(o.enc, c.enc);
    EXPECT_EQ(o.direct, c.direct);
  }
}

// How lines rewritten in place reach the output; --no-frames is all.
TEST(HostOptions, Progress) {
  using platform::progress;
  // The last option given wins, and --no-frames is no exception: it sets the same field as
  // --progress all, so a later --progress last still replaces it.
  const struct {
    std::vector<std::string> argv;
    progress want;
  } cases[] = {
      {cmd({}), progress::automatic},
      {cmd({"--progress", "all"}), progress::all},
      {cmd({"--progress=last"}), progress::last},
      {cmd({"--progress", "none"}), progress::none},
      {cmd({"--progress", "none", "--progress=auto"}), progress::automatic},
      {cmd({"--no-frames"}), progress::all},
      {cmd({"--no-frames", "--progress", "last"}), progress::last},
  };
  for (const auto& c : cases) {
    hostoptions o;
    std::string error;
    ASSERT_TRUE(parsehost(c.argv, &o, &error)) << error;
    EXPECT_EQ(o.lines, c.want) << c.argv.size();
  }
}

TEST(HostOptions, HelpAndVersionStopTheParse) {
  // One object serves both parses, so the second must overwrite the action that the first left as
  // help.
  hostoptions o;
  std::string error;
  // --bogus alone is refused, as the table of bad lines shows. Success here therefore proves that
  // nothing after --help is looked at.
  ASSERT_TRUE(parsehost(cmd({"--help", "--bogus"}), &o, &error));
  EXPECT_EQ(o.what, hostoptions::action::help);
  ASSERT_TRUE(parsehost(cmd({"A:", "--version"}), &o, &error));
  EXPECT_EQ(o.what, hostoptions::action::version);
  EXPECT_NE(platform::hostusage().find("--drive L=PATH"), std::string::npos);
  // rfind with start position 0 can match only at the very beginning, so this is a test for a
  // prefix; the error checks below use it the same way.
  EXPECT_EQ(platform::hostversion().rfind("volclone ", 0), 0u);
}

// Bad command lines: one line each, naming what is wrong.
TEST(HostOptions, BadCommandLines) {
  struct bad {
    std::vector<std::string> argv;
    // A fragment of the message, not all of it. One row for an option usually spells out the
    // wording, and its neighbours give only the part that changes with the value.
    const char* says;
  };
  // Several values sit just outside a limit: 577 is one above the largest heap, and '[' follows
  // 'Z' in ASCII. 4294967297 is 2^32 + 1, which would wrap to an acceptable 1 if it were cut to 32
  // bits. "--Drive" fails because option names are matched by case, although drive letters are
  // not. "-1" is taken as the value of --memory and not as a switch for the program.
  const bad cases[] = {
      {cmd({"--bogus"}), "unknown host option '--bogus'"},
      {cmd({"--Drive", "A=x"}), "unknown host option '--Drive'"},
      {cmd({"--drive"}), "--drive needs a value"},
      {cmd({"--drive", "a.img"}), "--drive wants L=PATH, not 'a.img'"},
      {cmd({"--drive", "1=x"}), "'1' is not a drive letter from A to Z"},
      {cmd({"--drive", "AB=x"}), "'AB' is not a drive letter"},
      {cmd({"--drive", "A:=x"}), "'A:' is not a drive letter"},
      {cmd({"--drive", "=x"}), "'' is not a drive letter"},
      {cmd({"--drive", "[=x"}), "'[' is not a drive letter"},
      {cmd({"--drive", "A="}), "no path"},
      {cmd({"--dos-version", "1.25"}), "--dos-version wants M.NN from 2.00 to 9.99, not '1.25'"},
      {cmd({"--dos-version", "10.00"}), "not '10.00'"},
      {cmd({"--dos-version", "5"}), "not '5'"},
      {cmd({"--dos-version", "5.000"}), "not '5.000'"},
      {cmd({"--dos-version", "5,00"}), "not '5,00'"},
      {cmd({"--dos-version="}), "not ''"},
      {cmd({"--memory", "577"}), "--memory wants KB from 0 to 576, not '577'"},
      {cmd({"--memory", "-1"}), "not '-1'"},
      {cmd({"--memory", "64k"}), "not '64k'"},
      {cmd({"--memory", "4294967297"}), "not '4294967297'"},
      {cmd({"--memory"}), "--memory needs a value"},
      {cmd({"--encoding", "no-such-codeset"}),
       "--encoding wants auto, sjis, utf-8 or a codeset that iconv writes, not 'no-such-codeset'"},
      {cmd({"--encoding", "UTF-8-AND-A-NAME-LONGER-THAN-ANY-CODESET-EVER-HAD"}), "--encoding wants"},
      {cmd({"--lang", "fr"}), "--lang wants auto, ja or en, not 'fr'"},
      {cmd({"--lang"}), "--lang needs a value"},
      {cmd({"--progress", "some"}), "--progress wants auto, all, last or none, not 'some'"},
      {cmd({"--progress"}), "--progress needs a value"},
      {cmd({"--no-frames=1"}), "--no-frames takes no value"},
      {cmd({"--direct=yes"}), "--direct takes no value"},
      {cmd({"--help=1"}), "--help takes no value"},
  };
  for (const bad& c : cases) {
    SCOPED_TRACE(c.says);
    hostoptions o;
    std::string error;
    ASSERT_FALSE(parsehost(c.argv, &o, &error));
    EXPECT_EQ(error.rfind("volclone: ", 0), 0u) << error;
    EXPECT_NE(error.find(c.says), std::string::npos) << error;
    // hostmain adds the line end itself when it prints the message, so one inside the text would
    // break the promise of a single line.
    EXPECT_EQ(error.find('\n'), std::string::npos);
  }
}

// --blank with what goes with it: the source's mapping and geometry, the
// size and the container; and the command lines that mix it with what it
// does not go with.
TEST(HostOptions, BlankCommand) {
  hostoptions o;
  std::string error;
  // Both spellings, "--size=1.44M" and "--format nhd", are mixed on purpose. --geometry carries no
  // drive letter here, because with --blank it describes the source disk.
  ASSERT_TRUE(parsehost(cmd({"--blank", "b.hdi", "--like", "disk.img@@p2", "--geometry", "8/17",
                             "--size=1.44M", "--format", "nhd", "--read-marked"}),
                        &o, &error))
      << error;
  EXPECT_EQ(o.what, hostoptions::action::blank);
  EXPECT_EQ(o.blank.path, "b.hdi");
  // The "@@p2" is cut off the path; it comes back below as the partition of the place.
  EXPECT_EQ(o.blank.likepath, "disk.img");
  // 1.44M is read as the floppy size, 1440 * 1024 = 1474560 bytes, and not as 1.44 * 2^20, which
  // is no whole number. The bad rows below show that 1.5M gets no such reading and is refused.
  EXPECT_EQ(o.blank.bytes, 1474560u);
  EXPECT_EQ(o.blank.format, "nhd");
  // blankplace gathers what three options said about the source: the partition from --like, heads
  // and sectors from --geometry, and the switch --read-marked.
  const place p = platform::blankplace(o);
  EXPECT_EQ(p.how, place::kind::partition);
  EXPECT_EQ(p.partition, 2);
  EXPECT_EQ(p.heads, 8);
  EXPECT_EQ(p.sectors, 17);
  EXPECT_TRUE(p.readmarked);
  EXPECT_NE(platform::hostusage().find("--blank PATH --like SOURCE"), std::string::npos);

  struct bad {
    std::vector<std::string> argv;
    const char* says;
  };
  // The rows cover both directions: options that need --blank given without it, and things that
  // --blank excludes given with it. The --geometry pair shows the switch of meaning: "A=8/17" is
  // wrong with --blank, and "8/17" is wrong without it.
  const bad cases[] = {
      {cmd({"--blank", "b.img"}), "--blank 'b.img' needs --like SOURCE"},
      {cmd({"--like", "a.img", "A:", "B:"}), "--like, --size and --format go with --blank PATH"},
      {cmd({"--size", "1M"}), "go with --blank PATH"},
      {cmd({"--blank", "b.img", "--like", "a.img", "--drive", "C=c.img"}),
       "--blank makes a blank and runs nothing else: --drive C= is not taken with it"},
      {cmd({"--blank", "b.img", "--like", "a.img", "A:"}),
       "the program's arguments ('A:') are not taken with it"},
      {cmd({"--blank", "b.img", "--like", "a.img", "--geometry", "A=8/17"}),
       "--geometry with --blank names the source's disk: HEADS/SECTORS[/BYTES], without a drive letter"},
      {cmd({"--geometry", "8/17", "--drive", "A=a.img"}),
       "--geometry 8/17: wants L=HEADS/SECTORS[/BYTES] with a drive letter from A to Z"},
      {cmd({"--blank", "b.img", "--like", "a.img", "--size", "1.5M"}),
       "--size '1.5M' is neither a size in bytes"},
      {cmd({"--blank", "b.img", "--like", "a.img", "--format", "dsk"}),
       "--format wants raw, fdi, d88, nfd, hdi or nhd, not 'dsk'"},
      {cmd({"--blank", "b.img", "--like", "a.img@@p17"}), "--like 'a.img@@p17': partition 17"},
      {cmd({"--blank", "", "--like", "a.img"}), "--blank needs the path of the file to make"},
  };
  for (const bad& c : cases) {
    SCOPED_TRACE(c.says);
    // o still holds the good blank parsed above. A row such as "--size 1M" gets its message only
    // if that earlier --blank does not count for the new command line.
    ASSERT_FALSE(parsehost(c.argv, &o, &error));
    EXPECT_EQ(error.rfind("volclone: ", 0), 0u) << error;
    EXPECT_NE(error.find(c.says), std::string::npos) << error;
  }
}

// Where a mapping puts the volume: PATH@@WHERE, split at the last "@@".
TEST(HostOptions, DriveForms) {
  using kind = place::kind;
  struct good {
    const char* mapping;
    const char* path;
    kind how;
    // In bytes, whatever unit the mapping used: "63s" is 63 * 512 = 32256, the same place as the
    // plain number two rows before it. It is 0 for a partition, whose start is not known from the
    // command line.
    uint64_t offset;
    unsigned partition;
  };
  // A missing "@@" and "@@0" both mean offset 0 but differ in kind, and that matters later:
  // start-up compares an offset with the image size only for kind::offset. The 2G row widens its 2
  // before shifting, because 2 << 30 does not fit a 32-bit int.
  const good goods[] = {
      {"disk.img", "disk.img", kind::whole, 0, 0},
      {"disk.img@@32256", "disk.img", kind::offset, 32256, 0},
      {"disk.img@@0", "disk.img", kind::offset, 0, 0},
      {"disk.img@@63s", "disk.img", kind::offset, 63 * 512, 0},
      {"disk.img@@2048S", "disk.img", kind::offset, 2048 * 512, 0},
      {"disk.img@@4k", "disk.img", kind::offset, 4096, 0},
      {"disk.img@@4K", "disk.img", kind::offset, 4096, 0},
      {"disk.img@@1m", "disk.img", kind::offset, 1 << 20, 0},
      {"disk.img@@3M", "disk.img", kind::offset, 3 << 20, 0},
      {"disk.img@@2G", "disk.img", kind::offset, uint64_t(2) << 30, 0},
      {"/dev/sdb@@p1", "/dev/sdb", kind::partition, 0, 1},
      {"disk.img@@P4", "disk.img", kind::partition, 0, 4},
      {"odd@@name.img@@1K", "odd@@name.img", kind::offset, 1024, 0},
      {"x=y.img@@p2", "x=y.img", kind::partition, 0, 2},
  };
  for (const good& c : goods) {
    SCOPED_TRACE(c.mapping);
    hostoptions o;
    std::string error;
    ASSERT_TRUE(parsehost({"volclone", "--drive", std::string("B=") + c.mapping}, &o, &error))
        << error;
    EXPECT_EQ(o.drives[1], c.path);
    EXPECT_EQ(o.places[1].how, c.how);
    EXPECT_EQ(o.places[1].offset, c.offset);
    EXPECT_EQ(o.places[1].partition, c.partition);
    // B: is the letter being mapped, so the place of A: must keep its default.
    EXPECT_EQ(o.places[0], place());
  }
  // A later mapping of the letter replaces its place too.
  hostoptions o;
  std::string error;
  ASSERT_TRUE(parsehost(cmd({"--drive", "A=d.img@@p1", "--drive", "a=e.img"}), &o, &error));
  // If only the path were replaced, e.img would be opened at partition 1, which was meant for
  // d.img.
  EXPECT_EQ(o.places[0], place());

  struct bad {
    const char* mapping;
    const char* says;
  };
  // Digits are read first and all that follows is the suffix, so "0x200" is 0 with the suffix
  // 'x200'. 9223372036854775808 is 2^63, one more than a signed 64-bit file offset holds.
  // 9007199254740992K is 2^53 * 2^10, again 2^63: there the number fits and only the product is
  // too large. "p0" and "p17" have the right form and fail on range, while "p1x" is not taken as a
  // partition at all.
  const bad bads[] = {
      {"d.img@@", "--drive 'A=d.img@@': nothing after '@@'"},
      {"@@p1", "no path before '@@'"},
      {"d.img@@x", "offset 'x' is not a number"},
      {"d.img@@-512", "offset '-512' is not a number"},
      {"d.img@@+512", "offset '+512' is not a number"},
      {"d.img@@ 512", "offset ' 512' is not a number"},
      {"d.img@@12q", "offset '12q' has an unknown suffix 'q'"},
      {"d.img@@1KB", "offset '1KB' has an unknown suffix 'KB'"},
      {"d.img@@0x200", "offset '0x200' has an unknown suffix 'x200'"},
      {"d.img@@512 ", "unknown suffix ' '"},
      {"d.img@@1T", "unknown suffix 'T'"},
      {"d.img@@9223372036854775808", "offset '9223372036854775808' is too large"},
      {"d.img@@99999999999999999999", "is too large"},
      {"d.img@@9007199254740992K", "is too large"},
      {"d.img@@p0", "partition 0 is none of the partitions 1 to 16 (1 to 4 of a master boot "
                    "record, 1 to 16 of a PC-98 partition table)"},
      {"d.img@@p17", "partition 17 is none of the partitions 1 to 16"},
      {"d.img@@p01", "partition 01 is none of"},
      {"d.img@@d0", "disk 0 is none of the disks 1 to 255 of a D88 file"},
      {"d.img@@d256", "disk 256 is none of"},
      {"d.img@@p", "'p' is neither a byte offset"},
      {"d.img@@p1x", "'p1x' is neither a byte offset"},
      {"d.img@@part1", "'part1' is neither"},
  };
  for (const bad& c : bads) {
    SCOPED_TRACE(c.mapping);
    std::string says;
    // The joined string is a temporary that lives until the whole statement ends, and cmd has
    // copied its text by then, so the pointer from c_str() stays valid for as long as it is used.
    ASSERT_FALSE(parsehost(cmd({"--drive", (std::string("A=") + c.mapping).c_str()}), &o, &says));
    // The message has to open with the complete mapping as typed, quoted, so that a user with
    // several --drive options can tell which one is meant.
    EXPECT_EQ(says.rfind(std::string("volclone: --drive 'A=") + c.mapping + "': ", 0), 0u) << says;
    EXPECT_NE(says.find(c.says), std::string::npos) << says;
  }
}

// --geometry gives a drive's raw disk its heads, sectors a track and sector
// size, whether before or after its --drive; --read-marked is one switch.
TEST(HostOptions, GeometryAndReadMarked) {
  hostoptions o;
  std::string error;
  // C: gets its geometry before its mapping and through a lower-case letter, so geometry must be
  // stored by letter and must survive the --drive that follows.
  ASSERT_TRUE(parsehost(cmd({"--geometry", "c=8/17", "--drive", "C=hd.img@@p16", "--read-marked",
                             "--geometry=D=4/33/256", "--drive", "D=x.d88@@d2"}),
                        &o, &error))
      << error;
  EXPECT_EQ(o.places[2].partition, 16);
  EXPECT_EQ(o.places[3].how, place::kind::disk);
  EXPECT_EQ(o.places[3].disk, 2);
  EXPECT_EQ(o.geometry[2].heads, 8);
  EXPECT_EQ(o.geometry[2].sectors, 17);
  // No size was given for C:, so 512 is the default; D: names 256 itself.
  EXPECT_EQ(o.geometry[2].secsize, 512);
  EXPECT_EQ(o.geometry[3].secsize, 256);
  EXPECT_TRUE(o.readmarked);
  struct bad {
    const char* value;
    const char* says;
  };
  // Heads and sectors are tried at 0 and at 256, the first values outside 1 to 255, and 500 lies
  // within the sector-size range but is no power of two. A lone "8" is answered with the range
  // message, whereas an empty field, a fourth field or an 'x' gets the message about the form.
  const bad bads[] = {
      {"8/17", "wants L=HEADS/SECTORS[/BYTES] with a drive letter from A to Z"},
      {"AB=8/17", "wants L=HEADS/SECTORS[/BYTES] with a drive letter from A to Z"},
      {"A=8", "wants heads and sectors a track from 1 to 255"},
      {"A=0/17", "wants heads and sectors a track from 1 to 255"},
      {"A=8/256", "wants heads and sectors a track from 1 to 255"},
      {"A=8/17/500", "wants a sector size that is a power of two from 128 to 8192"},
      {"A=8//17", "wants L=HEADS/SECTORS[/BYTES]"},
      {"A=8/17/512/1", "wants L=HEADS/SECTORS[/BYTES]"},
      {"A=8x17", "wants L=HEADS/SECTORS[/BYTES] in decimal numbers"},
  };
  for (const bad& c : bads) {
    SCOPED_TRACE(c.value);
    std::string says;
    ASSERT_FALSE(parsehost(cmd({"--geometry", c.value}), &o, &says));
    // The whole message is compared here, not a fragment, so a change of wording in the parser
    // must be repeated in this table. Unlike the message for --drive, this one shows the value
    // without quotes.
    EXPECT_EQ(says, std::string("volclone: --geometry ") + c.value + ": " + c.says);
  }
}

}  // namespace
