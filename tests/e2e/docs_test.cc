// What the user reads: --help, the English and the Japanese manual page and
// the bash completion name the same host options and switches, the help and
// both pages the same exit statuses, and both pages the same messages and
// quoted lines; both pages render as man-db renders them, in bounded time.
#include <gtest/gtest.h>

#include <cctype>
#include <set>
#include <sstream>

#include "e2e/harness.h"
#include "e2e/volumes.h"

namespace {

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

// The long options that text names: "--" and then lower-case words joined
// by dash ("-" in text, "\\-" in roff), so "\\-\\-dos\\-version" is --dos-version.
std::set<std::string> longoptions(const std::string& text, const std::string& dash) {
  std::set<std::string> out;
  const std::string start = dash + dash;
  for (size_t at = text.find(start); at != std::string::npos; at = text.find(start, at)) {
    at += start.size();
    std::string name;
    while (at < text.size()) {
      if (std::islower(static_cast<unsigned char>(text[at]))) {
        name += text[at++];
      } else if (!name.empty() && text.compare(at, dash.size(), dash) == 0 &&
                 at + dash.size() < text.size() &&
                 std::islower(static_cast<unsigned char>(text[at + dash.size()]))) {
        name += '-';
        at += dash.size();
      } else {
        break;
      }
    }
    if (!name.empty()) out.insert("--" + name);
  }
  return out;
}

// The digits at the start of s, from position at; empty when there are none.
std::string digits(const std::string& s, size_t at) {
  size_t end = at;
  while (end < s.size() && std::isdigit(static_cast<unsigned char>(s[end]))) ++end;
  return s.substr(at, end - at);
}

// "/X" when s holds a switch letter at position at, followed by end or blank.
std::string switchat(const std::string& s, size_t at) {
  if (at + 1 >= s.size() || s[at] != '/' || !std::isupper(static_cast<unsigned char>(s[at + 1])))
    return "";
  if (at + 2 < s.size() && s[at + 2] != ' ') return "";
  return s.substr(at, 2);
}

// What one manual page names, read from its roff source.
struct page {
  int sections = 0, subsections = 0;
  std::set<std::string> options;      // --name and /X in the tags of the option sections
  std::set<std::string> statuses;      // the tags of the exit status section
  std::vector<std::string> messages;   // the diagnostics' tags and their "... \(em ..." lines
  std::vector<std::string> quoted;     // the lines of every .nf block
};

// The names of the sections that the test looks into, in one language.
struct headings {
  const char* programoptions;
  const char* hostoptions;
  const char* diagnostics;
  const char* exitstatus;
};

page readpage(const std::string& path, const headings& h) {
  page p;
  std::string section;
  bool tag = false, nofill = false;
  for (const std::string& l : lines(e2e::readfile(path))) {
    const bool wastag = tag;
    tag = l == ".TP" || l == ".TQ";
    if (l.rfind(".SH ", 0) == 0) {
      section = l.substr(4);
      if (section.size() > 1 && section.front() == '"') section = section.substr(1, section.size() - 2);
      ++p.sections;
    } else if (l.rfind(".SS ", 0) == 0) {
      ++p.subsections;
    } else if (l == ".nf" || l == ".fi") {
      nofill = l == ".nf";
    } else if (nofill) {
      p.quoted.push_back(l);
    } else if (section == h.programoptions || section == h.hostoptions) {
      if (!wastag) continue;
      for (const std::string& o : longoptions(l, "\\-")) p.options.insert(o);
      if (l.rfind(".B ", 0) == 0 && !switchat(l, 3).empty()) p.options.insert(switchat(l, 3));
    } else if (section == h.exitstatus) {
      if (wastag && l.rfind(".B ", 0) == 0 && !digits(l, 3).empty()) p.statuses.insert(digits(l, 3));
    } else if (section == h.diagnostics) {
      if (wastag || l.find(" \\(em ") != std::string::npos) p.messages.push_back(l);
    }
  }
  return p;
}

const headings kEnglish = {"PROGRAM OPTIONS", "HOST OPTIONS", "DIAGNOSTICS", "EXIT STATUS"};
const headings kJapanese = {"プログラムのオプション", "ホストオプション", "診断", "終了ステータス"};

std::string english() { return e2e::sourcedir() + "/doc/volclone.1"; }
std::string japanese() { return e2e::sourcedir() + "/doc/ja/volclone.1"; }

// What the completion offers for the line before the cursor.
std::set<std::string> completes(const std::string& line) {
  const e2e::result r = e2e::run(
      {"bash", "--norc", "--noprofile", "-c",
       ". " + e2e::quote(e2e::sourcedir() + "/dist/volclone.bash") +
           "; COMP_LINE=$1; COMP_POINT=${#1}; _volclone volclone '' ''; printf '%s\\n' "
           "\"${COMPREPLY[@]}\"",
       "bash", line});
  EXPECT_EQ(r.status, 0) << r.err;
  std::set<std::string> out;
  for (const std::string& l : lines(r.out))
    if (!l.empty()) out.insert(l);
  return out;
}

TEST(Docs, HelpManualsAndCompletionAgree) {
  const e2e::result help = e2e::volclone({"--help"});
  ASSERT_EQ(help.status, 0);
  std::set<std::string> helpoptions, helpstatuses;
  bool statuses = false;
  for (const std::string& l : lines(help.out)) {
    EXPECT_LE(l.size(), 79u) << l;
    if (l == "Exit status:") statuses = true;
    if (l.rfind("  ", 0) != 0) continue;
    const std::string n = digits(l, 2);
    if (statuses && !n.empty() && (l.compare(2 + n.size(), 2, "  ") == 0 || l[2 + n.size()] == '+'))
      helpstatuses.insert(n);
    if (!switchat(l, 2).empty()) helpoptions.insert(switchat(l, 2));
    if (l.rfind("  --", 0) == 0) {
      for (const std::string& o : longoptions(l.substr(2, l.find("  ", 2) - 2), "-"))
        helpoptions.insert(o);
    }
  }
  // The switches that the program's own usage text leaves out are there.
  for (const char* s : {"/B", "/I", "/L"}) EXPECT_EQ(helpoptions.count(s), 1u) << s;
  EXPECT_NE(help.out.find("leaves out\n  /B, /I and /L"), std::string::npos) << help.out;
  const std::set<std::string> everystatus = {"0", "1", "2", "3", "4", "5", "6", "7", "8", "128"};
  EXPECT_EQ(helpstatuses, everystatus);

  const page en = readpage(english(), kEnglish), ja = readpage(japanese(), kJapanese);
  EXPECT_EQ(en.options, helpoptions);
  EXPECT_EQ(ja.options, helpoptions);
  EXPECT_EQ(en.statuses, everystatus);
  EXPECT_EQ(ja.statuses, everystatus);

  // The completion: every host option after "-", every switch after "/".
  std::set<std::string> completed = completes("volclone -");
  completed.erase("--");
  for (const std::string& s : completes("volclone A: B: /")) completed.insert(s);
  EXPECT_EQ(completed, helpoptions);

  // An option whose value is one of a few words ("--lang auto|ja|en") has
  // them in both pages' tags, and the completion offers each word.
  for (const std::string& l : lines(help.out)) {
    if (l.rfind("  --", 0) != 0 || l.find('|') == std::string::npos) continue;
    const std::string name = l.substr(2, l.find(' ', 2) - 2);
    const size_t from = name.size() + 3;
    const std::string values = l.substr(from, l.find(' ', from) - from);
    SCOPED_TRACE(name + " " + values);
    std::string roffname;
    for (char c : name) roffname += c == '-' ? std::string("\\-") : std::string(1, c);
    const std::string tag = ".BR " + roffname + " \" " + values + "\"\n";
    EXPECT_NE(e2e::readfile(english()).find(tag), std::string::npos) << tag;
    EXPECT_NE(e2e::readfile(japanese()).find(tag), std::string::npos) << tag;
    const std::set<std::string> offered = completes("volclone " + name + " ");
    for (size_t at = 0; at <= values.size();) {
      const size_t bar = std::min(values.find('|', at), values.size());
      const std::string word = values.substr(at, bar - at);
      if (word.find_first_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ") == std::string::npos) {
        EXPECT_EQ(offered.count(word), 1u) << word;
      }
      at = bar + 1;
    }
  }
}

TEST(Docs, JapanesePageIsTheEnglishOneTranslated) {
  const page en = readpage(english(), kEnglish), ja = readpage(japanese(), kJapanese);
  EXPECT_EQ(ja.sections, en.sections);
  EXPECT_EQ(ja.subsections, en.subsections);
  EXPECT_GT(en.messages.size(), 40u);
  // The program's messages in both languages, and the lines quoted from
  // the platform and the examples, byte for byte.
  EXPECT_EQ(ja.messages, en.messages);
  EXPECT_EQ(ja.quoted, en.quoted);
}

// Both pages through the pipeline that man-db runs (a page under ja/ gets
// the Japanese macros and hyphenation language; man -l gets neither), at
// several widths: groff 1.22 never ends on some Japanese lines (a long run of
// Latin words joined by "、" after "（"), so each run has a time limit.
TEST(Docs, PagesRenderAsManDbRendersThem) {
  E2E_REQUIRE_TOOL("groff");
  E2E_REQUIRE_TOOL("preconv");
  E2E_REQUIRE_TOOL("timeout");
  struct pagecase {
    std::string path;
    const char* prelude;
    bool clean;  // no warning at all (the English page has Japanese messages
                 // that it cannot break)
  };
  for (const pagecase& c : {pagecase{english(), "", false},
                            pagecase{japanese(), ".mso ja.tmac\\n.hla ja\\n", true},
                            pagecase{japanese(), "", true}}) {  // man -l
    for (int width : {60, 80, 100}) {
      SCOPED_TRACE(c.path + " at " + std::to_string(width));
      const e2e::result r = e2e::run(
          {"timeout", "20", "sh", "-c",
           "{ printf '" + std::string(c.prelude) + "'; preconv -e UTF-8 " + e2e::quote(c.path) +
               "; } | groff -t -mtty-char -mandoc -Tutf8 -ww -rLL=" + std::to_string(width - 2) +
               "n"});
      ASSERT_EQ(r.status, 0) << r.err;
      if (c.clean) {
        EXPECT_EQ(r.err, "");
      } else {
        for (const std::string& l : lines(r.err))
          EXPECT_NE(l.find("can't break line"), std::string::npos) << l;
      }
      EXPECT_NE(r.out.find("VOLCLONE(1)"), std::string::npos);
    }
  }
}

}  // namespace
