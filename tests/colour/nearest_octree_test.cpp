// The nearest mapping's own palette and diffusion: the guessed search against a full one, few
// colours kept exactly, and gradients that keep their local level instead of breaking into bands.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <set>
#include <vector>

#include "colour/palette_refine.h"
#include "core/cpu_features.h"
#include "colour_fixture.h"

using colourtest::ColourTest;
using colourtest::read_handle;
using testsupport::rgb;
using testsupport::TestDib;

namespace {

class NearestOctree : public ColourTest {};

TEST(NearestSearch, FindsWhatAFullSearchFinds) {
  struct Case {
    int count;
    int spread;  // points drawn from 0 ... spread-1 per channel: small spreads give ties
    uint32_t seed;
  };
  const Case cases[] = {{1, 256, 1}, {2, 256, 2}, {33, 256, 3}, {34, 8, 4}, {256, 256, 5}, {256, 4, 6}, {200, 4096, 7}};
  for (const Case& c : cases) {
    std::mt19937 random(c.seed);
    std::vector<int32_t> points(3 * static_cast<size_t>(c.count));
    for (int32_t& v : points) v = static_cast<int32_t>(random() % static_cast<uint32_t>(c.spread));
    imgkit::NearestSearch search;
    ASSERT_TRUE(search.init(points.data(), c.count));
    for (int k = 0; k < 2000; ++k) {
      const int32_t r = static_cast<int32_t>(random() % static_cast<uint32_t>(c.spread)),
                    g = static_cast<int32_t>(random() % static_cast<uint32_t>(c.spread)),
                    b = static_cast<int32_t>(random() % static_cast<uint32_t>(c.spread));
      const int guess = static_cast<int>(random() % static_cast<uint32_t>(c.count));
      int32_t best = INT32_MAX;
      for (int e = 0; e < c.count; ++e) best = std::min(best, search.distance(r, g, b, e));
      const int found = search.nearest(r, g, b, guess);
      ASSERT_GE(found, 0);
      ASSERT_LT(found, c.count);
      ASSERT_EQ(search.distance(r, g, b, found), best) << "count " << c.count << " colour " << r << "," << g << "," << b;
    }
  }
}

// The cell lattices answer the lowest numbered of the nearest points, whatever cell a colour
// falls in: crowded points (long lists, the coarse fallback), lone points, duplicates, and
// points in 1/16 levels.
TEST(NearestSearch, CellsFindTheLowestNumberedNearest) {
  struct Case {
    int count;
    int spread;  // per channel, from 0
    int scale;
    uint32_t seed;
  };
  const Case cases[] = {{1, 256, 0, 1}, {2, 256, 0, 2}, {256, 256, 0, 3}, {256, 4, 0, 4}, {40, 8, 0, 5},
                        {100, 64, 0, 6}, {200, 4096, 4, 7}, {256, 16, 4, 8}};
  for (const Case& c : cases) {
    std::mt19937 random(c.seed);
    std::vector<int32_t> points(3 * static_cast<size_t>(c.count));
    for (int32_t& v : points) v = static_cast<int32_t>(random() % static_cast<uint32_t>(c.spread));
    imgkit::NearestSearch full;
    imgkit::NearestCells cells;
    imgkit::NearestLevels levels;
    ASSERT_TRUE(full.init(points.data(), c.count));
    ASSERT_TRUE(cells.init(points.data(), c.count, c.scale));
    imgkit::NearestLevels guessed;
    ASSERT_TRUE(c.scale > 0 || (levels.init(points.data(), c.count, nullptr, 0) && guessed.init(points.data(), c.count, &full, 3000)));
    const uint32_t range = 256u << c.scale;
    for (int k = 0; k < 3000; ++k) {
      // Half the colours near the points, half anywhere.
      const uint32_t within = k & 1 ? range : static_cast<uint32_t>(c.spread) + 8;
      const int32_t r = static_cast<int32_t>(random() % std::min(within, range)),
                    g = static_cast<int32_t>(random() % std::min(within, range)),
                    b = static_cast<int32_t>(random() % std::min(within, range));
      int expected = 0;
      for (int e = 1; e < c.count; ++e)
        if (full.distance(r, g, b, e) < full.distance(r, g, b, expected)) expected = e;
      ASSERT_EQ(cells.nearest(r, g, b), expected) << "count " << c.count << " colour " << r << "," << g << "," << b;
      if (c.scale == 0) {
        const int guess = static_cast<int>(random() % static_cast<uint32_t>(c.count));
        ASSERT_EQ(levels.nearest(r, g, b, guess), expected) << "count " << c.count << " colour " << r << "," << g << "," << b;
        // From a guess, one of the nearest; the same one when the colour comes again.
        const int found = guessed.nearest(r, g, b, guess);
        ASSERT_EQ(full.distance(r, g, b, found), full.distance(r, g, b, expected)) << "count " << c.count;
        ASSERT_EQ(guessed.nearest(r, g, b, (guess + 1) % c.count), found);
      }
    }
  }
}

// A picture of fewer colours than asked for keeps every one: no entry is spent twice and no
// error is left to diffuse.
TEST_F(NearestOctree, FewColoursReproducedExactly) {
  struct Case {
    int colours, asked, source_bits, result_bits;
  };
  const Case cases[] = {{200, 256, 24, 8}, {200, 256, 8, 8}, {16, 16, 24, 4}, {1, 256, 24, 8}};
  for (const Case& c : cases) {
    std::vector<uint32_t> colours;
    for (int i = 0; i < c.colours; ++i) colours.push_back(rgb(i, 255 - i, (i * 37) & 255));
    TestDib d(23, 19, c.source_bits);
    if (c.source_bits == 8)
      for (int i = 0; i < c.colours; ++i) d.set_palette(i, colours[i] >> 16, (colours[i] >> 8) & 255, colours[i] & 255);
    for (int y = 0; y < 19; ++y)
      for (int x = 0; x < 23; ++x) {
        const int k = (x * 7 + y * 11) % c.colours;
        d.set(x, y, c.source_bits == 24 ? colours[k] : static_cast<uint32_t>(k));
      }
    const int h = adopt(d);
    ASSERT_EQ(IMG_octree_color_nearest(h, c.result_bits, nullptr, c.asked), c.colours) << c.colours;
    const auto img = read_handle(h);
    ASSERT_EQ(img.bits, c.result_bits);
    for (int y = 0; y < 19; ++y)
      for (int x = 0; x < 23; ++x) ASSERT_EQ(img.colour_at(x, y), d.colour(x, y)) << c.colours << " at " << x << "," << y;
  }
}

// The vector pass along a row and the scalar one give the same picture: smooth areas (all of
// the error taken), noise (none), the edge between (a part), at both depths, with the lower
// band of rows one longer than the upper.
TEST_F(NearestOctree, VectorAndScalarMappingsAgree) {
  if (!imgkit::g_cpu_features.avx2) GTEST_SKIP() << "no AVX2 on this processor";
  constexpr int kWidth = 97, kHeight = 61;
  TestDib d(kWidth, kHeight, 24);
  std::mt19937 random(11);
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) {
      const int noise = x > 60 ? static_cast<int>(random() % 40) : x > 40 ? static_cast<int>(random() % 6) : 0;
      d.set(x, y, rgb(std::min(255, 2 * x + noise), std::min(255, 3 * y + noise), std::min(255, 255 - x - y + noise)));
    }
  const struct {
    int colours, bits;
  } cases[] = {{256, 8}, {16, 4}};
  for (const auto& c : cases) {
    colourtest::HandleImage images[2];
    for (int vectors = 0; vectors < 2; ++vectors) {
      const bool previous = imgkit::use_vector_paths(vectors == 1);
      const int h = adopt(d);
      const int made = IMG_octree_color_nearest(h, c.bits, nullptr, c.colours);
      imgkit::use_vector_paths(previous);
      ASSERT_GT(made, 0);
      images[vectors] = read_handle(h);
    }
    EXPECT_EQ(images[0].rows, images[1].rows) << c.colours << " colours";
  }
}

// A smooth gradient of far more colours than the palette: the mean of every 8 x 8 block stays
// near the source's, as dithering keeps it; a mapping that let bands form (no diffusion, or
// diffusion held back too far where the picture is smooth) misses by half a palette step over
// whole bands. Measured: 1.76 levels on average at 16 colours (4.43 undithered) and 0.21 at
// 256 (0.64 undithered).
TEST_F(NearestOctree, GradientsKeepTheirLocalLevel) {
  constexpr int kWidth = 512, kHeight = 128, kBlock = 8;
  TestDib d(kWidth, kHeight, 24);
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) d.set(x, y, rgb(x / 2, 64 + x / 8 + y / 4, 200 - x / 4));
  const struct {
    int colours;
    double most;  // mean block error, in levels
  } cases[] = {{16, 2.5}, {256, 0.4}};
  for (const auto& c : cases) {
    const int h = adopt(d);
    ASSERT_GT(IMG_octree_color_nearest(h, 8, nullptr, c.colours), 0);
    const auto img = read_handle(h);
    double total = 0;
    int blocks = 0;
    for (int by = 0; by < kHeight; by += kBlock)
      for (int bx = 0; bx < kWidth; bx += kBlock)
        for (int shift : {16, 8, 0}) {
          double sum = 0;
          for (int y = by; y < by + kBlock; ++y)
            for (int x = bx; x < bx + kBlock; ++x)
              sum += static_cast<double>((d.colour(x, y) >> shift) & 255) - static_cast<double>((img.colour_at(x, y) >> shift) & 255);
          total += std::abs(sum) / (kBlock * kBlock);
          ++blocks;
        }
    EXPECT_LE(total / blocks, c.most) << c.colours << " colours";
  }
}

}  // namespace
