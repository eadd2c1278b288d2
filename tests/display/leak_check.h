// A fixture for display tests: every test must leave the global blocks and the graphics
// objects of each kind as it found them.
#pragma once

#include <gtest/gtest.h>

#include "imgkit_platform.h"
#include "platform/testing/gdi_instruments.h"
#include "support/test_support.h"

class DeviceLeakCheck : public ::testing::Test {
 protected:
  void SetUp() override {
    blocks_ = testsupport::live_blocks();
    for (int k = PLAT_OBJ_DC; k <= PLAT_OBJ_WINDOW; ++k) objects_[k] = plat_gdi_live_objects(k);
  }
  void TearDown() override {
    EXPECT_EQ(testsupport::live_blocks(), blocks_);
    for (int k = PLAT_OBJ_DC; k <= PLAT_OBJ_WINDOW; ++k) EXPECT_EQ(plat_gdi_live_objects(k), objects_[k]) << "kind " << k;
  }

 private:
  long blocks_ = 0;
  long objects_[PLAT_OBJ_WINDOW + 1] = {};
};
