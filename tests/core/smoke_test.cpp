/*
 * Checks that the library reports version 5.0 and WEP returns 1.
 */
#include <gtest/gtest.h>

#include "imgkit.h"

TEST(Version, ReportsFiveZero) {
  int32_t major = 0, minor = 0;
  EXPECT_EQ(IMG_kor_version(&major, &minor), 0);
  EXPECT_EQ(major, 5);
  EXPECT_EQ(minor, 0);
  EXPECT_EQ(WEP(1234), 1);
}
