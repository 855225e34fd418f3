// The console's own failures: a standard output that takes no more text
// (a full device, a closed descriptor, a reader that has gone) never stops a
// pass half way, and the run ends with one line on standard error and
// status 8; answer lines of any length, and an input that never ends a line,
// cost no more memory than a short answer.
#include <gtest/gtest.h>

#include <string>

#include "e2e/harness.h"
#include "e2e/volumes.h"

namespace {

using e2e::quote;

// A source with enough clusters that its progress lines fill the console's
// buffer many times over, and the copy of it that a run with its output
// discarded leaves.
struct volumes {
  e2e::tempdir dir;
  std::string source, blank, copy;
};
const volumes& masters() {
  static const volumes* v = [] {
    auto* m = new volumes;
    e2e::format(m->dir / "source.img", 1440, "", "1234ABCD");
    e2e::fillfragmented(m->dir / "source.img", m->dir / "stage", 900000, 5);
    e2e::format(m->dir / "blank.img", 1440, "", "5678EF01");
    m->source = e2e::readfile(m->dir / "source.img");
    m->blank = e2e::readfile(m->dir / "blank.img");
    e2e::writefile(m->dir / "copy.img", m->blank);
    e2e::result r = e2e::volclone({"--drive", "A=" + m->dir / "source.img", "--drive",
                                   "B=" + m->dir / "copy.img", "A:", "B:", "/P"});
    EXPECT_EQ(r.status, 0) << r.err;
    m->copy = e2e::readfile(m->dir / "copy.img");
    return m;
  }();
  return *v;
}

// Puts the source and a blank destination into tmp as a.img and b.img.
const volumes& stage(const e2e::tempdir& tmp) {
  const volumes& v = masters();
  e2e::writefile(tmp / "a.img", v.source);
  e2e::writefile(tmp / "b.img", v.blank);
  return v;
}

// The program on tmp's a.img and b.img with these program arguments.
std::string command(const e2e::tempdir& tmp, const std::string& args) {
  return std::string("env LC_ALL=C.UTF-8 ") + VOLCLONE_BIN + " --drive A=" + quote(tmp / "a.img") +
         " --drive B=" + quote(tmp / "b.img") + " " + args;
}

TEST(ConsoleFailures, LostStandardOutputEndsWithStatus8AfterAWholePass) {
  E2E_REQUIRE_TOOL("mkfs.fat");
  E2E_REQUIRE_TOOL("mcopy");
  const volumes& v = masters();
  struct c {
    const char* name;
    const char* args;
    const char* input;      // standard input, from a file
    const char* redirect;   // standard output of the program
    const char* pipeto;     // a reader of standard output, or ""
    const char* why;
  };
  const c cases[] = {
      {"full device", "A: B: /P", "", ">/dev/full", "", "No space left on device"},
      {"full device in the dialogue", "A: B:", "k\nn\n", ">/dev/full", "", "No space left on device"},
      {"closed", "A: B: /P", "", ">&-", "", "Bad file descriptor"},
      {"reader gone after 100 bytes", "A: B: /P", "", "", "head -c 100 >/dev/null", "Broken pipe"},
      {"reader gone at once", "A: B: /P", "", "", "true", "Broken pipe"},
  };
  for (const c& k : cases) {
    SCOPED_TRACE(k.name);
    e2e::tempdir tmp;
    stage(tmp);
    e2e::writefile(tmp / "in", k.input);
    // A run that hangs fails here, not at the test's time limit.
    std::string line = "{ timeout 60 " + command(tmp, k.args) + " <" + quote(tmp / "in") + " " +
                       k.redirect + " 2>" + quote(tmp / "err") + "; echo $? >" +
                       quote(tmp / "status") + "; }";
    if (*k.pipeto) line += std::string(" | ") + k.pipeto;
    e2e::run({"sh", "-c", line});
    EXPECT_EQ(e2e::readfile(tmp / "status"), "8\n");
    EXPECT_EQ(e2e::readfile(tmp / "err"), std::string("volclone: standard output could not be "
                                                      "written (") +
                                              k.why + "); the dialogue after that point was lost\n");
    EXPECT_TRUE(e2e::readfile(tmp / "b.img") == v.copy) << "the destination is not the whole copy";
    EXPECT_TRUE(e2e::readfile(tmp / "a.img") == v.source) << "the source changed";
  }
}

// A reader that stops reading does not hold a break back: the copy, blocked
// on its output, ends at once on SIGTERM with its line and status 143.
TEST(ConsoleFailures, BreakWhileOutputIsBlocked) {
  E2E_REQUIRE_TOOL("mkfs.fat");
  E2E_REQUIRE_TOOL("mcopy");
  e2e::tempdir tmp;
  const volumes& v = stage(tmp);
  const std::string pid = quote(tmp / "pid"), status = quote(tmp / "status");
  const std::string inner = "echo $$ >" + pid + "; exec " + command(tmp, "A: B: /P");
  e2e::run({"sh", "-c",
            "( { sh -c " + quote(inner) + " 2>" + quote(tmp / "err") + "; echo $? >" + status +
                "; } | sleep 4 ) >/dev/null 2>&1 & "
                "while [ ! -s " + pid + " ]; do sleep 0.05; done; sleep 0.5; "
                "kill -TERM $(cat " + pid + "); "
                "n=0; while [ ! -s " + status + " ] && [ $n -lt 40 ]; do sleep 0.05; n=$((n+1)); done"});
  EXPECT_EQ(e2e::readfile(tmp / "status"), "143\n") << "not ended within 2 seconds";
  const std::string err = e2e::readfile(tmp / "err");
  EXPECT_EQ(err.rfind("volclone: interrupted by SIGTERM; the pass did not end", 0), 0u) << err;
  EXPECT_TRUE(e2e::readfile(tmp / "a.img") == v.source) << "the source changed";
}

// Peak memory of a run, in kilobytes, as GNU time measures it.
long peakkb(const e2e::tempdir& tmp, const std::string& cmdline) {
  e2e::run({"sh", "-c", "/usr/bin/time -f %M -o " + quote(tmp / "mem") + " " + cmdline});
  return std::stol("0" + e2e::readfile(tmp / "mem"));
}

TEST(ConsoleFailures, AnswerLinesInBoundedMemory) {
  E2E_REQUIRE_TOOL("mkfs.fat");
  E2E_REQUIRE_TOOL("mcopy");
  E2E_REQUIRE_TOOL("/usr/bin/time");
  E2E_REQUIRE_TOOL("timeout");
  e2e::tempdir tmp;
  const volumes& v = stage(tmp);
  // The drives are asked for; the source's answer is a line of 20 MB.
  e2e::writefile(tmp / "short", "A\nB\n");
  e2e::writefile(tmp / "long", "A" + std::string(20 << 20, 'x') + "\nB\n");
  const long brief = peakkb(tmp, command(tmp, "/P") + " <" + quote(tmp / "short") + " >/dev/null");
  const std::string copy = e2e::readfile(tmp / "b.img");
  EXPECT_TRUE(copy == v.copy);
  e2e::writefile(tmp / "b.img", v.blank);
  const long longline = peakkb(tmp, command(tmp, "/P") + " <" + quote(tmp / "long") + " >/dev/null");
  EXPECT_TRUE(e2e::readfile(tmp / "b.img") == v.copy) << "the long answer did not name A:";
  // An input that never ends its line is read for a second, then ended.
  const long zero = peakkb(tmp, "timeout -s TERM 1 " + command(tmp, "/P") + " </dev/zero >/dev/null 2>" +
                                    quote(tmp / "err"));
  EXPECT_EQ(e2e::readfile(tmp / "err"), "volclone: interrupted by SIGTERM; no pass was running\n");
  ASSERT_GT(brief, 0);
  EXPECT_LE(longline, brief + 1024) << "short answer " << brief << " KB";
  EXPECT_LE(zero, brief + 1024) << "short answer " << brief << " KB";
}

}  // namespace
