// The dialogue in English: a copy, a verify pass and a refusal of real
// volumes say in English what they say in Japanese, with the same statuses,
// and every Japanese locale, the C locale and --lang ja keep the program's
// own bytes.
#include <gtest/gtest.h>

#include "e2e/harness.h"
#include "e2e/volumes.h"

namespace {

bool ascii(const std::string& s) {
  for (unsigned char c : s)
    if (c >= 0x80) return false;
  return true;
}

// Runs the program with the locale variables given (all others unset) and
// these arguments, its standard input fed from input.
e2e::result inlocale(const std::vector<std::string>& vars, const std::vector<std::string>& args,
                     const std::string& input = "") {
  std::vector<std::string> argv = {"env", "-u", "LANGUAGE", "-u", "LC_ALL", "-u", "LC_MESSAGES",
                                   "-u",  "LANG", "-u",     "LC_CTYPE"};
  argv.insert(argv.end(), vars.begin(), vars.end());
  argv.push_back(VOLCLONE_BIN);
  argv.insert(argv.end(), args.begin(), args.end());
  return e2e::run(argv, input);
}

class English : public testing::Test {
 protected:
  void SetUp() override {
    if (!e2e::have("mkfs.fat") || !e2e::have("mcopy"))
      GTEST_SKIP() << "skipped: mkfs.fat and mcopy are needed";
    e2e::format(src, 720, "-s 2 -r 112", "1234ABCD");
    e2e::fillfragmented(src, tmp / "stage", 300000, 5);
    e2e::format(dst, 1440, "-s 2 -r 224", "5678EF01");
  }
  std::vector<std::string> drives(const std::string& to) {
    return {"--drive", "A=" + src, "--drive", "B=" + to, "A:", "B:"};
  }
  e2e::tempdir tmp;
  const std::string src = tmp / "source.img", dst = tmp / "dest.img";
};

TEST_F(English, CopyVerifyAndRefusal) {
  std::vector<std::string> copy = drives(dst);
  copy.push_back("/P");
  const e2e::result c = inlocale({"LANG=en_US.UTF-8"}, copy);
  EXPECT_EQ(c.status, 0) << c.err;
  EXPECT_EQ(c.err, "");
  EXPECT_TRUE(ascii(c.out)) << c.out;
  EXPECT_EQ(c.out.rfind("VOLCLONE V1.11  Disk copy and verify  2026/12/20\n"
                        "Copying the disk\n"
                        "Reading the root directory\n"
                        "Writing the root directory\n"
                        "Verifying the root directory\n"
                        "Reading the FAT\n"
                        "Writing the FAT\n"
                        "Verifying the FAT\n"
                        "Reading   cluster     2 (",
                        0),
            0u)
      << c.out;
  EXPECT_NE(c.out.find("\nWriting   cluster "), std::string::npos);
  EXPECT_NE(c.out.find("\nVerifying cluster "), std::string::npos);
  EXPECT_TRUE(c.out.ends_with("\n\n\nThe copy is complete\n")) << c.out;
  if (e2e::have("fsck.fat")) {
    EXPECT_EQ(e2e::run({"fsck.fat", "-n", dst}).status, 0);
  }

  std::vector<std::string> verify = drives(dst);
  verify.insert(verify.end(), {"/V", "/P"});
  const e2e::result v = inlocale({"LANGUAGE=en", "LANG=ja_JP.UTF-8"}, verify);
  EXPECT_EQ(v.status, 0) << v.err;
  EXPECT_TRUE(v.out.find("Verifying the disk\n") != std::string::npos) << v.out;
  EXPECT_TRUE(v.out.ends_with("The verification is complete\n")) << v.out;

  // 2 KB clusters against the source's 1 KB: refused, with the figures.
  const std::string other = tmp / "other.img";
  e2e::format(other, 1440, "-s 4", "0BADF00D");
  std::vector<std::string> refused = {"--lang", "en"};
  const std::vector<std::string> pair = drives(other);
  refused.insert(refused.end(), pair.begin(), pair.end());
  refused.push_back("/P");
  const e2e::result rr = inlocale({"LC_ALL=C"}, refused);
  EXPECT_EQ(rr.status, 3);
  EXPECT_EQ(rr.err,
            "Cannot copy: the cluster sizes differ\n"
            "Copy source 1024 bytes, copy destination 2048 bytes\n");

  // The questions in English take the same letters: "x" asks again, "y"
  // runs another pass, "n" ends.
  const e2e::result q = inlocale({"LC_MESSAGES=en_US.UTF-8"}, drives(dst), "k" "x\ny\nk" "n\n");
  EXPECT_EQ(q.status, 0) << q.err;
  const std::string ask = "Copy other disks too (y/n)? ";
  size_t asked = 0;
  for (size_t at = q.out.find(ask); at != std::string::npos; at = q.out.find(ask, at + 1)) ++asked;
  EXPECT_EQ(asked, 3u) << q.out;
  EXPECT_NE(q.out.find("Insert the copy source disk in drive A:\n"
                       "Insert the copy destination disk in drive B:\n"
                       "Press a key when ready\n"),
            std::string::npos)
      << q.out;
}

// Japanese is the program's own text: the C locale, every Japanese locale,
// a language without a catalogue and --lang ja give the same bytes.
TEST_F(English, JapaneseBytesUnchanged) {
  std::vector<std::string> args = {"--encoding", "sjis"};
  const std::vector<std::string> d = drives(dst);
  args.insert(args.end(), d.begin(), d.end());
  args.push_back("/P");
  const e2e::result own = inlocale({}, args);
  ASSERT_EQ(own.status, 0) << own.err;
  // "コピーは終了しました" in CP932.
  EXPECT_TRUE(own.out.ends_with("\x83\x52\x83\x73\x81\x5B\x82\xCD\x8F\x49\x97\xB9\x82\xB5\x82\xDC"
                                "\x82\xB5\x82\xBD\n"));
  const std::vector<std::vector<std::string>> locales = {
      {"LC_ALL=C"},          {"LANG=ja_JP.UTF-8"},  {"LANG=en_US.UTF-8", "LC_ALL=C"},
      {"LANG=ja_JP.eucJP"},  {"LANG=de_DE.UTF-8"},  {"LANGUAGE=en", "LANG=C"},
      {"LANG=POSIX"},        {"LANG=en_US.UTF-8", "LANGUAGE=ja"},
  };
  for (const auto& vars : locales) {
    SCOPED_TRACE(vars.back());
    const e2e::result r = inlocale(vars, args);
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(r.out == own.out) << r.out;
  }
  std::vector<std::string> ja = {"--lang", "ja"};
  ja.insert(ja.end(), args.begin(), args.end());
  EXPECT_TRUE(inlocale({"LANG=en_US.UTF-8"}, ja).out == own.out);
}

}  // namespace
