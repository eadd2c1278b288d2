// Reading back what a colour operation left in a handle, and the fixture that checks every
// case for leaks and restores the status callback.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <ostream>
#include <vector>

#include "imgkit.h"
#include "support/dib_fixture.h"

namespace colourtest {

// A copy of a handle's DIB: header fields, table and rows.
struct HandleImage {
  int32_t width = 0, height = 0, bits = 0;
  uint32_t size_image = 0;
  std::vector<IMG_RGBQUAD> palette;
  std::vector<uint8_t> rows;  // bottom-up, padded
  size_t stride = 0;
  // Index (or 0xRRGGBB at 24 bits) of pixel x in stored row y (0 is the bottom row).
  uint32_t stored(int x, int y) const;
  // The same, with y counted from the top line.
  uint32_t at(int x, int y) const { return stored(x, height - 1 - y); }
  // The colour of a pixel as 0xRRGGBB.
  uint32_t colour_at(int x, int y) const;
};
HandleImage read_handle(int handle);

// Cases start with the status callback off and must leave the block count as they found it.
class ColourTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  // A handle holding a copy of the fixture, freed at the end of the case.
  int adopt(const testsupport::TestDib& dib);

 private:
  long blocks_ = 0;
  std::vector<int> handles_;
};

// A uniform picture of one colour (0xRRGGBB) at 24 bits.
testsupport::TestDib uniform24(int width, int height, uint32_t rgb);

// Pseudo-random colours from a seed, the same on every run.
testsupport::TestDib noise24(int width, int height, uint32_t seed);

// The operations by name, for tables of cases.
struct Operation {
  const char* name;
  std::function<int(int)> run;
  std::vector<int> refused_bits;  // source depths it answers -7 for
  int result_bits;
  int passes = 1;  // status calls per row, each with passes x height as the total
};
inline void PrintTo(const Operation& op, std::ostream* os) { *os << op.name; }

}  // namespace colourtest
