// Grey conversion: the level formula on every source depth, the new table, and what stays.
#include <gtest/gtest.h>

#include "colour_fixture.h"

using colourtest::ColourTest;
using colourtest::read_handle;
using testsupport::TestDib;

namespace {

// Converts small pictures to 8-bit grey and compares the pixels with levels worked out by hand.
// Pictures with a table must be looked up before the formula applies, so the 8-bit and 4-bit cases
// use tables in which an index differs from its level. The 24-bit case also checks the new table,
// the row padding and the crop rectangle.
class Grey : public ColourTest {};

TEST_F(Grey, LevelsOfA24BitPicture) {
  TestDib d(3, 2, 24);
  const uint32_t colours[2][3] = {{0xFF0000, 0x00FF00, 0x0000FF}, {0xFFFFFF, 0x808080, 0x0A141E}};
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 3; ++x) d.set(x, y, colours[y][x]);
  int h = adopt(d);
  // Set before the conversion, to show below that it survives the change of depth.
  IMG_set_croprect(h, 1, 0, 2, 1);
  ASSERT_EQ(IMG_color_gray(h), 0);
  auto img = read_handle(h);
  ASSERT_EQ(img.bits, 8);
  EXPECT_EQ(img.size_image, 4u * 2);
  // (38 R + 75 G + 14 B) >> 7: white is 253, not 255.
  const uint32_t expect[2][3] = {{75, 149, 27}, {253, 127, 17}};
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 3; ++x) EXPECT_EQ(img.at(x, y), expect[y][x]) << x << "," << y;
  for (int i = 0; i < 256; ++i) {
    EXPECT_EQ(img.palette[i].rgbRed, i);
    EXPECT_EQ(img.palette[i].rgbGreen, i);
    EXPECT_EQ(img.palette[i].rgbBlue, i);
  }
  int32_t x, y, w, hh;
  IMG_get_croprect(h, &x, &y, &w, &hh);
  EXPECT_EQ(x, 1);
  EXPECT_EQ(w, 2);
  EXPECT_EQ(hh, 1);
}

TEST_F(Grey, ReversedGreyTableBecomesAscendingRampWithInvertedIndices) {
  TestDib d(3, 1, 8);
  // Index i holds level 255 - i, so index 100 means 155 and becomes (127 * 155) >> 7 = 153.
  for (int i = 0; i < 256; ++i) d.set_palette(i, 255 - i, 255 - i, 255 - i);
  d.set(0, 0, 0);
  d.set(1, 0, 100);
  d.set(2, 0, 255);
  int h = adopt(d);
  ASSERT_EQ(IMG_color_gray(h), 0);
  auto img = read_handle(h);
  EXPECT_EQ(img.at(0, 0), 253u);
  EXPECT_EQ(img.at(1, 0), 153u);
  EXPECT_EQ(img.at(2, 0), 0u);
}

TEST_F(Grey, FourBitPixelsThroughTheirTable) {
  TestDib d(3, 1, 4);  // odd width: the last byte's low nibble is padding
  d.set_palette(1, 255, 0, 0);
  d.set_palette(2, 0, 0, 255);
  d.set(0, 0, 1);
  d.set(1, 0, 2);
  d.set(2, 0, 0);
  int h = adopt(d);
  ASSERT_EQ(IMG_color_gray(h), 0);
  auto img = read_handle(h);
  // The first two pixels share a source byte: its nibbles must be split and looked up as red, 75,
  // and blue, 27.
  EXPECT_EQ(img.at(0, 0), 75u);
  EXPECT_EQ(img.at(1, 0), 27u);
  EXPECT_EQ(img.at(2, 0), 0u);
}

}  // namespace
