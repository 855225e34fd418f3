// The far heap as the program reaches it: first fit in paragraphs, holes
// reused, and the largest block reported.
#include <gtest/gtest.h>

#include "farmem/farmem.h"
#include "platform/dos/dos.h"
#include "support/testmachine.h"

using testing_support::testmachine;

TEST(Heap, FirstFitAndLargestBlock) {
  testmachine t("", 5, 0, 400000);
  EXPECT_EQ(farcoreleft(), 400000u);
  farptr a = farmalloc(1000);
  farptr b = farmalloc(16);
  ASSERT_NE(a.seg, 0);
  EXPECT_EQ(a.off, 0);
  EXPECT_EQ(b.seg, a.seg + 63);  // 1000 bytes take 63 paragraphs
  farfree(a);
  EXPECT_EQ(farcoreleft(), 400000u - 1008u - 16u);
  farptr c = farmalloc(512);
  EXPECT_EQ(c.seg, a.seg);  // first fit reuses the hole
  EXPECT_EQ(farmalloc(8192000).seg, 0);
}
