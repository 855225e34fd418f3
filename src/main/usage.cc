// The usage text: how to call the program and the conditions a pair of
// volumes must meet. The options B and I are not shown.
#include "getvar/getvar.h"
#include "platform/dos/dos.h"

namespace {

// Each entry is one line; an empty entry is an empty line.
const char* const kUsage[] = {
    "usage: volclone S: D: [/F] [/P] [/N]",
    "       ドライブ S: のディスクをドライブ D: のディスクにコピーします",
    "",
    "       volclone S: D: /V [/F] [/P]",
    "       ドライブ S: のディスクとドライブ D: のディスクを照合します",
    "",
    "        /F 全クラスタのコピー・照合を行います",
    "        /P 確認要求を行いません",
    "        /N コピー時に照合を行いません",
    "",
    "       コピー・照合は以下の条件を満たす場合のみ行えます",
    "       （ドライブ S:…コピー・照合元、ドライブ D:…コピー・照合先）",
    "       ・ドライブ S: とドライブ D: が異なる",
    "       ・クラスタサイズが同一",
    "       ・ＦＡＴのビット数が同一",
    "       ・ドライブ D: のディスクの方がクラスタ数が多いか同じ",
    "       ・ドライブ D: のディスクの方がルートディレクトリエントリ数が多いか同じ",
    "       ・クラスタサイズが６４Ｋバイト未満",
    "       ・セクタアドレスが１６ビット（セクタ数が６５５３６以下）",
};

}  // namespace

void usage() {
  for (const char* line : kUsage) {
    if (line[0] == 0)
      conputc('\n');
    else
      conputs(line);
  }
}
