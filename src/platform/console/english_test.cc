// The English forms of the program's texts: every text that the program's
// sources hold has one, with the same conversions, and the language follows
// the environment as gettext's does.
#include "platform/console/english.h"

#include <gtest/gtest.h>
#include <iconv.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "platform/dos/dos.h"
#include "support/testmachine.h"

#ifndef VOLCLONE_SOURCE_DIR
#error "VOLCLONE_SOURCE_DIR names the source tree"
#endif

namespace {

using platform::language;

// The string literals of one C++ source, escapes resolved, comments and
// character literals skipped.
std::vector<std::string> literals(const std::string& text) {
  std::vector<std::string> found;
  size_t i = 0;
  while (i < text.size()) {
    if (text.compare(i, 2, "//") == 0) {
      i = text.find('\n', i);
      if (i == std::string::npos) break;
    } else if (text.compare(i, 2, "/*") == 0) {
      i = text.find("*/", i + 2);
      if (i == std::string::npos) break;
      i += 2;
    } else if (text[i] == '\'') {
      for (++i; i < text.size() && text[i] != '\''; ++i)
        if (text[i] == '\\') ++i;
      ++i;
    } else if (text[i] == '"') {
      std::string s;
      for (++i; i < text.size() && text[i] != '"'; ++i) {
        if (text[i] != '\\') {
          s += text[i];
          continue;
        }
        const char e = text[++i];
        if (e == 'n') {
          s += '\n';
        } else if (e == '0') {  // octal, as in "\033"
          int v = 0, k = 0;
          for (; k < 3 && text[i] >= '0' && text[i] <= '7'; ++k, ++i) v = v * 8 + (text[i] - '0');
          --i;
          s += char(v);
        } else {
          s += e;
        }
      }
      ++i;
      found.push_back(s);
    } else {
      ++i;
    }
  }
  return found;
}

std::string tocp932(const std::string& utf8) {
  iconv_t cd = iconv_open("CP932", "UTF-8");
  EXPECT_NE(cd, iconv_t(-1));
  std::string out(utf8.size() * 2 + 1, '\0');
  char* in = const_cast<char*>(utf8.data());
  size_t inleft = utf8.size(), outleft = out.size();
  char* o = out.data();
  EXPECT_NE(iconv(cd, &in, &inleft, &o, &outleft), size_t(-1)) << utf8;
  iconv_close(cd);
  out.resize(out.size() - outleft);
  return out;
}

bool ascii(const std::string& s) {
  for (unsigned char c : s)
    if (c >= 0x80) return false;
  return true;
}

// The program's texts: every literal with bytes beyond ASCII in the sources
// of its modules (not their tests), as CP932.
std::set<std::string> programtexts() {
  std::set<std::string> texts;
  for (const char* dir : {"main", "getvar", "dossys", "farmem"}) {
    const std::filesystem::path root = std::filesystem::path(VOLCLONE_SOURCE_DIR) / "src" / dir;
    for (const auto& f : std::filesystem::recursive_directory_iterator(root)) {
      const std::string name = f.path().filename().string();
      if (name.ends_with("_test.cc") || !(name.ends_with(".cc") || name.ends_with(".h"))) continue;
      std::ifstream in(f.path(), std::ios::binary);
      std::stringstream ss;
      ss << in.rdbuf();
      for (const std::string& l : literals(ss.str()))
        if (!ascii(l)) texts.insert(tocp932(l));
    }
  }
  return texts;
}

// The conversions of a format, each as written ("%5u", "%lu", "%s").
std::vector<std::string> conversions(const std::string& fmt) {
  std::vector<std::string> v;
  for (size_t i = 0; i < fmt.size(); ++i) {
    if (fmt[i] != '%') continue;
    size_t j = i + 1;
    while (j < fmt.size() && std::strchr("-+ #0123456789.lh", fmt[j])) ++j;
    v.push_back(fmt.substr(i, j + 1 - i));
    i = j;
  }
  return v;
}

TEST(English, EveryTextOfTheProgramHasAnEnglishFormWithItsConversions) {
  size_t count = 0;
  const platform::englishtext* table = platform::englishtexts(&count);
  std::set<std::string> keys, words;
  for (size_t k = 0; k < count; ++k) {
    const platform::englishtext& t = table[k];
    SCOPED_TRACE(t.en);
    keys.insert(t.ja);
    if (t.word) words.insert(t.word);
    EXPECT_TRUE(ascii(t.en));
    // The same arguments in the same order, with the same widths; the word
    // that a form is for is part of its sentence and is taken by "%.0s".
    std::vector<std::string> want = conversions(t.ja);
    if (t.word)
      for (std::string& c : want)
        if (c == "%s") c = "%.0s";
    EXPECT_EQ(conversions(t.en), want);
    if (t.word) {
      EXPECT_EQ(conversions(t.ja).front(), "%s");  // the word is read first
    }
  }
  const std::set<std::string> texts = programtexts();
  ASSERT_GT(texts.size(), 60u);
  for (const std::string& s : texts)
    EXPECT_TRUE(keys.count(s) || words.count(s)) << "no English form: " << s;
  // Every form is for a text that the program has, and a text that depends
  // on the operation word has a form for each word.
  for (const std::string& k : keys)
    if (k != "%s\n") {
      EXPECT_TRUE(texts.count(k)) << "not a text of the program: " << k;
    }
  for (size_t k = 0; k < count; ++k) {
    if (!table[k].word || std::string(table[k].ja) == "%s\n") continue;
    int forms = 0;
    for (size_t m = 0; m < count; ++m)
      if (std::strcmp(table[m].ja, table[k].ja) == 0) ++forms;
    EXPECT_EQ(forms, 2) << table[k].ja;
  }
}

// The lines the program lays out in columns keep their layout: the three
// kinds of progress line have one length, the usage lines their indent.
TEST(English, ProgressLinesOfOneLengthUsageLinesWithTheirIndent) {
  size_t count = 0;
  const platform::englishtext* table = platform::englishtexts(&count);
  std::set<size_t> progress;
  for (size_t k = 0; k < count; ++k) {
    const std::string ja = table[k].ja, en = table[k].en;
    if (en.find("cluster %5u (") != std::string::npos) progress.insert(en.size());
    if (ja.starts_with(" ")) {
      EXPECT_EQ(en.find_first_not_of(' '), ja.find_first_not_of(' ')) << en;
    }
  }
  EXPECT_EQ(progress.size(), 1u);
}

struct envcase {
  const char *languagelist, *lcall, *lcmessages, *lang;
  language want;
};

TEST(English, LanguageFollowsTheEnvironmentAsGettextDoes) {
  const language ja = language::japanese, en = language::english;
  const envcase cases[] = {
      {nullptr, nullptr, nullptr, nullptr, ja},
      {nullptr, nullptr, nullptr, "en_US.UTF-8", en},
      {nullptr, nullptr, nullptr, "en", en},
      {nullptr, nullptr, nullptr, "ja_JP.UTF-8", ja},
      {nullptr, nullptr, nullptr, "ja_JP.eucJP", ja},
      {nullptr, nullptr, nullptr, "de_DE.UTF-8", ja},  // no German: the program's own
      {nullptr, nullptr, nullptr, "C", ja},
      {nullptr, nullptr, nullptr, "POSIX", ja},
      {nullptr, nullptr, nullptr, "C.UTF-8", ja},
      {nullptr, "C", nullptr, "en_US.UTF-8", ja},
      {nullptr, "", nullptr, "en_US.UTF-8", en},  // empty counts as unset
      {nullptr, "en_GB.UTF-8", nullptr, "ja_JP.UTF-8", en},
      {nullptr, nullptr, "en_US.UTF-8", "ja_JP.UTF-8", en},
      {nullptr, "ja_JP.UTF-8", "en_US.UTF-8", nullptr, ja},
      {"en", nullptr, nullptr, "ja_JP.UTF-8", en},
      {"ja", nullptr, nullptr, "en_US.UTF-8", ja},
      {"fr:de:en_GB:ja", nullptr, nullptr, "ja_JP.UTF-8", en},
      {"fr:de", nullptr, nullptr, "en_US.UTF-8", en},  // no catalogue listed: the locale
      {"en", "C", nullptr, nullptr, ja},               // LANGUAGE is ignored under C
      {"en", nullptr, nullptr, nullptr, ja},
  };
  for (const envcase& c : cases) {
    SCOPED_TRACE(std::string(c.languagelist ? c.languagelist : "-") + " " +
                 (c.lcall ? c.lcall : "-") + " " + (c.lcmessages ? c.lcmessages : "-") + " " +
                 (c.lang ? c.lang : "-"));
    EXPECT_EQ(platform::languagefromenv(c.languagelist, c.lcall, c.lcmessages, c.lang), c.want);
  }
}

// The language of the console texts, set for one test.
struct inlanguage {
  explicit inlanguage(language l) { platform::setlanguage(l); }
  ~inlanguage() { platform::setlanguage(language::japanese); }
};

// The console services write the English form in place of the program's
// text, the operation word's form chosen by the argument, and pass through
// what has none.
TEST(English, ConsoleWritesTheEnglishForm) {
  testing_support::testmachine t;
  {
    inlanguage english(language::english);
    conprintf("%s元ディスクをドライブ %c: にセットして下さい\n", "照合", 'B');
    conprintf("%s元ディスクをドライブ %c: にセットして下さい\n", "コピー", 'A');
    conprintf("クラスタ %5u を読込中（残り %5u クラスタ）\n", 12u, 700u);
    conprintf("\033[A");
    conprintf("%s\n", "not the banner");
    conputs("ＦＡＴ照合中");
    coneprintf("%s先のクラスタ %5u の照合に失敗しました\n", "コピー", 99u);
    coneputs("メモリが足りません\n");
  }
  EXPECT_EQ(t.con.stdout_text(),
            "Insert the verify source disk in drive B:\n"
            "Insert the copy source disk in drive A:\n"
            "Reading   cluster    12 (  700 clusters left)\n"
            "\033[A"
            "not the banner\n"
            "Verifying the FAT\n");
  EXPECT_EQ(t.con.stderr_text(),
            "Cluster    99 of the copy destination does not match\n"
            "Not enough memory\n");
  t.con.reset();
  conprintf("%sは終了しました\n", "コピー");
  EXPECT_EQ(t.con.stdout_text(), "コピーは終了しました\n");
}

}  // namespace
