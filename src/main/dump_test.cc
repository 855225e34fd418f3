// The listings of option I: the parameters, the closing refusal line and
// the buffers.
#include "main/dump.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "farmem/farmem.h"
#include "main/globals.h"
#include "support/testmachine.h"

using testing_support::blankvolume;
using testing_support::geom;
using testing_support::paramof;
using testing_support::testmachine;

TEST(Dump, TwoFloppiesByteForByte) {
  testmachine t;
  t.map(0, blankvolume(geom(512, 1, 1, 2, 224, 9, 2880, 0xF0)));
  t.map(1, blankvolume(geom(512, 1, 1, 2, 224, 9, 2880, 0xF0)));
  diskparam src{}, dst{};
  ASSERT_EQ(getdiskparam(0, &src), 0);
  ASSERT_EQ(getdiskparam(1, &dst), 0);
  iflag = 1;
  dumpparams(&src, &dst);
  EXPECT_EQ(t.con.stdout_text(),
            "DOSVer = 5.00\n"
            "FATBit =   12/   12\n"
            "Secsize=0200H/0200H\n"
            "Clusec =    1/    1\n"
            "Ressec =    1/    1\n"
            "FATNum =    2/    2\n"
            "FATSec =    9/    9\n"
            "DirSec =   14/   14\n"
            "DirNum =  224/  224\n"
            "MaxClu = 2848/ 2848\n"
            "SecOff =   31/   31\n"
            "FATID  =  F0H/  F0H\n");
}

// Unsigned fields print unsigned, SecOff with its sign, short hexadecimal
// with its leading zero; larger values widen their line.
TEST(Dump, WidthsAndSigns) {
  testmachine t("", 3, 30);
  const diskparam src = {16, 0x8000, 256, 65535, 255, 40000, 300, 65535, 0x8000, -20, 0x0F};
  const diskparam dst = {12, 128, 1, 0, 1, 1, 1, 16, 100, 123456, 0xF8};
  iflag = 1;
  dumpparams(&src, &dst);
  EXPECT_EQ(t.con.stdout_text(),
            "DOSVer = 3.30\n"
            "FATBit =   16/   12\n"
            "Secsize=8000H/0080H\n"
            "Clusec =  256/    1\n"
            "Ressec =65535/    0\n"
            "FATNum =  255/    1\n"
            "FATSec =40000/    1\n"
            "DirSec =  300/    1\n"
            "DirNum =65535/   16\n"
            "MaxClu =32768/  100\n"
            "SecOff =  -20/123456\n"
            "FATID  =  0FH/  F8H\n");
}

TEST(Dump, NothingWithoutOptionI) {
  testmachine t;
  const diskparam p = {12, 512, 1, 1, 2, 9, 14, 224, 2848, 31, 0xF0};
  dumpparams(&p, &p);
  dumprefusal(3);
  EXPECT_EQ(t.con.transcript(), "");
}

TEST(Dump, RefusalLine) {
  testmachine t;
  iflag = 1;
  dumprefusal(0);
  EXPECT_EQ(t.con.stdout_text(), "");
  dumprefusal(3);
  EXPECT_EQ(t.con.stdout_text(), "CanCopy=NG\n");
}

// The buffers of a 1.44 MB pair byte for byte: each address in its 32-bit
// form (the segment high, the offset low), each size this pass needs beside
// the size allocated.
TEST(Dump, BuffersOfAFloppyPair) {
  testmachine t;
  const diskparam p = paramof(geom(512, 1, 1, 2, 224, 9, 2880, 0xF0));
  bufplan plan{};
  ASSERT_EQ(planbuffers(&p, &p, &plan), 0);
  auto hex8 = [](farptr v) {
    char buf[12];
    std::snprintf(buf, sizeof buf, "%08X", unsigned(farlong(v)));
    return std::string(buf);
  };
  const std::string want = "Index buf =" + hex8(indexbuf) + "\n" +  //
                           "FAT buf   =" + hex8(fatbuf) + "\n" +    //
                           "      size=00001C00(00001C00)\n" +      //
                           "Verify buf=" + hex8(verifybuf) + "\n" + //
                           "      size=00000200(00000200)\n" +      //
                           "Data buf  =" + hex8(databuf) + "\n" +   //
                           "      size=0001F400\n";
  dumpbuffers(&plan);
  EXPECT_EQ(t.con.stdout_text(), want);
  // The heap starts at 1000:0000 and hands out the index buffer first.
  EXPECT_EQ(want.substr(0, 20), "Index buf =10000000\n");
}

// The largest FAT16 volumes that option L lets through keep every field
// within its five columns: the 2 GB pair of mkfs.fat with 32 KB clusters.
TEST(Dump, LargeVolumesFitTheColumns) {
  testmachine t;
  const diskparam src = {16, 512, 64, 64, 2, 256, 64, 1024, 63990, 512, 0xF8};
  const diskparam dst = {16, 512, 64, 64, 2, 256, 64, 1024, 65494, 512, 0xF8};
  iflag = 1;
  lflag = 1;
  dumpparams(&src, &dst);
  EXPECT_EQ(t.con.stdout_text(),
            "DOSVer = 5.00\n"
            "FATBit =   16/   16\n"
            "Secsize=0200H/0200H\n"
            "Clusec =   64/   64\n"
            "Ressec =   64/   64\n"
            "FATNum =    2/    2\n"
            "FATSec =  256/  256\n"
            "DirSec =   64/   64\n"
            "DirNum = 1024/ 1024\n"
            "MaxClu =63990/65494\n"
            "SecOff =  512/  512\n"
            "FATID  =  F8H/  F8H\n");
}
