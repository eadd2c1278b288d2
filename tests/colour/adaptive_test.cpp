// Adaptive palettes: the popularity histogram with its ties and wrapping counters, and the
// octree's colour counts, caller palettes, 4-bit cap, serpentine diffusion and large leaves.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <vector>

#include "colour/octree.h"
#include "colour_fixture.h"

using colourtest::ColourTest;
using colourtest::read_handle;
using colourtest::noise24;
using colourtest::uniform24;
using testsupport::rgb;
using testsupport::TestDib;

namespace {

class Adaptive : public ColourTest {};

uint32_t entry(const colourtest::HandleImage& img, int i) {
  return rgb(img.palette[i].rgbRed, img.palette[i].rgbGreen, img.palette[i].rgbBlue);
}


TEST_F(Adaptive, PopularityOfPureWhite) {
  int h = adopt(uniform24(5, 4, 0xFFFFFF));
  ASSERT_EQ(IMG_popularity_color(h), 0);
  auto img = read_handle(h);
  ASSERT_EQ(img.bits, 8);
  EXPECT_EQ(entry(img, 0), 0u);
  for (int i = 1; i < 256; ++i) EXPECT_EQ(entry(img, i), 0xF0F0F0u) << i;
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 5; ++x) EXPECT_EQ(img.at(x, y), 1u);
}

TEST_F(Adaptive, PopularityOrdersByCountThenHighestBin) {
  TestDib d(7, 1, 24);
  const uint32_t pixels[7] = {0xFF0000, 0x112233, 0xFF0000, 0x0000FF, 0x112233, 0xFF0000, 0x0000FF};
  for (int x = 0; x < 7; ++x) d.set(x, 0, pixels[x]);
  int h = adopt(d);
  ASSERT_EQ(IMG_popularity_color(h), 0);
  auto img = read_handle(h);
  // Red three times, then bins 0x123 and 0x00F twice each: the higher bin first.
  EXPECT_EQ(entry(img, 1), 0xF00000u);
  EXPECT_EQ(entry(img, 2), 0x102030u);
  EXPECT_EQ(entry(img, 3), 0x0000F0u);
  EXPECT_EQ(entry(img, 4), 0xF0F0F0u);
  const uint32_t expect[7] = {1, 2, 1, 3, 2, 1, 3};
  for (int x = 0; x < 7; ++x) EXPECT_EQ(img.at(x, 0), expect[x]);
}

TEST_F(Adaptive, PopularityCountersWrapAt65536) {
  // 65536 red pixels count as none: every entry after black is bin 4095, and red lies
  // nearer black (distance 30 squared) than light grey.
  int h = adopt(uniform24(256, 256, 0xFF0000));
  ASSERT_EQ(IMG_popularity_color(h), 0);
  auto img = read_handle(h);
  EXPECT_EQ(entry(img, 1), 0xF0F0F0u);
  EXPECT_EQ(img.at(17, 99), 0u);
}

TEST_F(Adaptive, PopularityRefusesPaletteImages) {
  for (int bits : {1, 4, 8}) {
    int h = adopt(TestDib(4, 4, bits));
    EXPECT_EQ(IMG_popularity_color(h), IMG_ERR_FORMAT) << bits;
  }
}

TEST_F(Adaptive, OctreeFewColoursReproducedExactly) {
  const uint32_t colours[5] = {0x000000, 0xFFFFFF, 0x123456, 0x80FF01, 0xFE0102};
  for (int source_bits : {24, 8}) {
    TestDib d(7, 5, source_bits);
    if (source_bits == 8)
      for (int i = 0; i < 5; ++i) d.set_palette(i, colours[i] >> 16, (colours[i] >> 8) & 255, colours[i] & 255);
    for (int y = 0; y < 5; ++y)
      for (int x = 0; x < 7; ++x) {
        int k = (x * 3 + y) % 5;
        d.set(x, y, source_bits == 24 ? colours[k] : static_cast<uint32_t>(k));
      }
    for (int result_bits : {8, 4}) {
      int h = adopt(d);
      ASSERT_EQ(IMG_octree_color(h, result_bits, nullptr, 16), 5);
      auto img = read_handle(h);
      ASSERT_EQ(img.bits, result_bits);
      for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 7; ++x) EXPECT_EQ(img.colour_at(x, y), d.colour(x, y)) << x << "," << y;
    }
  }
}

TEST_F(Adaptive, OctreeTellsColoursApartByTheirLowestBits) {
  // A colour's path runs through all eight bits of each channel (the root's children by the
  // top bit, the last children by the lowest), so colours one level apart stay apart.
  const uint32_t colours[6] = {0x000000, 0x010101, 0x808080, 0x818080, 0xFEFFFF, 0xFFFFFF};
  TestDib d(6, 4, 24);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 6; ++x) d.set(x, y, colours[(x + y) % 6]);
  int h = adopt(d);
  ASSERT_EQ(IMG_octree_color(h, 8, nullptr, 16), 6);
  auto img = read_handle(h);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 6; ++x) EXPECT_EQ(img.colour_at(x, y), d.colour(x, y)) << x << "," << y;
}

TEST_F(Adaptive, OctreeColourCountLimits) {
  TestDib d = noise24(64, 64, 7);
  struct Case {
    int bits, asked, most;
  };
  const Case cases[] = {{8, 3, 8}, {8, 1000, 256}, {8, 256, 256}, {4, 256, 16}, {4, 16, 16}};
  for (const Case& c : cases) {
    int h = adopt(d);
    int made = IMG_octree_color(h, c.bits, nullptr, c.asked);
    EXPECT_GT(made, c.most / 2) << c.asked;
    EXPECT_LE(made, c.most) << c.asked;
    auto img = read_handle(h);
    for (int y = 0; y < 64; ++y)
      for (int x = 0; x < 64; ++x) ASSERT_LT(img.at(x, y), static_cast<uint32_t>(made));
  }
}

// Light across and down the picture with a little grain, at 24 bits or through a 256-entry
// table: runs of colours that reach the same leaf, and enough colours to make the tree reduce.
TestDib soft_picture(int width, int height, int bits, uint32_t seed) {
  TestDib d(width, height, bits);
  auto grain = [&seed] {
    seed = seed * 1103515245u + 12345u;
    return static_cast<int>((seed >> 16) % 9) - 4;
  };
  auto level = [](int v) { return static_cast<uint32_t>(std::clamp(v, 0, 255)); };
  if (bits == 8)
    for (int i = 0; i < 256; ++i) d.set_palette(i, static_cast<uint8_t>(i), static_cast<uint8_t>(255 - i), static_cast<uint8_t>((i * 7) & 255));
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const int r = 255 * x / width + grain(), g = 255 * y / height + grain(), b = 128 + (x - y) / 2 + grain();
      d.set(x, y, bits == 8 ? level((r + g) / 2) : level(r) << 16 | level(g) << 8 | level(b));
    }
  return d;
}

TEST_F(Adaptive, OctreeMatchesThePlainRule) {
  // The rule straight from its statement: every pixel counted in on its own, bottom row
  // first; then whole rows of accumulators updated in place, serpentine, each pixel clamped
  // and looked up in the tree. Widths around the steps of the row loops.
  struct Case {
    int width, source_bits, result_bits, colours;
  };
  const Case cases[] = {{1, 24, 8, 256}, {7, 24, 8, 256}, {37, 24, 8, 256}, {64, 24, 8, 64},
                        {37, 8, 8, 256},  {37, 24, 4, 16}, {20, 8, 4, 16}};
  for (const Case& c : cases) {
    const int w = c.width, h = 23;
    TestDib d = soft_picture(w, h, c.source_bits, static_cast<uint32_t>(w + c.result_bits));
    imgkit::Octree tree(c.colours);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const uint32_t v = d.colour(x, h - 1 - y);
        ASSERT_EQ(tree.insert(static_cast<int>(v >> 16), static_cast<int>((v >> 8) & 255), static_cast<int>(v & 255)), 0);
      }
    IMG_RGBQUAD table[256] = {};
    const int made = tree.make_palette(table);
    std::vector<std::vector<int>> acc(h + 1, std::vector<int>(3 * (w + 2), 0));  // blue, green, red
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const uint32_t v = d.colour(x, h - 1 - y);
        acc[y][3 * (x + 1)] = static_cast<int>(v & 255);
        acc[y][3 * (x + 1) + 1] = static_cast<int>((v >> 8) & 255);
        acc[y][3 * (x + 1) + 2] = static_cast<int>(v >> 16);
      }
    std::vector<std::vector<int>> index(h, std::vector<int>(w, 0));
    for (int y = 0; y < h; ++y) {
      const int dir = (y & 1) ? -1 : 1;
      for (int n = 0; n < w; ++n) {
        const int x = dir > 0 ? n : w - 1 - n;
        int* a = &acc[y][3 * (x + 1)];
        int* below = &acc[y + 1][3 * (x + 1)];
        const int b = std::clamp(a[0], 0, 255), g = std::clamp(a[1], 0, 255), r = std::clamp(a[2], 0, 255);
        const int i = tree.index_of(r, g, b);
        index[y][x] = i;
        const int errors[3] = {b - table[i].rgbBlue, g - table[i].rgbGreen, r - table[i].rgbRed};
        for (int k = 0; k < 3; ++k) {
          a[3 * dir + k] += 7 * errors[k] / 16;
          below[-3 * dir + k] += 3 * errors[k] / 16;
          below[k] += 5 * errors[k] / 16;
          below[3 * dir + k] += errors[k] / 16;
        }
      }
    }
    int hd = adopt(d);
    ASSERT_EQ(IMG_octree_color(hd, c.result_bits, nullptr, c.colours), made) << "width " << w;
    auto img = read_handle(hd);
    for (int i = 0; i < made; ++i) ASSERT_EQ(entry(img, i), rgb(table[i].rgbRed, table[i].rgbGreen, table[i].rgbBlue)) << i;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        ASSERT_EQ(static_cast<int>(img.stored(x, y)), index[y][x])
            << "width " << w << ", " << c.source_bits << " to " << c.result_bits << " bits: " << x << "," << y;
  }
}

TEST_F(Adaptive, OctreeWithACallerPalette) {
  std::vector<IMG_RGBQUAD> pal(16);
  std::set<uint32_t> wanted;
  for (int i = 0; i < 16; ++i) {
    pal[i] = IMG_RGBQUAD{static_cast<uint8_t>(i * 16), static_cast<uint8_t>(255 - i * 9), static_cast<uint8_t>(i * 5), 0};
    wanted.insert(rgb(pal[i].rgbRed, pal[i].rgbGreen, pal[i].rgbBlue));
  }
  int h = adopt(noise24(9, 9, 3));
  ASSERT_EQ(IMG_octree_color(h, 4, pal.data(), 16), 16);
  auto img = read_handle(h);
  std::set<uint32_t> got;
  for (int i = 0; i < 16; ++i) got.insert(entry(img, i));
  EXPECT_EQ(got, wanted);
}

TEST_F(Adaptive, OctreeDiffusionAlternatesDirection) {
  // Black and white only, on grey 100: worked by hand, row 0 left to right gives
  // black, white, black; row 1, right to left from 108, 80 + 47, 110 + 55, gives
  // black, black, white.
  const IMG_RGBQUAD pal[2] = {{0, 0, 0, 0}, {255, 255, 255, 0}};
  int h = adopt(uniform24(3, 2, 0x646464));
  ASSERT_EQ(IMG_octree_color(h, 8, pal, 2), 2);
  auto img = read_handle(h);
  EXPECT_EQ(entry(img, 0), 0u);
  EXPECT_EQ(entry(img, 1), 0xFFFFFFu);
  EXPECT_EQ(img.stored(0, 0), 0u);
  EXPECT_EQ(img.stored(1, 0), 1u);
  EXPECT_EQ(img.stored(2, 0), 0u);
  EXPECT_EQ(img.stored(0, 1), 1u);
  EXPECT_EQ(img.stored(1, 1), 0u);
  EXPECT_EQ(img.stored(2, 1), 0u);
}

TEST_F(Adaptive, OctreeRefusesOneAndFourBits) {
  for (int bits : {1, 4}) {
    int h = adopt(TestDib(4, 4, bits));
    EXPECT_EQ(IMG_octree_color(h, 8, nullptr, 256), IMG_ERR_FORMAT);
  }
  EXPECT_EQ(IMG_octree_color(4000, 8, nullptr, 256), IMG_ERR_HANDLE);
}

TEST(Octree, LeafOfMoreThanSixteenMillionWhitePixels) {
  // 255 x 17 million passes 32 bits: the leaf's mean must still be white.
  imgkit::Octree tree(256);
  for (int i = 0; i < 17'000'000; ++i) ASSERT_EQ(tree.insert(255, 255, 255), 0);
  IMG_RGBQUAD table[256] = {};
  ASSERT_EQ(tree.make_palette(table), 1);
  EXPECT_EQ(rgb(table[0].rgbRed, table[0].rgbGreen, table[0].rgbBlue), 0xFFFFFFu);
}

TEST(Octree, SpreadColoursOutgrowingThePoolsStillFinish) {
  imgkit::Octree tree(256);
  uint32_t seed = 1;
  for (int i = 0; i < 200'000; ++i) {
    seed = seed * 1103515245u + 12345u;
    ASSERT_EQ(tree.insert((seed >> 8) & 255, (seed >> 16) & 255, (seed >> 24) & 255), 0);
  }
  IMG_RGBQUAD table[256] = {};
  int made = tree.make_palette(table);
  EXPECT_GT(made, 128);
  EXPECT_LE(made, 256);
}

struct StatusCalls {
  int with_twice_height = 0, other = 0;
};
StatusCalls g_calls;

int count_octree_calls(int32_t, int32_t total) {
  (total == 2 * 3 ? g_calls.with_twice_height : g_calls.other)++;
  return 0;
}

TEST_F(Adaptive, OctreeReportsEachRowOfBothPassesWithTwiceTheHeight) {
  int h = adopt(noise24(4, 3, 9));
  g_calls = StatusCalls{};
  IMG_set_statusbar(0, count_octree_calls, 1);
  EXPECT_GT(IMG_octree_color(h, 8, nullptr, 256), 0);
  IMG_set_statusbar(0, nullptr, 0);
  EXPECT_EQ(g_calls.with_twice_height, 6);  // three rows counted, three stored
  EXPECT_EQ(g_calls.other, 0);
}

}  // namespace
