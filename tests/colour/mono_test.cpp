// The 1-bit reductions: which matrix entry a pixel meets, the strict comparison, the two
// luminances, and Stucki diffusion worked by hand.
#include <gtest/gtest.h>

#include <set>
#include <utility>
#include <vector>

#include "colour_fixture.h"

using colourtest::ColourTest;
using colourtest::read_handle;
using colourtest::uniform24;
using testsupport::TestDib;

namespace {

class Mono : public ColourTest {};

using Positions = std::set<std::pair<int, int>>;  // (x, stored row)

Positions white_pixels(int h) {
  auto img = read_handle(h);
  Positions out;
  for (int y = 0; y < img.height; ++y)
    for (int x = 0; x < img.width; ++x)
      if (img.stored(x, y)) out.insert({x, y});
  return out;
}

uint32_t grey(int v) { return testsupport::rgb(v, v, v); }

TEST_F(Mono, OrderedThresholdsIndexedColumnThenRow) {
  struct Case {
    int (*run)(int);
    int level;
    Positions white;
  };
  const Case cases[] = {
      // Below 5 only the two 4s; at 9 the 8 of table row 0, column 4 (pixel x 0, row 4).
      {IMG_bayer_mono, 4, {}},
      {IMG_bayer_mono, 5, {{0, 0}, {4, 4}}},
      {IMG_bayer_mono, 9, {{0, 0}, {4, 4}, {0, 4}}},
      // The halftone's 0 is in table row 6, column 1.
      {IMG_halftone_mono, 0, {}},
      {IMG_halftone_mono, 1, {{6, 1}}},
      {IMG_halftone_mono, 5, {{6, 1}, {2, 5}}},
  };
  for (const Case& c : cases) {
    int h = adopt(uniform24(8, 8, grey(c.level)));
    ASSERT_EQ(c.run(h), 0);
    EXPECT_EQ(white_pixels(h), c.white) << "level " << c.level;
  }
}

TEST_F(Mono, LevelOnAThresholdStaysBlack) {
  for (auto run : {IMG_bayer_mono, IMG_halftone_mono}) {
    // 16 x 8: two cells, each with exactly 32 thresholds below 128 and one equal to it.
    int h = adopt(uniform24(16, 8, grey(128)));
    ASSERT_EQ(run(h), 0);
    EXPECT_EQ(white_pixels(h).size(), 64u);
    auto img = read_handle(h);
    EXPECT_EQ(img.bits, 1);
    EXPECT_EQ(img.size_image, 4u * 8);
    EXPECT_EQ(img.colour_at(0, 0) == 0 || img.colour_at(0, 0) == 0xFFFFFF, true);
    EXPECT_EQ(img.palette[0].rgbRed, 0);
    EXPECT_EQ(img.palette[1].rgbRed, 255);
  }
}

TEST_F(Mono, OneBitLuminanceIsNotTheGreyLevel) {
  // Grey 77 through an 8-bit table: (30 R + 59 G + 11 B) / 100 = 77 passes the threshold 76,
  // while the grey conversion's (38 R + 75 G + 14 B) >> 7 = 76 would not.
  TestDib d(8, 8, 8);
  d.set_palette(1, 77, 77, 77);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) d.set(x, y, 1);
  int h = adopt(d);
  ASSERT_EQ(IMG_bayer_mono(h), 0);
  EXPECT_EQ(white_pixels(h).size(), 20u);  // 4 twice, 8 ... 76
}

TEST_F(Mono, StuckiWorkedByHand) {
  // Level 100 on 3 x 2: row 0 left to right gives black, black (119), white (131); row 1,
  // right to left with the carried errors 92, 120 + 17, 125 + 8 - 22, gives 0, 1, 0.
  int h = adopt(uniform24(3, 2, grey(100)));
  ASSERT_EQ(IMG_diffusion_mono(h), 0);
  auto img = read_handle(h);
  EXPECT_EQ(img.rows[0], 0x20);
  EXPECT_EQ(img.rows[4], 0x40);
}

TEST_F(Mono, StuckiMatchesThePlainRule) {
  // The rule straight from its statement: whole rows of accumulators updated in place. Widths
  // around the four- and eight-pixel steps of the row loops, and one pixel alone.
  for (const int w : {1, 5, 8, 9, 23, 70}) {
    const int h = 9;
    TestDib d = colourtest::noise24(w, h, static_cast<uint32_t>(5 + w));
    std::vector<std::vector<int>> acc(h + 2, std::vector<int>(w + 4, 0));
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        uint32_t c = d.colour(x, h - 1 - y);
        acc[y][x + 2] =
            (30 * static_cast<int>(c >> 16) + 59 * static_cast<int>((c >> 8) & 255) + 11 * static_cast<int>(c & 255)) /
            100;
      }
    std::vector<std::vector<int>> white(h, std::vector<int>(w, 0));
    const int row1[5] = {2, 4, 8, 4, 2}, row2[5] = {1, 2, 4, 2, 1};
    for (int y = 0; y < h; ++y) {
      int dir = (y & 1) ? -1 : 1;
      for (int n = 0; n < w; ++n) {
        int x = dir > 0 ? n : w - 1 - n;
        int v = acc[y][x + 2];
        if (v > 127) white[y][x] = 1, v -= 255;
        acc[y][x + 2 + dir] += 8 * v / 42;
        acc[y][x + 2 + 2 * dir] += 4 * v / 42;
        for (int k = -2; k <= 2; ++k) {
          acc[y + 1][x + 2 + k * dir] += row1[k + 2] * v / 42;
          acc[y + 2][x + 2 + k * dir] += row2[k + 2] * v / 42;
        }
      }
    }
    int hd = adopt(d);
    ASSERT_EQ(IMG_diffusion_mono(hd), 0);
    auto img = read_handle(hd);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        ASSERT_EQ(static_cast<int>(img.stored(x, y)), white[y][x]) << "width " << w << ": " << x << "," << y;
  }
}

TEST_F(Mono, StuckiExtremesOnShortAndTallPictures) {
  for (int height : {1, 2, 3, 9}) {
    for (int level : {0, 255}) {
      int h = adopt(uniform24(11, height, grey(level)));
      ASSERT_EQ(IMG_diffusion_mono(h), 0);
      EXPECT_EQ(white_pixels(h).size(), level ? 11u * height : 0u) << height << " rows, level " << level;
    }
  }
}

TEST_F(Mono, StuckiMeanLevelFollowsTheInput) {
  TestDib d(64, 64, 8);
  for (int i = 0; i < 256; ++i) d.set_palette(i, i, i, i);
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 64; ++x) d.set(x, y, static_cast<uint32_t>(x * 4));
  int h = adopt(d);
  ASSERT_EQ(IMG_diffusion_mono(h), 0);
  auto img = read_handle(h);
  // Each 8-column strip of the ramp has as much white as its mean level asks, within a few.
  for (int strip = 0; strip < 8; ++strip) {
    int white = 0;
    for (int y = 0; y < 64; ++y)
      for (int x = strip * 8; x < strip * 8 + 8; ++x) white += img.stored(x, y);
    double expected = 512.0 * (strip * 32 + 14) / 255.0;
    EXPECT_NEAR(white, expected, 512 * 0.05) << "strip " << strip;
  }
}

}  // namespace
