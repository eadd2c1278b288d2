// Shared pieces of the processing suites: pictures of each depth, the bytes of a handle's
// DIB, a status callback that counts and stops, and a fixture that checks for leaks.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <vector>

#include "imgkit.h"
#include "support/dib_fixture.h"
#include "support/test_support.h"

namespace processtest {

// Pseudo-random pixels (fixed seed) over a palette of distinct colours, so that any pixel
// that lands in the wrong place shows.
testsupport::TestDib random_picture(int bits, int width, int height, uint32_t seed = 1);
// A grey 8-bit picture (grey table) from top-line-first values.
testsupport::TestDib grey_picture(int width, int height, const std::vector<uint8_t>& values);

// The handle's whole DIB (header, table, rows).
std::vector<uint8_t> dib_bytes(int handle);
// Pixel values (index or 0xRRGGBB) of the handle's image, top line first.
std::vector<uint32_t> pixel_values(int handle);

struct Crop {
  int32_t x, y, width, height;
  bool operator==(const Crop&) const = default;
};
Crop crop_of(int handle);

// The built-in kernels of filters 1 to 9 as documented, rows k0 k1 k2 (the line below) /
// k3 k4 k5 / k6 k7 k8 (the line above).
extern const std::array<int8_t, 9> kDocumentedKernels[9];

// Counts status calls, remembers the last total and stops (returns -77) at call stop_at.
struct StatusLog {
  static constexpr int kStop = -77;
  int calls = 0;
  int32_t total = -1;
  int stop_at = 0;  // 0: never
};
StatusLog& status_log();
void status_start(int stop_at = 0);  // installs the counting callback, fresh log
void status_stop();                  // removes it

// Every test must leave the block count as it found it and the status callback off.
class ProcessTest : public ::testing::Test {
 protected:
  void SetUp() override { blocks_ = testsupport::live_blocks(); }
  void TearDown() override {
    status_stop();
    EXPECT_EQ(testsupport::live_blocks(), blocks_);
  }
  long blocks_ = 0;
};

}  // namespace processtest
