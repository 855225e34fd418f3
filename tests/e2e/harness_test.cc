/*
 * Checks that run feeds standard input, separates both outputs and returns a non-zero status.
 */
#include <gtest/gtest.h>

#include "e2e/harness.h"

TEST(Harness, RunsWithInputAndStatus) {
  e2e::result r = e2e::run({"sh", "-c", "cat; echo err >&2; exit 3"}, "hello");
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.out, "hello");
  EXPECT_EQ(r.err, "err\n");
}
