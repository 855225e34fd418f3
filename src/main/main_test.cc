// The main driver: banner, command-line refusals, the drive questions, the
// insert prompts and key wait, the repeat question, the exit statuses and the
// disk reset, over the captured console.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "getvar/getvar.h"
#include "main/globals.h"
#include "support/testmachine.h"

using testing_support::memdrive;
using testing_support::blankvolume;
using testing_support::geom;
using testing_support::testmachine;

namespace {

const std::string kUsage =
    "usage: volclone S: D: [/F] [/P] [/N]\n"
    "       ドライブ S: のディスクをドライブ D: のディスクにコピーします\n"
    "\n"
    "       volclone S: D: /V [/F] [/P]\n"
    "       ドライブ S: のディスクとドライブ D: のディスクを照合します\n"
    "\n"
    "        /F 全クラスタのコピー・照合を行います\n"
    "        /P 確認要求を行いません\n"
    "        /N コピー時に照合を行いません\n"
    "\n"
    "       コピー・照合は以下の条件を満たす場合のみ行えます\n"
    "       （ドライブ S:…コピー・照合元、ドライブ D:…コピー・照合先）\n"
    "       ・ドライブ S: とドライブ D: が異なる\n"
    "       ・クラスタサイズが同一\n"
    "       ・ＦＡＴのビット数が同一\n"
    "       ・ドライブ D: のディスクの方がクラスタ数が多いか同じ\n"
    "       ・ドライブ D: のディスクの方がルートディレクトリエントリ数が多いか同じ\n"
    "       ・クラスタサイズが６４Ｋバイト未満\n"
    "       ・セクタアドレスが１６ビット（セクタ数が６５５３６以下）\n";

// The transcript after the banner line, which must name the program, the
// version and a release date.
std::string afterbanner(const std::string& text) {
  size_t nl = text.find('\n');
  EXPECT_NE(nl, std::string::npos);
  const std::string banner = text.substr(0, nl);
  EXPECT_NE(banner.find("VOLCLONE"), std::string::npos) << banner;
  EXPECT_NE(banner.find("V1.11"), std::string::npos) << banner;
  EXPECT_NE(banner.find("2026/12/20"), std::string::npos) << banner;
  return nl == std::string::npos ? text : text.substr(nl + 1);
}

// A machine with three block devices (A:, B:, C:) whose disks cannot be
// measured, so that every pass ends at once with pass result 2 and touches
// nothing else: the dialogue around it is what these tests look at.
struct dialogue : testmachine {
  explicit dialogue(std::string input, uint32_t heap = platform::kMaxHeapBytes)
      : testmachine(std::move(input), 5, 0, heap) {
    for (uint8_t i = 0; i < 3; ++i) {
      auto d = std::make_unique<memdrive>(geom(512, 1, 1, 2, 224, 9, 2880));
      d->failmeasure("no disk in the drive");
      drives[i] = map(i, std::move(d));
    }
  }
  // Passes run on drive i as the source: each measures it once.
  int passes(uint8_t i) const {
    int n = 0;
    for (const auto& op : drives[i]->log()) n += op.kind == 'm';
    return n;
  }
  bool untouched() const {
    for (auto* d : drives)
      if (!d->log().empty()) return false;
    return true;
  }
  memdrive* drives[3] = {};
};

const std::string kAnnounce = "ディスクのコピーを行います\n";
const std::string kPromptAB =
    "コピー元ディスクをドライブ A: にセットして下さい\n"
    "コピー先ディスクをドライブ B: にセットして下さい\n"
    "準備ができたらキーを押して下さい\n";
const std::string kNoParamsA = "!コピー元ディスクの諸元が得られません\n";
const std::string kRepeat = "他のディスクもコピーしますか(y/n) ";
const std::string kAskSrc = "コピー元ディスクのドライブは ";
const std::string kAskDst = "コピー先ディスクのドライブは ";
const std::string kBadSrc = "!コピー元のドライブが正しくありません\n";
const std::string kBadDst = "!コピー先のドライブが正しくありません\n";

}  // namespace

TEST(Usage, NineteenLinesByteForByte) {
  testmachine t;
  usage();
  EXPECT_EQ(t.con.stdout_text(), kUsage);
  // The conversion itself: "・ＦＡＴの" of line 15 as CP932 bytes.
  EXPECT_NE(t.con.stdout_text().find("       \x81\x45\x82\x65\x82\x60\x82\x73\x82\xCC"),
            std::string::npos);
  int lines = 0;
  for (char c : t.con.stdout_text()) lines += c == '\n';
  EXPECT_EQ(lines, 19);
}

// Every refusal of the command line: the banner, the usage text, status 1,
// nothing on standard error, no question, no disk reset, no disk touched.
TEST(Main, CommandLineRefusals) {
  const std::vector<std::vector<std::string>> cases = {
      {"/v/f"},           // a second switch character is no option letter
      {"/x"},             // not in the option table
      {"/?"},
      {"a:", "b:", "/x"},  // wherever it stands
      {"1:"},             // a drive argument must begin with a letter
      {"\x82\x60"},       // a full-width letter is no ASCII letter
      {""},               // the empty argument
      {"a:", "b:", "c:"},  // a third drive
      {"a:", "b:", "1:"},
      {"--drive"},        // host options never reach the program
  };
  for (const auto& args : cases) {
    std::string line;
    for (const auto& a : args) line += "[" + a + "]";
    SCOPED_TRACE(line);
    dialogue t("a\nb\nk");
    EXPECT_EQ(t.run(args), 1);
    EXPECT_EQ(afterbanner(t.con.stdout_text()), kUsage);
    EXPECT_EQ(t.con.stderr_text(), "");
    EXPECT_EQ(t.con.reads(), 0);
    EXPECT_EQ(t.con.keywaits(), 0);
    EXPECT_EQ(t.m.diskresets(), 0);
    EXPECT_TRUE(t.untouched());
  }
}

TEST(Main, OnePassThenNo) {
  dialogue t("kn\n");
  EXPECT_EQ(t.run({"a:", "b:"}), 0);
  EXPECT_EQ(afterbanner(t.con.transcript()), kAnnounce + kPromptAB + kNoParamsA + kRepeat);
  EXPECT_EQ(t.con.keywaits(), 1);
  EXPECT_EQ(t.con.flushes(), 2);  // the key wait and the answer line
  EXPECT_EQ(t.m.diskresets(), 1);
  EXPECT_EQ(t.passes(0), 1);
  EXPECT_TRUE(t.drives[1]->log().empty());  // the source failed first
}

TEST(Main, LowerCaseLettersAreShownInUpperCase) {
  dialogue t("kn\n");
  EXPECT_EQ(t.run({"b", "a"}), 0);
  EXPECT_NE(t.con.stdout_text().find("コピー元ディスクをドライブ B: にセットして下さい\n"
                                     "コピー先ディスクをドライブ A: にセットして下さい\n"),
            std::string::npos);
  EXPECT_EQ(t.passes(1), 1);
}

// Answers to the source question that name drive B:.
TEST(Main, SourceAnswersNamingB) {
  for (const std::string answer : {"b", "B", "b:", "B:\\"}) {
    SCOPED_TRACE(answer);
    dialogue t(answer + "\na\nkn\n");
    EXPECT_EQ(t.run({}), 0);
    EXPECT_EQ(afterbanner(t.con.transcript()),
              kAskSrc + kAskDst + kAnnounce +
                  "コピー元ディスクをドライブ B: にセットして下さい\n"
                  "コピー先ディスクをドライブ A: にセットして下さい\n"
                  "準備ができたらキーを押して下さい\n"
                  "!コピー元ディスクの諸元が得られません\n" +
                  kRepeat);
  }
}

// Answers that name no usable drive: the message and the question again.
TEST(Main, SourceAnswersNamingNoDrive) {
  for (const std::string answer : {"", "1", "\x82\x60", "[", "d", "z:"}) {
    SCOPED_TRACE(answer);
    dialogue t(answer + "\n" + answer + "\na\nb\nkn\n");
    EXPECT_EQ(t.run({}), 0);
    EXPECT_EQ(afterbanner(t.con.transcript()),
              kAskSrc + kBadSrc + kAskSrc + kBadSrc + kAskSrc + kAskDst + kAnnounce + kPromptAB +
                  kNoParamsA + kRepeat);
  }
}

// A drive below the count but without a DPB is no more usable than one above it.
TEST(Main, DriveWithoutDpbIsAskedAgain) {
  dialogue t("a\nkn\n");
  t.map(4, geom(512, 1, 1, 2, 224, 9, 2880));  // five block devices, D: has none
  EXPECT_EQ(t.run({"d:", "b:"}), 0);
  EXPECT_EQ(afterbanner(t.con.transcript()),
            kBadSrc + kAskSrc + kAnnounce + kPromptAB + kNoParamsA + kRepeat);
}

// The source is settled before the destination is looked at.
TEST(Main, SourceIsSettledFirst) {
  dialogue t("a\nb\nkn\n");
  EXPECT_EQ(t.run({"z:", "y:"}), 0);
  EXPECT_EQ(afterbanner(t.con.transcript()), kBadSrc + kAskSrc + kBadDst + kAskDst + kAnnounce +
                                                 kPromptAB + kNoParamsA + kRepeat);
}

// One drive named twice: the message, the usage text, status 1, no second
// chance and no disk reset.
TEST(Main, SameDriveIsRefused) {
  {
    dialogue t("A\nb\nk");
    EXPECT_EQ(t.run({"a:"}), 1);
    EXPECT_EQ(afterbanner(t.con.transcript()),
              kAskDst + "!同一ドライブでのコピーはできません\n" + kUsage);
    EXPECT_EQ(t.con.reads(), 1);
    EXPECT_EQ(t.m.diskresets(), 0);
    EXPECT_TRUE(t.untouched());
  }
  {
    dialogue t("k");
    EXPECT_EQ(t.run({"a:", "A:", "/v"}), 1);
    EXPECT_EQ(afterbanner(t.con.transcript()), "!同一ドライブでの照合はできません\n" + kUsage);
    EXPECT_EQ(t.m.diskresets(), 0);
  }
}

// The repeat question: Y runs another pass over the same drives, N ends with
// status 0, anything else asks again with nothing else printed.
TEST(Main, RepeatQuestionAnswers) {
  struct {
    std::string answer;
    int passes;
    std::string between;  // what follows the first repeat question
  } cases[] = {
      {"yes", 2, kAnnounce + kPromptAB + kNoParamsA + kRepeat},
      {"Y", 2, kAnnounce + kPromptAB + kNoParamsA + kRepeat},
      {"y", 2, kAnnounce + kPromptAB + kNoParamsA + kRepeat},
      {"No", 1, ""},
      {"n", 1, ""},
      {"x", 1, kRepeat},
      {"", 1, kRepeat},
      {"ok", 1, kRepeat},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer);
    // After Y the second pass takes a key, then "n" ends; after any other
    // answer "kn" is the next answer line, which begins with K and asks again.
    dialogue t("k" + c.answer + "\n" + (c.passes == 2 ? "kn\n" : "n\n"));
    EXPECT_EQ(t.run({"a:", "b:"}), 0);
    const std::string answered = c.answer == "No" || c.answer == "n" ? "" : c.between;
    EXPECT_EQ(afterbanner(t.con.transcript()),
              kAnnounce + kPromptAB + kNoParamsA + kRepeat + answered);
    EXPECT_EQ(t.passes(0), c.passes);
    EXPECT_EQ(t.m.diskresets(), 1);
  }
}

// With P: no prompts, no key wait, no repeat question, and the pass result
// as the exit status after the one pass (here 2, and 3 for a refused pair).
TEST(Main, SinglePassWithP) {
  {
    dialogue t("");
    EXPECT_EQ(t.run({"/p", "a:", "b:"}), 2);
    EXPECT_EQ(afterbanner(t.con.transcript()), kAnnounce + kNoParamsA);
    EXPECT_EQ(t.con.keywaits(), 0);
    EXPECT_EQ(t.con.reads(), 0);
    EXPECT_EQ(t.m.diskresets(), 1);
  }
  {
    testmachine t("");
    t.map(0, blankvolume(geom(512, 1, 1, 2, 224, 9, 2880)));
    t.map(1, blankvolume(geom(512, 1, 1, 2, 512, 32, 8192)));  // FAT16
    EXPECT_EQ(t.run({"a:", "b:", "-p"}), 3);
    EXPECT_EQ(afterbanner(t.con.transcript()),
              kAnnounce +
                  "!ＦＡＴのビット数が異なるためコピーできません\n"
                  "!コピー元 12 ビット・コピー先 16 ビット\n");
    EXPECT_EQ(t.m.diskresets(), 1);
  }
}

// V clears N for the whole run and makes the operation word "照合".
TEST(Main, VerifyClearsN) {
  dialogue t("kn\n");
  EXPECT_EQ(t.run({"/vn", "a:", "b:"}), 0);
  EXPECT_EQ(vflag, 1);
  EXPECT_EQ(nflag, 0);
  EXPECT_EQ(afterbanner(t.con.transcript()),
            "ディスクの照合を行います\n"
            "照合元ディスクをドライブ A: にセットして下さい\n"
            "照合先ディスクをドライブ B: にセットして下さい\n"
            "準備ができたらキーを押して下さい\n"
            "!照合元ディスクの諸元が得られません\n"
            "他のディスクも照合しますか(y/n) ");
  // The operation word is "照合" itself, as CP932 bytes.
  EXPECT_EQ(std::string(opword), "\x8F\xC6\x8D\x87");
}

TEST(Main, AnnouncementLinesOfFAndI) {
  dialogue t("kn\n");
  EXPECT_EQ(t.run({"/if", "a:", "b:"}), 0);
  EXPECT_EQ(afterbanner(t.con.transcript()),
            kAnnounce + "全クラスタのコピーを行います\n" +
                "ディスクの諸元の表示のみ行います（デバッグ用）\n" + kPromptAB + kNoParamsA +
                kRepeat);
  EXPECT_EQ(nflag, 0);
  EXPECT_EQ(t.con.keywaits(), 1);
}

// Pass result 6 ends the program at once, after the disk reset.
TEST(Main, OutOfMemoryEndsWithStatus6) {
  testmachine t("kn\n", 5, 0, 0);
  t.map(0, blankvolume(geom(512, 1, 1, 2, 224, 9, 2880)));
  t.map(1, blankvolume(geom(512, 1, 1, 2, 224, 9, 2880)));
  EXPECT_EQ(t.run({"a:", "b:"}), 6);
  EXPECT_EQ(afterbanner(t.con.transcript()), kAnnounce + kPromptAB + "!メモリが足りません\n");
  EXPECT_EQ(t.con.reads(), 0);
  EXPECT_EQ(t.m.diskresets(), 1);
}

// The end of standard input never loops and never runs a pass nobody asked for.
TEST(Main, EndOfInput) {
  {  // at the source question: status 1, no disk touched
    dialogue t("");
    EXPECT_EQ(t.run({}), 1);
    EXPECT_EQ(afterbanner(t.con.transcript()), kAskSrc + "\n");
    EXPECT_EQ(t.m.diskresets(), 0);
    EXPECT_TRUE(t.untouched());
  }
  {  // at the source question asked again
    dialogue t("z\n");
    EXPECT_EQ(t.run({}), 1);
    EXPECT_EQ(afterbanner(t.con.transcript()), kAskSrc + kBadSrc + kAskSrc + "\n");
    EXPECT_EQ(t.m.diskresets(), 0);
  }
  {  // at the destination question
    dialogue t("");
    EXPECT_EQ(t.run({"a:"}), 1);
    EXPECT_EQ(afterbanner(t.con.transcript()), kAskDst + "\n");
    EXPECT_EQ(t.m.diskresets(), 0);
    EXPECT_TRUE(t.untouched());
  }
  {  // at the first key wait: no pass, status 1, no disk reset
    dialogue t("");
    EXPECT_EQ(t.run({"a:", "b:"}), 1);
    EXPECT_EQ(afterbanner(t.con.transcript()), kAnnounce + kPromptAB);
    EXPECT_EQ(t.m.diskresets(), 0);
    EXPECT_TRUE(t.untouched());
  }
  {  // at the key wait after a pass: no second pass, status 1 after the reset
    dialogue t("ky\n");
    EXPECT_EQ(t.run({"a:", "b:"}), 1);
    EXPECT_EQ(afterbanner(t.con.transcript()),
              kAnnounce + kPromptAB + kNoParamsA + kRepeat + kAnnounce + kPromptAB);
    EXPECT_EQ(t.passes(0), 1);
    EXPECT_EQ(t.m.diskresets(), 1);
  }
  {  // at the repeat question: the last pass's result, after the disk reset
    dialogue t("k");
    EXPECT_EQ(t.run({"a:", "b:"}), 2);
    EXPECT_EQ(afterbanner(t.con.transcript()),
              kAnnounce + kPromptAB + kNoParamsA + kRepeat + "\n");
    EXPECT_EQ(t.m.diskresets(), 1);
  }
}

// An answer longer than the answer line is consumed whole: its rest does not
// answer the next question.
TEST(Main, LongAnswerLineIsConsumedWhole) {
  const std::string longline = "b" + std::string(254, 'x') + "a";  // 256 characters
  dialogue t(longline + "\nc\nkn\n");
  EXPECT_EQ(t.run({}), 0);
  EXPECT_NE(t.con.stdout_text().find("コピー元ディスクをドライブ B: にセットして下さい\n"
                                     "コピー先ディスクをドライブ C: にセットして下さい\n"),
            std::string::npos);
}
