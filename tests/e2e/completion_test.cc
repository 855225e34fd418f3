// The bash completion (dist/volclone.bash): called as bash calls it, and
// once under a real bash at a terminal, where readline's word breaks (=, :
// and @ split a word) and its quoting of file names come into play.
#include <gtest/gtest.h>

#include <sstream>

#include "e2e/harness.h"
#include "e2e/tmuxpane.h"
#include "e2e/volumes.h"

namespace {

std::string completion() { return e2e::sourcedir() + "/dist/volclone.bash"; }

// The folder of the binary under test, which the completion runs as
// volclone for the largest --memory.
std::string bindir() {
  const std::string bin = VOLCLONE_BIN;
  return bin.substr(0, bin.rfind('/'));
}

// COMPREPLY, sorted and joined by blanks, for the line typed up to the
// cursor, in folder dir. COMP_WORDS and COMP_CWORD are split as bash splits
// them, at blanks and at its word-break characters.
std::string complete(const std::string& dir, const std::string& line) {
  const std::string script =
      ". " + e2e::quote(completion()) + "; cd " + e2e::quote(dir) + R"(
COMP_LINE=$1 COMP_POINT=${#1}
COMP_WORDS=() w=
for ((i = 0; i < ${#1}; i++)); do
  c=${1:i:1}
  case $c in
    ' ') [[ -n $w ]] && COMP_WORDS+=("$w"); w= ;;
    [=:@]) [[ -n $w && $w != "$c" ]] && COMP_WORDS+=("$w") && w=; w+=$c ;;
    *) [[ $w == [=:@] ]] && COMP_WORDS+=("$w") && w=; w+=$c ;;
  esac
done
COMP_WORDS+=("$w")
COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
_volclone volclone "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
printf '%s\n' "${COMPREPLY[@]}" | sort | paste -sd ' ')";
  const e2e::result r = e2e::run({"bash", "--norc", "--noprofile", "-c", script, "bash", line},
                                 "", {"PATH=" + bindir() + ":/usr/bin:/bin"});
  EXPECT_EQ(r.err, "") << line;
  std::string out = r.out;
  if (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

TEST(Completion, WhatEachPlaceOffers) {
  e2e::tempdir dir;
  e2e::writefile(dir / "floppy.img", "");
  e2e::writefile(dir / "fat16.img", "");
  e2e::sh("mkdir " + e2e::quote(dir / "images"));
  struct c {
    const char* line;
    const char* offers;  // what bash is to put in place of its current word
  };
  const c cases[] = {
      {"volclone --la", "--lang"},
      {"volclone --lang ", "auto en ja"},
      {"volclone --lang=e", "en"},  // bash's word is "e", after the '='
      {"volclone --encoding ", "auto cp932 euc-jp sjis utf-8"},
      {"volclone --progress ", "all auto last none"},
      {"volclone --progress=l", "last"},
      {"volclone --dos-version 3", "3.30"},
      {"volclone --drive ", "A= B= C= D= E= F= G= H= I= J= K= L= M= N= O= P= Q= R= S= T= U= V= W= X= Y= Z="},
      {"volclone --drive A=f", "fat16.img floppy.img"},
      {"volclone --drive a=fl", "floppy.img"},
      {"volclone --drive=B=im", "images"},
      {"volclone --drive A=floppy.img@@", ""},  // a place, not a file
      {"volclone --drive A=floppy.img@@p", ""},
      {"volclone --geometry C=", ""},
      {"volclone --drive A=x --drive b=y ", "A: B:"},  // the letters mapped
      {"volclone --drive A=x --drive b=y a", "a:"},
      {"volclone A", "A:"},                            // none mapped: every letter
      {"volclone --drive A=x A: B: ", "/B /F /I /L /N /P /V"},
      {"volclone A: /", "/B /F /I /L /N /P /V"},
      {"volclone A: -V", "-V"},
      {"volclone -- --la", ""},  // after --, nothing is a host option
      {"volclone --blank new.d88 --like f", "fat16.img floppy.img"},
      {"volclone --blank x --like y --size 1.", "1.23M 1.2M 1.44M"},
      {"volclone --blank x --like y --format n", "nfd nhd"},
  };
  for (const c& k : cases) EXPECT_EQ(complete(dir.path(), k.line), k.offers) << k.line;

  // The most memory there is, as the program's help says it.
  const std::string help = e2e::volclone({"--help"}).out;
  const size_t at = help.find(" (default ", help.find("--memory KB"));
  ASSERT_NE(at, std::string::npos) << help;
  EXPECT_EQ(complete(dir.path(), "volclone --memory "), help.substr(at + 10, help.find(')', at) - at - 10));
}

TEST(Completion, UnderReadline) {
  E2E_REQUIRE_TOOL("tmux");
  e2e::tempdir dir;
  e2e::writefile(dir / "my disk.img", "");
  e2e::sh("mkdir " + e2e::quote(dir / "images") + " && : >" + e2e::quote(dir / "images/a.img"));
  e2e::tmuxpane pane(dir / "tmux.sock",
                     "cd " + e2e::quote(dir.path()) +
                         " && env -i TERM=xterm PATH=/usr/bin:/bin PS1='$ ' bash --norc --noprofile");
  pane.keys({". " + e2e::quote(completion()), "Enter"});
  // Each completed word gets its blank, a folder its slash instead.
  pane.keys({"volclone --dri", "Tab", "A=my", "Tab", "--drive=B=im", "Tab", "Tab", "--la", "Tab",
             "e", "Tab", "a", "Tab", "/"});
  const std::string want = "$ volclone --drive A=my\\ disk.img --drive=B=images/a.img --lang en a: /";
  EXPECT_NE(pane.waitfor(want).find(want), std::string::npos) << pane.screen();
}

}  // namespace
