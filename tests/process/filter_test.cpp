// The negative, sharpening and smoothing, and the 3 x 3 kernels: exact values worked by hand
// from the filters' rules, errors by depth, status reports and stops.
#include <gtest/gtest.h>

#include <array>
#include <climits>
#include <vector>

#include "process_fixtures.h"

using processtest::dib_bytes;
using processtest::grey_picture;
using processtest::pixel_values;
using processtest::random_picture;
using processtest::status_log;
using processtest::status_start;
using testsupport::TestDib;

namespace {

class Filter : public processtest::ProcessTest {};

using Values = std::vector<uint32_t>;

TestDib grey4_picture(int width, int height, const std::vector<uint8_t>& values) {
  TestDib d(width, height, 4);
  for (int i = 0; i < 16; ++i) d.set_palette(i, static_cast<uint8_t>(17 * i), static_cast<uint8_t>(17 * i), static_cast<uint8_t>(17 * i));
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) d.set(x, y, values[static_cast<size_t>(y) * width + x]);
  return d;
}

Values filtered(const TestDib& d, int (*filter)(int, int32_t), int32_t amount) {
  int h = d.make_handle();
  EXPECT_EQ(filter(h, amount), 0);
  Values v = pixel_values(h);
  IMG_delete_bitmap(h);
  return v;
}

// ---- negative ---------------------------------------------------------------------------------

TEST_F(Filter, InvertComplementsEveryByteAndTwiceRestores) {
  for (int bits : {1, 4, 8, 24}) {
    SCOPED_TRACE(bits);
    int h = random_picture(bits, 13, 5).make_handle();
    std::vector<uint8_t> before = dib_bytes(h);
    ASSERT_EQ(IMG_invert_bitmap(h), 0);
    std::vector<uint8_t> once = dib_bytes(h);
    size_t rows_at = 40 + (bits == 24 ? 0 : 4u << bits);
    // The colour table stays; pixel and fill bytes are complemented.
    EXPECT_TRUE(std::equal(before.begin(), before.begin() + static_cast<long>(rows_at), once.begin()));
    for (size_t i = rows_at; i < before.size(); ++i) ASSERT_EQ(once[i], static_cast<uint8_t>(~before[i])) << i;
    ASSERT_EQ(IMG_invert_bitmap(h), 0);
    EXPECT_EQ(dib_bytes(h), before);
    IMG_delete_bitmap(h);
  }
}

TEST_F(Filter, InvertStoppedLeavesTheRowsDone) {
  int h = grey_picture(3, 4, std::vector<uint8_t>(12, 10)).make_handle();
  status_start(3);
  EXPECT_EQ(IMG_invert_bitmap(h), processtest::StatusLog::kStop);
  EXPECT_EQ(status_log().total, 4);
  // DIB rows 0 and 1 are the bottom two lines.
  EXPECT_EQ(pixel_values(h), (Values{10, 10, 10, 10, 10, 10, 245, 245, 245, 245, 245, 245}));
  IMG_delete_bitmap(h);
}

// ---- sharpen and smooth -------------------------------------------------------------------------

// Top line first. The bottom line never changes; pixel 0 and the fill byte column stay.
const std::vector<uint8_t> kSpot = {0, 0, 0, 0,  //
                                    0, 100, 0, 0,  //
                                    0, 0, 0, 0};

TEST_F(Filter, SmoothingIsRecursiveInPlace) {
  // Amount 0: weights 17 : 1, divisor 25. The spot: 1700 / 25 = 68; its right neighbour sees
  // the smoothed 68 on its left (68 / 25 = 2), where a convolution would give 100 / 25 = 4. The
  // line above sees the smoothed line below it: (68 + 2) / 25 and (2 + 68 + 2) / 25.
  EXPECT_EQ(filtered(grey_picture(4, 3, kSpot), IMG_sharpen_bitmap, 0), (Values{0, 2, 2, 0,  //
                                                                                 0, 68, 2, 0,  //
                                                                                 0, 0, 0, 0}));
}

TEST_F(Filter, SharpeningSmoothsWithABoxThenMasks) {
  // Amount 128: centre weight 1, divisor 9; then 2 x original - smoothed, clamped: the spot
  // becomes 200 - 11, its neighbours 0 - 1 -> 0.
  EXPECT_EQ(filtered(grey_picture(4, 3, kSpot), IMG_sharpen_bitmap, 128), (Values{0, 0, 0, 0,  //
                                                                                   0, 189, 0, 0,  //
                                                                                   0, 0, 0, 0}));
}

TEST_F(Filter, FourBitGreyIsFilteredNibbleByNibble) {
  // Weights 9 : 1, divisor 17: (9 x 15 + 8 x 3) / 17 = 9 (8-bit weights would give 12), the
  // pixel to its right (27 + 9 + 21) / 17 = 3.
  TestDib d = grey4_picture(4, 3, {3, 3, 3, 3,  //
                                   3, 15, 3, 3,  //
                                   3, 3, 3, 3});
  EXPECT_EQ(filtered(d, IMG_sharpen_bitmap, 0), (Values{3, 3, 3, 3,  //
                                                        3, 9, 3, 3,  //
                                                        3, 3, 3, 3}));
}

TEST_F(Filter, AmountsAreRoundedDownToSixteensAndLimited) {
  TestDib d = random_picture(8, 9, 7);
  for (int i = 0; i < 256; ++i) d.set_palette(i, static_cast<uint8_t>(i), static_cast<uint8_t>(i), static_cast<uint8_t>(i));
  TestDib d4 = grey4_picture(9, 7, std::vector<uint8_t>(63, 5));
  d4.set(4, 3, 15), d4.set(5, 3, 0);
  struct Case {
    int32_t amount, same_as;
  } cases[] = {{1, 0}, {15, 0}, {-1, -16}, {47, 32}, {1000, 128}, {INT_MAX, 128}, {-272, -128}, {INT_MIN, -128}};
  for (const TestDib* picture : {&d, &d4}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << picture->bits() << " bits, amount " << c.amount);
      EXPECT_EQ(filtered(*picture, IMG_sharpen_bitmap, c.amount), filtered(*picture, IMG_sharpen_bitmap, c.same_as));
    }
  }
  EXPECT_NE(filtered(d, IMG_sharpen_bitmap, -16), filtered(d, IMG_sharpen_bitmap, 0));
}

TEST_F(Filter, UniformImagesStayUniformAtEveryWidth) {
  // Rows of 9 end in fill bytes, which must not pull at the last pixel; 24-bit rows of 3000
  // pixels and more are wider than a 32 KB chunk of three rows.
  for (int width : {9, 3000, 12000}) {
    for (int32_t amount : {0, -64, 128}) {
      SCOPED_TRACE(testing::Message() << width << " wide, amount " << amount);
      TestDib grey = grey_picture(width, 4, std::vector<uint8_t>(static_cast<size_t>(width) * 4, 77));
      EXPECT_EQ(filtered(grey, IMG_sharpen_bitmap, amount), Values(static_cast<size_t>(width) * 4, 77));
      TestDib colour(width, 4, 24);
      for (int y = 0; y < 4; ++y)
        for (int x = 0; x < width; ++x) colour.set(x, y, 0x405060);
      EXPECT_EQ(filtered(colour, IMG_sharpen_bitmap, amount), Values(static_cast<size_t>(width) * 4, 0x405060));
    }
  }
}

TEST_F(Filter, SmoothingGivesTheSameValuesWhateverTheChunks) {
  // 20000-byte rows go one to a chunk; nine-byte rows all in one. Smoothing alone does not
  // depend on where chunks end.
  const int wide = 20000;
  std::vector<uint8_t> values(static_cast<size_t>(wide) * 3, 0);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 4; ++x) values[static_cast<size_t>(y) * wide + x] = kSpot[static_cast<size_t>(y) * 4 + x];
  Values out = filtered(grey_picture(wide, 3, values), IMG_sharpen_bitmap, -32);
  Values narrow = filtered(grey_picture(4, 3, kSpot), IMG_sharpen_bitmap, -32);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 3; ++x) EXPECT_EQ(out[static_cast<size_t>(y) * wide + x], narrow[static_cast<size_t>(y) * 4 + x]);
}

TEST_F(Filter, SharpenRefusesMonoAndColourTables) {
  TestDib colour4 = random_picture(4, 5, 5);
  for (const TestDib& d : {random_picture(1, 5, 5), colour4, random_picture(8, 5, 5)}) {
    int h = d.make_handle();
    std::vector<uint8_t> before = dib_bytes(h);
    EXPECT_EQ(IMG_sharpen_bitmap(h, 64), IMG_ERR_FORMAT) << d.bits();
    EXPECT_EQ(dib_bytes(h), before);
    IMG_delete_bitmap(h);
  }
  EXPECT_EQ(IMG_sharpen_bitmap(-1, 0), IMG_ERR_HANDLE);
}

TEST_F(Filter, FiltersReportEachStoredRowAndStopAfterTheRowsStored) {
  struct Case {
    const char* name;
    int (*apply)(int);
  } cases[] = {
      {"sharpen", [](int h) { return IMG_sharpen_bitmap(h, 64); }},
      {"convolution", [](int h) { return IMG_process_bitmap(h, 2, nullptr); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestDib d = random_picture(24, 6, 9);
    int h = d.make_handle();
    status_start();
    ASSERT_EQ(c.apply(h), 0);
    EXPECT_EQ(status_log().calls, 9);
    EXPECT_EQ(status_log().total, 9);
    Values whole = pixel_values(h);
    IMG_delete_bitmap(h);

    h = d.make_handle();
    status_start(5);
    EXPECT_EQ(c.apply(h), processtest::StatusLog::kStop);
    Values part = pixel_values(h);
    // DIB rows 0 to 3 (the bottom four lines) as filtered, the rest as they were.
    for (int y = 0; y < 9; ++y)
      for (int x = 0; x < 6; ++x) ASSERT_EQ(part[y * 6 + x], y >= 5 ? whole[y * 6 + x] : d.get(x, y)) << x << "," << y;
    IMG_delete_bitmap(h);
  }
}

}  // namespace
