/*
 * Swaps a text of the program for its English form just before it is formatted or written. The
 * translated functions first check the chosen language and give the text back untouched unless it
 * is English; otherwise lookup finds it by its bytes in an index built over kTexts, and by its
 * operation word where one text has several forms. The caller's own arguments are then formatted
 * with whichever form comes back, so an English form must take them in the same order and with the
 * same types, "%.0s" consuming a word without writing it. The choice is one variable, set by
 * setlanguage directly or from the environment, and it has to be made before the first text it
 * should affect.
 */
#include "platform/console/english.h"

#include <cstdlib>
#include <cstring>
#include <string_view>
#include <unordered_map>

namespace platform {

namespace {

// The first %s arguments that select a form: the operation words and the
// banner, byte for byte as the program has them.
const char kCopy[] = "コピー";
// Rows of kTexts point to these arrays, but lookup compares the words' contents, so the caller's
// argument may be another copy of the same bytes.
const char kVerify[] = "照合";
// The format "%s\n" can carry any string, so its row is tied to this one: only an argument equal
// to it to the last byte gets the English banner, and any other line goes out through "%s\n" as
// before. The English row spells out its version and date itself, so a change here needs the same
// change there.
const char kBanner[] = "VOLCLONE V1.11  ディスクのコピー・照合  2026/12/20";

// The progress lines of the three kinds have one length in each language,
// so that each overwrites the one before it whole.
const englishtext kTexts[] = {
    {"%s\n", kBanner, "%.0sVOLCLONE V1.11  Disk copy and verify  2026/12/20\n"},
    {"ディスクの諸元の表示のみ行います（デバッグ用）\n", nullptr,
     "Showing the disk parameters only (for debugging)\n"},
    {"準備ができたらキーを押して下さい", nullptr, "Press a key when ready"},
    {"メモリが足りません\n", nullptr, "Not enough memory\n"},
    {"内部エラーです\n", nullptr, "Internal error\n"},
    {"ブートセクタ読込中", nullptr, "Reading the boot sector"},
    {"ブートセクタ書込中", nullptr, "Writing the boot sector"},
    {"ブートセクタ照合中", nullptr, "Verifying the boot sector"},
    {"ルートディレクトリ読込中", nullptr, "Reading the root directory"},
    {"ルートディレクトリ書込中", nullptr, "Writing the root directory"},
    {"ルートディレクトリ照合中", nullptr, "Verifying the root directory"},
    {"ＦＡＴ読込中", nullptr, "Reading the FAT"},
    {"ＦＡＴ書込中", nullptr, "Writing the FAT"},
    {"ＦＡＴ照合中", nullptr, "Verifying the FAT"},
    {"クラスタ %5u を読込中（残り %5u クラスタ）\n", nullptr,
     "Reading   cluster %5u (%5u clusters left)\n"},
    {"クラスタ %5u を書込中（残り %5u クラスタ）\n", nullptr,
     "Writing   cluster %5u (%5u clusters left)\n"},
    {"クラスタ %5u を照合中（残り %5u クラスタ）\n", nullptr,
     "Verifying cluster %5u (%5u clusters left)\n"},
    // The usage text, line by line, with the same leading blanks.
    {"       ドライブ S: のディスクをドライブ D: のディスクにコピーします", nullptr,
     "       copies the disk in drive S: onto the disk in drive D:"},
    {"       ドライブ S: のディスクとドライブ D: のディスクを照合します", nullptr,
     "       compares the disk in drive S: with the disk in drive D:"},
    {"        /F 全クラスタのコピー・照合を行います", nullptr,
     "        /F copy or verify every cluster, not only those in use"},
    {"        /P 確認要求を行いません", nullptr, "        /P ask nothing: no prompts, one pass"},
    {"        /N コピー時に照合を行いません", nullptr,
     "        /N do not read back and compare what is copied"},
    {"       コピー・照合は以下の条件を満たす場合のみ行えます", nullptr,
     "       A copy or verify is possible only when"},
    {"       （ドライブ S:…コピー・照合元、ドライブ D:…コピー・照合先）", nullptr,
     "       (drive S: is the source, drive D: the destination)"},
    {"       ・ドライブ S: とドライブ D: が異なる", nullptr, "       - drives S: and D: differ"},
    {"       ・クラスタサイズが同一", nullptr, "       - the cluster sizes are equal"},
    {"       ・ＦＡＴのビット数が同一", nullptr, "       - the FAT widths are equal"},
    {"       ・ドライブ D: のディスクの方がクラスタ数が多いか同じ", nullptr,
     "       - the disk in drive D: has as many clusters or more"},
    {"       ・ドライブ D: のディスクの方がルートディレクトリエントリ数が多いか同じ", nullptr,
     "       - the disk in drive D: has as many root directory entries or more"},
    {"       ・クラスタサイズが６４Ｋバイト未満", nullptr,
     "       - the cluster size is below 64 KB"},
    {"       ・セクタアドレスが１６ビット（セクタ数が６５５３６以下）", nullptr,
     "       - sector addresses are 16 bits (at most 65536 sectors)"},
    // The texts with the operation word, one form for each word.
    {"%s元ディスクのドライブは ", kCopy,
     "%.0sCopy source drive: "},
    {"%s元ディスクのドライブは ", kVerify,
     "%.0sVerify source drive: "},
    {"%s先ディスクのドライブは ", kCopy,
     "%.0sCopy destination drive: "},
    {"%s先ディスクのドライブは ", kVerify,
     "%.0sVerify destination drive: "},
    {"%s元のドライブが正しくありません\n", kCopy,
     "%.0sThe copy source drive is not valid\n"},
    {"%s元のドライブが正しくありません\n", kVerify,
     "%.0sThe verify source drive is not valid\n"},
    {"%s先のドライブが正しくありません\n", kCopy,
     "%.0sThe copy destination drive is not valid\n"},
    {"%s先のドライブが正しくありません\n", kVerify,
     "%.0sThe verify destination drive is not valid\n"},
    {"同一ドライブでの%sはできません\n", kCopy,
     "Cannot copy within one drive%.0s\n"},
    {"同一ドライブでの%sはできません\n", kVerify,
     "Cannot verify within one drive%.0s\n"},
    {"ディスクの%sを行います\n", kCopy,
     "%.0sCopying the disk\n"},
    {"ディスクの%sを行います\n", kVerify,
     "%.0sVerifying the disk\n"},
    {"全クラスタの%sを行います\n", kCopy,
     "%.0sCopying every cluster\n"},
    {"全クラスタの%sを行います\n", kVerify,
     "%.0sVerifying every cluster\n"},
    {"%s元ディスクをドライブ %c: にセットして下さい\n", kCopy,
     "%.0sInsert the copy source disk in drive %c:\n"},
    {"%s元ディスクをドライブ %c: にセットして下さい\n", kVerify,
     "%.0sInsert the verify source disk in drive %c:\n"},
    {"%s先ディスクをドライブ %c: にセットして下さい\n", kCopy,
     "%.0sInsert the copy destination disk in drive %c:\n"},
    {"%s先ディスクをドライブ %c: にセットして下さい\n", kVerify,
     "%.0sInsert the verify destination disk in drive %c:\n"},
    {"他のディスクも%sしますか(y/n) ", kCopy,
     "%.0sCopy other disks too (y/n)? "},
    {"他のディスクも%sしますか(y/n) ", kVerify,
     "%.0sVerify other disks too (y/n)? "},
    {"%sは終了しました\n", kCopy,
     "%.0sThe copy is complete\n"},
    {"%sは終了しました\n", kVerify,
     "%.0sThe verification is complete\n"},
    {"%s元ディスクの諸元が得られません\n", kCopy,
     "%.0sCannot get the parameters of the copy source disk\n"},
    {"%s元ディスクの諸元が得られません\n", kVerify,
     "%.0sCannot get the parameters of the verify source disk\n"},
    {"%s先ディスクの諸元が得られません\n", kCopy,
     "%.0sCannot get the parameters of the copy destination disk\n"},
    {"%s先ディスクの諸元が得られません\n", kVerify,
     "%.0sCannot get the parameters of the verify destination disk\n"},
    {"ＦＡＴのビット数が異なるため%sできません\n", kCopy,
     "Cannot copy%.0s: the FAT widths differ\n"},
    {"ＦＡＴのビット数が異なるため%sできません\n", kVerify,
     "Cannot verify%.0s: the FAT widths differ\n"},
    {"%s元 %u ビット・%s先 %u ビット\n", kCopy,
     "%.0sCopy source %u bits, %.0scopy destination %u bits\n"},
    {"%s元 %u ビット・%s先 %u ビット\n", kVerify,
     "%.0sVerify source %u bits, %.0sverify destination %u bits\n"},
    {"%s元ディスクの方がクラスタ数が多いため%sできません\n", kCopy,
     "%.0s%.0sCannot copy: the source disk has more clusters\n"},
    {"%s元ディスクの方がクラスタ数が多いため%sできません\n", kVerify,
     "%.0s%.0sCannot verify: the source disk has more clusters\n"},
    {"%s元 %u クラスタ・%s先 %u クラスタ\n", kCopy,
     "%.0sCopy source %u clusters, %.0scopy destination %u clusters\n"},
    {"%s元 %u クラスタ・%s先 %u クラスタ\n", kVerify,
     "%.0sVerify source %u clusters, %.0sverify destination %u clusters\n"},
    {"%s元ディスクの方がルートディレクトリエントリ数が多いため%sできません\n", kCopy,
     "%.0s%.0sCannot copy: the source disk has more root directory entries\n"},
    {"%s元ディスクの方がルートディレクトリエントリ数が多いため%sできません\n", kVerify,
     "%.0s%.0sCannot verify: the source disk has more root directory entries\n"},
    {"%s元 %u エントリ・%s先 %u エントリ\n", kCopy,
     "%.0sCopy source %u entries, %.0scopy destination %u entries\n"},
    {"%s元 %u エントリ・%s先 %u エントリ\n", kVerify,
     "%.0sVerify source %u entries, %.0sverify destination %u entries\n"},
    {"クラスタサイズが異なるため%sできません\n", kCopy,
     "Cannot copy%.0s: the cluster sizes differ\n"},
    {"クラスタサイズが異なるため%sできません\n", kVerify,
     "Cannot verify%.0s: the cluster sizes differ\n"},
    {"%s元 %lu バイト・%s先 %lu バイト\n", kCopy,
     "%.0sCopy source %lu bytes, %.0scopy destination %lu bytes\n"},
    {"%s元 %lu バイト・%s先 %lu バイト\n", kVerify,
     "%.0sVerify source %lu bytes, %.0sverify destination %lu bytes\n"},
    {"クラスタサイズが６４Ｋバイト以上のため%sできません\n", kCopy,
     "Cannot copy%.0s: the cluster size is 64 KB or more\n"},
    {"クラスタサイズが６４Ｋバイト以上のため%sできません\n", kVerify,
     "Cannot verify%.0s: the cluster size is 64 KB or more\n"},
    {"セクタ数が６５５３６より多いため%sできません\n", kCopy,
     "Cannot copy%.0s: more than 65536 sectors\n"},
    {"セクタ数が６５５３６より多いため%sできません\n", kVerify,
     "Cannot verify%.0s: more than 65536 sectors\n"},
    {"%s元 %lu セクタ・%s先 %lu セクタ\n", kCopy,
     "%.0sCopy source %lu sectors, %.0scopy destination %lu sectors\n"},
    {"%s元 %lu セクタ・%s先 %lu セクタ\n", kVerify,
     "%.0sVerify source %lu sectors, %.0sverify destination %lu sectors\n"},
    {"%s元のディスクにはブートセクタがありません\n", kCopy,
     "%.0sThe copy source disk has no boot sector\n"},
    {"%s元のディスクにはブートセクタがありません\n", kVerify,
     "%.0sThe verify source disk has no boot sector\n"},
    {"%s先のディスクにはブートセクタがありません\n", kCopy,
     "%.0sThe copy destination disk has no boot sector\n"},
    {"%s先のディスクにはブートセクタがありません\n", kVerify,
     "%.0sThe verify destination disk has no boot sector\n"},
    {"%s元のブートセクタの読込に失敗しました\n", kCopy,
     "%.0sCannot read the boot sector of the copy source\n"},
    {"%s元のブートセクタの読込に失敗しました\n", kVerify,
     "%.0sCannot read the boot sector of the verify source\n"},
    {"%s先のブートセクタの書込に失敗しました\n", kCopy,
     "%.0sCannot write the boot sector of the copy destination\n"},
    {"%s先のブートセクタの書込に失敗しました\n", kVerify,
     "%.0sCannot write the boot sector of the verify destination\n"},
    {"%s先のブートセクタの読込に失敗しました\n", kCopy,
     "%.0sCannot read the boot sector of the copy destination\n"},
    {"%s先のブートセクタの読込に失敗しました\n", kVerify,
     "%.0sCannot read the boot sector of the verify destination\n"},
    {"%s先のブートセクタの照合に失敗しました\n", kCopy,
     "%.0sThe boot sector of the copy destination does not match\n"},
    {"%s先のブートセクタの照合に失敗しました\n", kVerify,
     "%.0sThe boot sector of the verify destination does not match\n"},
    {"%s元のルートディレクトリの読込に失敗しました\n", kCopy,
     "%.0sCannot read the root directory of the copy source\n"},
    {"%s元のルートディレクトリの読込に失敗しました\n", kVerify,
     "%.0sCannot read the root directory of the verify source\n"},
    {"%s先のルートディレクトリの書込に失敗しました\n", kCopy,
     "%.0sCannot write the root directory of the copy destination\n"},
    {"%s先のルートディレクトリの書込に失敗しました\n", kVerify,
     "%.0sCannot write the root directory of the verify destination\n"},
    {"%s先のルートディレクトリの読込に失敗しました\n", kCopy,
     "%.0sCannot read the root directory of the copy destination\n"},
    {"%s先のルートディレクトリの読込に失敗しました\n", kVerify,
     "%.0sCannot read the root directory of the verify destination\n"},
    {"%s先のルートディレクトリの照合に失敗しました\n", kCopy,
     "%.0sThe root directory of the copy destination does not match\n"},
    {"%s先のルートディレクトリの照合に失敗しました\n", kVerify,
     "%.0sThe root directory of the verify destination does not match\n"},
    {"%s元のＦＡＴの読込に失敗しました\n", kCopy,
     "%.0sCannot read the FAT of the copy source\n"},
    {"%s元のＦＡＴの読込に失敗しました\n", kVerify,
     "%.0sCannot read the FAT of the verify source\n"},
    {"%s先のＦＡＴの書込に失敗しました\n", kCopy,
     "%.0sCannot write the FAT of the copy destination\n"},
    {"%s先のＦＡＴの書込に失敗しました\n", kVerify,
     "%.0sCannot write the FAT of the verify destination\n"},
    {"%s先のＦＡＴの読込に失敗しました\n", kCopy,
     "%.0sCannot read the FAT of the copy destination\n"},
    {"%s先のＦＡＴの読込に失敗しました\n", kVerify,
     "%.0sCannot read the FAT of the verify destination\n"},
    {"%s先のＦＡＴの照合に失敗しました\n", kCopy,
     "%.0sThe FAT of the copy destination does not match\n"},
    {"%s先のＦＡＴの照合に失敗しました\n", kVerify,
     "%.0sThe FAT of the verify destination does not match\n"},
    {"%s元のクラスタ %5u の読込に失敗しました\n", kCopy,
     "%.0sCannot read cluster %5u of the copy source\n"},
    {"%s元のクラスタ %5u の読込に失敗しました\n", kVerify,
     "%.0sCannot read cluster %5u of the verify source\n"},
    {"%s先のクラスタ %5u の書込に失敗しました\n", kCopy,
     "%.0sCannot write cluster %5u of the copy destination\n"},
    {"%s先のクラスタ %5u の書込に失敗しました\n", kVerify,
     "%.0sCannot write cluster %5u of the verify destination\n"},
    {"%s先のクラスタ %5u の読込に失敗しました\n", kCopy,
     "%.0sCannot read cluster %5u of the copy destination\n"},
    {"%s先のクラスタ %5u の読込に失敗しました\n", kVerify,
     "%.0sCannot read cluster %5u of the verify destination\n"},
    {"%s先のクラスタ %5u の照合に失敗しました\n", kCopy,
     "%.0sCluster %5u of the copy destination does not match\n"},
    {"%s先のクラスタ %5u の照合に失敗しました\n", kVerify,
     "%.0sCluster %5u of the verify destination does not match\n"},
};

// Holds japanese or english but not automatic, which setlanguage resolves before storing. Until
// setlanguage is called the program's own texts are written.
language chosen = language::japanese;

using index = std::unordered_multimap<std::string_view, const englishtext*>;

// The index from a Japanese text to its rows in kTexts. It is a multimap because a text with an
// operation word has one row for each word under the same key.
const index& texts() {
  // Built at the first lookup and kept to the end of the program. A run in Japanese does not build
  // it, since the translated functions return before they reach lookup.
  static const index map = [] {
    index m;
    // The key is a view of the row's own literal and the value a pointer into kTexts; both last as
    // long as the program, so nothing is copied and nothing can dangle.
    for (const englishtext& t : kTexts) m.emplace(t.ja, &t);
    return m;
  }();
  return map;
}

// The English form of text for the first %s argument word (null when the
// text has none or it is not needed), or text itself.
const char* lookup(const char* text, const char* (*word)(void*), void* context) {
  // The progress lines come by the thousand, each time from the same
  // pointer: the last text found is looked at first.
  static const char* lasttext = nullptr;
  // Set together with lasttext, so it is null only while lasttext is null too. text must not be
  // null: before the first hit it would equal lasttext, and last would be read through a null
  // pointer.
  static const englishtext* last = nullptr;
  // An equal address is not enough, as a caller may have put another text in the same buffer. The
  // comparison reads text and the table, not lasttext, so it does not matter if an earlier buffer
  // is gone by now.
  if (text == lasttext && std::strcmp(text, last->ja) == 0) return last->en;
  // The whole text has to match, its newline included: "メモリが足りません\n" is found, the same words
  // without the newline are not.
  auto [from, to] = texts().equal_range(text);
  if (from == to) return text;
  // Looking at the first row is enough, because a key has either a single row without a word or
  // rows that all have one. A table that mixed the two under one key would break this test and
  // hand a null word to the strcmp below.
  if (from->second->word == nullptr) {
    // Only texts without a word are remembered. The form of the others depends on the argument of
    // each call, so a remembered one could give the copy sentence for a verify.
    lasttext = text;
    last = from->second;
    return last->en;
  }
  // The argument is fetched only here, once the rows have shown that the text begins its
  // conversions with "%s". For a format such as "クラスタ %5u を読込中…" the first argument is a number,
  // and reading it as a pointer would be undefined.
  const char* w = word ? word(context) : nullptr;
  // For "%sは終了しました\n" the range holds two rows, and the argument "照合" picks "The verification is
  // complete". Their order in the range does not matter, as their words differ.
  for (auto i = from; i != to; ++i)
    if (w && std::strcmp(w, i->second->word) == 0) return i->second->en;
  // The text is known but not for this word, as with "%s\n" and a string other than the banner, or
  // no word could be had; it is then written as it stands.
  return text;
}

// The word callback of lookup: context points to a va_list whose next argument must be a string.
// It reads from a copy of its own, so the list behind context does not move.
const char* firstword(void* context) {
  va_list peek;
  va_copy(peek, *static_cast<va_list*>(context));
  const char* w = va_arg(peek, const char*);
  va_end(peek);
  return w;
}

// The language part of a locale or LANGUAGE entry: "en" of "en_US.UTF-8".
std::string_view languageof(std::string_view name) {
  // Without any of the three marks find_first_of gives npos and substr keeps the whole name, so
  // "en" stays "en", while "C.UTF-8" becomes "C".
  return name.substr(0, name.find_first_of("_.@"));
}

// True for a variable that is neither missing nor empty; getenv gives null for a missing one.
bool set(const char* v) { return v && *v; }

}  // namespace

void setlanguage(language l) {
  // The environment is read here, once; a later change to it has no effect until setlanguage is
  // called again.
  chosen = l == language::automatic ? languagefromenv() : l;
}

language languagefromenv(const char* languagelist, const char* lcall, const char* lcmessages,
                         const char* lang) {
  // With LC_ALL empty, LC_MESSAGES missing and LANG "en_US.UTF-8" this gives "en_US.UTF-8"; with
  // none of them set it ends at "C", which the test below turns into Japanese.
  const char* locale = set(lcall) ? lcall : set(lcmessages) ? lcmessages : set(lang) ? lang : "C";
  const std::string_view own = languageof(locale);
  // This must come before LANGUAGE is looked at: with LC_ALL "C" and LANGUAGE "en" the answer is
  // Japanese. "C.UTF-8" counts as C here, its codeset already cut off.
  if (own == "C" || own == "POSIX") return language::japanese;
  if (set(languagelist)) {
    std::string_view list = languagelist;
    // Takes the entries from the left. Of "fr:de:en_GB:ja", "fr" and "de" match nothing and are
    // dropped, then "en_GB" is cut to "en" and decides before "ja" is seen. An empty entry, as
    // between two colons, matches nothing and is passed over.
    while (!list.empty()) {
      const size_t colon = list.find(':');
      const std::string_view entry = languageof(list.substr(0, colon));
      if (entry == "en") return language::english;
      if (entry == "ja") return language::japanese;
      // The last entry has no colon after it and must empty the list explicitly: npos + 1 wraps to
      // 0, and substr(0) would give the same list again without end.
      list = colon == std::string_view::npos ? std::string_view() : list.substr(colon + 1);
    }
  }
  // Reached when LANGUAGE is unset or names neither language: "fr:de" under "en_US.UTF-8" gives
  // English, under "de_DE.UTF-8" Japanese.
  return own == "en" ? language::english : language::japanese;
}

language languagefromenv() {
  // Any of these may be null, which the longer form takes as unset. Only the resulting language is
  // kept, not the pointers.
  return languagefromenv(std::getenv("LANGUAGE"), std::getenv("LC_ALL"),
                         std::getenv("LC_MESSAGES"), std::getenv("LANG"));
}

const englishtext* englishtexts(size_t* count) {
  *count = sizeof kTexts / sizeof kTexts[0];
  // The table itself, in static storage: the caller reads it and frees nothing.
  return kTexts;
}

// Returns either fmt, valid as long as the caller's own string, or a literal of the table; the
// caller frees neither.
const char* translated(const char* fmt, va_list args) {
  if (chosen != language::english) return fmt;
  va_list copy;
  // The local copy also makes the address passed on a true va_list*. Where va_list is an array
  // type, the parameter args is really a pointer, and &args would have another type than firstword
  // casts back to.
  va_copy(copy, args);
  const char* form = lookup(fmt, firstword, &copy);
  va_end(copy);
  return form;
}

const char* translated(const char* text) {
  if (chosen != language::english) return text;
  // With no arguments there is no word to fetch, so a text whose forms depend on one comes back
  // unchanged.
  return lookup(text, nullptr, nullptr);
}

}  // namespace platform
