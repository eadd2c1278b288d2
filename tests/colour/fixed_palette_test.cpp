// Fixed-palette reductions and promotions: thresholds and bit places of the 16-colour ordered
// dither, the Burkes reductions against a model of their formulas, exact width limits, and
// promotion round trips.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <vector>

#include "colour_fixture.h"
#include "core/decode.h"

using colourtest::ColourTest;
using colourtest::HandleImage;
using colourtest::read_handle;
using colourtest::noise24;
using colourtest::uniform24;
using testsupport::TestDib;

namespace {

class FixedPalette : public ColourTest {};


// The Burkes reductions worked straight from their rules, one plain array per channel.
// `clamp` and `choose` give the 3-3-2 or the 16-colour variant.
std::vector<std::vector<int>> burkes_model(const TestDib& d, bool clamp, int (*choose)(int b, int g, int r),
                                           const IMG_RGBQUAD* palette) {
  const int w = d.width(), h = d.height();
  // Rows count from the bottom here while `colour` counts from the top line, hence the flip. The
  // model loads one row ahead, so on the last passes y can reach h + 1; holding it at h - 1 keeps
  // the read in range. The repeated row never reaches `out`.
  auto channel = [&](int x, int y, int c) {  // y from the bottom, clamped
    y = std::min(y, h - 1);
    uint32_t v = d.colour(x, h - 1 - y);
    return static_cast<int>((v >> (8 * c)) & 255);  // 0 blue, 1 green, 2 red
  };
  // `out[0]` is the bottom row, the order `HandleImage::stored` uses.
  std::vector<std::vector<int>> out(h, std::vector<int>(w));
  // acc[row][x + 2][c]
  std::vector<std::vector<std::vector<int>>> acc(2, std::vector<std::vector<int>>(w + 4, std::vector<int>(3)));
  // Loading overwrites the whole slot, margins included, so it must come before any error is added
  // to that row. The two spare cells on each side take the errors that fall off the edges: x + 0
  // at the left end, x + 4 = w + 3 at the right.
  auto load = [&](int slot, int y) {
    for (auto& p : acc[slot]) p = {0, 0, 0};
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < 3; ++c) acc[slot][x + 2][c] = channel(x, y, c);
  };
  load(0, 0);
  load(1, 1);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      int v[3];
      // With `clamp` the error is measured from the limited value, so an accumulator of 270 that
      // maps to 255 passes on nothing; without it, 15 is passed on. `choose_332` relies on the
      // limit: a blue of 270 shifted right by 6 is 4, which would land in the green bits.
      for (int c = 0; c < 3; ++c) v[c] = clamp ? std::clamp(acc[0][x + 2][c], 0, 255) : acc[0][x + 2][c];
      int index = choose(v[0], v[1], v[2]);
      out[y][x] = index;
      const int entry[3] = {palette[index].rgbBlue, palette[index].rgbGreen, palette[index].rgbRed};
      for (int c = 0; c < 3; ++c) {
        // The seven weights below add up to one: 1/4 and 1/8 ahead on this row, then 1/16, 1/8,
        // 1/4, 1/8, 1/16 on the next. Shifts round down where division would round towards zero,
        // so an error of -55 passes on -14 to the next pixel, not -13. Replacing them with
        // division would change the expected indices.
        int e = v[c] - entry[c];
        acc[0][x + 3][c] += e >> 2;
        acc[0][x + 4][c] += e >> 3;
        acc[1][x + 0][c] += e >> 4;
        acc[1][x + 1][c] += e >> 3;
        acc[1][x + 2][c] += e >> 2;
        acc[1][x + 3][c] += e >> 3;
        acc[1][x + 4][c] += e >> 4;
      }
    }
    // The next row moves up together with the errors it has collected; only then may slot 1 be
    // reloaded.
    acc[0] = acc[1];
    load(1, y + 2);
  }
  return out;
}

// Red takes bits 7 to 5, green bits 4 to 2, blue bits 1 and 0, so full green alone is 28. Inputs
// must lie within 0 to 255.
int choose_332(int b, int g, int r) { return (r & 0xE0) | ((g & 0xE0) >> 3) | (b >> 6); }
// Blue is bit 4, green 2, red 1, each set only above 180. One channel above 220 is enough for the
// bright bit 8, which all three share: blue 230, green 200, red 0 gives 14. Only comparisons are
// made, so values outside 0 to 255 are fine.
int choose_16(int b, int g, int r) {
  int i = (b > 180 ? 4 : 0) | (g > 180 ? 2 : 0) | (r > 180 ? 1 : 0);
  return (b > 220 || g > 220 || r > 220) ? i | 8 : i;
}

// The block holds a 40-byte header and room for 256 four-byte entries. The depth has to be in the
// header before `default_palette` is called, and only the first 2^bits entries are returned.
std::vector<IMG_RGBQUAD> table(const char* kind, int bits) {
  std::vector<uint8_t> block(40 + 1024);
  auto* h = reinterpret_cast<IMG_BITMAPINFOHEADER*>(block.data());
  h->biBitCount = static_cast<uint16_t>(bits);
  imgkit::default_palette(h, kind);
  auto* p = reinterpret_cast<IMG_RGBQUAD*>(block.data() + 40);
  return std::vector<IMG_RGBQUAD>(p, p + (1 << bits));
}

// Both sides count rows from the bottom, so no flip is needed. A mismatch leaves this helper only;
// the calling test carries on.
void expect_model(const HandleImage& img, const std::vector<std::vector<int>>& model) {
  for (int y = 0; y < img.height; ++y)
    for (int x = 0; x < img.width; ++x) ASSERT_EQ(static_cast<int>(img.stored(x, y)), model[y][x]) << x << "," << y;
}

TEST_F(FixedPalette, BayerColourRedOf200LiftedWhereThresholdBelowItsStep) {
  // 200 lies 72 / 127 of the way from the palette's red of 128 to 255: bright red (9) where
  // the threshold is below that fraction of 256, dark red (1) elsewhere.
  int h = adopt(uniform24(8, 8, 0xC80000));
  ASSERT_EQ(IMG_bayer_color(h), 0);
  auto img = read_handle(h);
  ASSERT_EQ(img.bits, 4);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) {
      int t = imgkit::kThresholdMatrix[x][y];  // table row from the column
      // The fraction is compared by cross-multiplying, so nothing is rounded: t = 143 gives 145 *
      // 127 = 18415, below 18432, and t = 144 gives 18542, which is not.
      EXPECT_EQ(img.stored(x, y), (t + 2) * 127 < 72 * 256 ? 9u : 1u) << x << "," << y;
    }
  // The "pcx" table: level 128 for entries 0-7.
  EXPECT_EQ(img.palette[1].rgbRed, 128);
  EXPECT_EQ(img.palette[9].rgbRed, 255);
  EXPECT_EQ(img.palette[7].rgbGreen, 128);
}

TEST_F(FixedPalette, BayerColourBitPlacesAndStrictComparison) {
  struct Case {
    uint32_t rgb;
    uint8_t first_byte;  // pixels 0 and 1 of stored row 0: thresholds 4 and 192, taken as
                         // 6 and 194 of 256, the middle of their sixty-fourths
  };
  const Case cases[] = {
      {0x0000FF, 0xCC},  // full blue: lifted at both thresholds
      {0x00FF00, 0xAA},
      {0x030303, 0x00},  // 3 of 128 is not above 6 of 256
      {0x040404, 0x70},  // 4 of 128 is
      {0xC8C8C8, 0xF7},  // 72 of 127 above 128: lifted at 6, not at 194
      {0xFFFFFF, 0xFF},
  };
  for (const Case& c : cases) {
    int h = adopt(uniform24(3, 1, c.rgb));  // odd width: the last low nibble is padding
    ASSERT_EQ(IMG_bayer_color(h), 0);
    auto img = read_handle(h);
    EXPECT_EQ(img.rows[0], c.first_byte) << std::hex << c.rgb;
    EXPECT_EQ(img.rows[1] & 0x0F, 0) << std::hex << c.rgb;
  }
}

TEST_F(FixedPalette, DiffusionColourOnMidLightGreyMixesSevenAndFifteen) {
  int h = adopt(uniform24(16, 16, 0xC8C8C8));
  ASSERT_EQ(IMG_diffusion_color(h), 0);
  auto img = read_handle(h);
  // Equal channels receive equal errors, so a grey can only map to 0, 7 or 15. The exact set
  // demands that both greys appear and black does not.
  std::set<uint32_t> seen;
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) seen.insert(img.stored(x, y));
  EXPECT_EQ(seen, (std::set<uint32_t>{7, 15}));
}

// Entry 7 is 128, so the first error is 72: 72 >> 2 = 18 goes to the next pixel and 72 >> 3 = 9 to
// the one after. The second error, 90, adds 90 >> 2 = 22.
TEST_F(FixedPalette, DiffusionColourFirstRowByHand) {
  int h = adopt(uniform24(3, 1, 0xC8C8C8));
  ASSERT_EQ(IMG_diffusion_color(h), 0);
  auto img = read_handle(h);
  // 200 -> 7 (error 72), 200 + 18 -> 7 (error 90), 200 + 9 + 22 = 231 -> 15.
  EXPECT_EQ(img.rows[0], 0x77);
  EXPECT_EQ(img.rows[1], 0xF0);
}

TEST_F(FixedPalette, BurkesReductionsMatchTheModel) {
  for (int bits : {24, 8, 4}) {
    TestDib d = noise24(13, 7, 12345);
    if (bits != 24) {
      TestDib p(13, 7, bits);
      int n = 1 << bits;
      for (int i = 0; i < n; ++i) p.set_palette(i, (i * 97) & 255, (i * 53) & 255, (i * 201) & 255);
      for (int y = 0; y < 7; ++y)
        for (int x = 0; x < 13; ++x) p.set(x, y, static_cast<uint32_t>((x * 7 + y * 3) % n));
      d = p;
    }
    auto pal332 = table("332", 8);
    auto pal16 = table("pcx", 4);
    // Each reduction rewrites its handle in place, so each gets its own copy of the source.
    int a = adopt(d);
    ASSERT_EQ(IMG_mediancut_color(a), 0);
    auto img = read_handle(a);
    ASSERT_EQ(img.bits, 8);
    EXPECT_EQ(img.palette[28].rgbGreen, 255);
    // The 3-3-2 result is expected to follow the clamped model, the 16-colour one below the
    // unclamped model.
    expect_model(img, burkes_model(d, true, choose_332, pal332.data()));
    int b = adopt(d);
    ASSERT_EQ(IMG_diffusion_color(b), 0);
    expect_model(read_handle(b), burkes_model(d, false, choose_16, pal16.data()));
  }
}

// A source colour that equals its chosen entry leaves no error to spread, so the very index
// numbers must survive, not just similar colours.
TEST_F(FixedPalette, MediancutReproducesColoursOfTheFixedPalette) {
  auto pal = table("332", 8);
  TestDib d(16, 16, 8);
  for (int i = 0; i < 256; ++i) d.set_palette(i, pal[i].rgbRed, pal[i].rgbGreen, pal[i].rgbBlue);
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) d.set(x, y, static_cast<uint32_t>((x * 37 + y * 11) & 255));
  int h = adopt(d);
  ASSERT_EQ(IMG_mediancut_color(h), 0);
  auto img = read_handle(h);
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) EXPECT_EQ(img.at(x, y), d.get(x, y));
}

TEST_F(FixedPalette, ExactWidthLimits) {
  struct Case {
    int (*run)(int);
    int width;
    int result;
  };
  const Case cases[] = {
      {IMG_diffusion_color, 1324, 0},
      {IMG_diffusion_color, 1325, IMG_ERR_MEMORY},
      {IMG_mediancut_color, 1980, 0},
      {IMG_mediancut_color, 1981, IMG_ERR_MEMORY},
  };
  for (const Case& c : cases) {
    int h = adopt(uniform24(c.width, 2, 0x336699));
    EXPECT_EQ(c.run(h), c.result) << c.width;
    int32_t w, hh, bits;
    IMG_bitmap_info(h, &w, &hh, &bits);
    // A refused call must leave the picture at its original 24 bits.
    EXPECT_EQ(bits, c.result == 0 ? (c.run == IMG_mediancut_color ? 8 : 4) : 24);
  }
}

TEST_F(FixedPalette, PromoteOneBitTo24GivesBlackAndWhite) {
  TestDib d(9, 2, 1);
  d.set(0, 0, 1);
  d.set(8, 1, 1);
  int h = adopt(d);
  ASSERT_EQ(IMG_promote_24(h), 0);
  auto img = read_handle(h);
  ASSERT_EQ(img.bits, 24);
  EXPECT_EQ(img.at(0, 0), 0xFFFFFFu);
  EXPECT_EQ(img.at(1, 0), 0u);
  EXPECT_EQ(img.at(8, 1), 0xFFFFFFu);
  // Nine pixels of three bytes make 27, padded to 28 per row.
  EXPECT_EQ(img.size_image, 28u * 2);
}

TEST_F(FixedPalette, PromotionsAgreeAndKeepTheColours) {
  for (int bits : {1, 4, 8}) {
    TestDib d(7, 3, bits);
    int n = 1 << bits;
    for (int i = 0; i < n; ++i) d.set_palette(i, (i * 29) & 255, (i * 71) & 255, (i * 113) & 255);
    for (int y = 0; y < 3; ++y)
      for (int x = 0; x < 7; ++x) d.set(x, y, static_cast<uint32_t>((x + 3 * y) % n));
    // One copy goes through 8 bits and the other straight to 24; the results must match byte for
    // byte, row padding included. For the 8-bit source, `IMG_promote_8` must still return 0.
    int eight = adopt(d), direct = adopt(d);
    ASSERT_EQ(IMG_promote_8(eight), 0);
    auto e = read_handle(eight);
    ASSERT_EQ(e.bits, 8);
    for (int y = 0; y < 3; ++y)
      for (int x = 0; x < 7; ++x) {
        EXPECT_EQ(e.at(x, y), d.get(x, y));
        EXPECT_EQ(e.colour_at(x, y), d.colour(x, y));
      }
    ASSERT_EQ(IMG_promote_24(eight), 0);
    ASSERT_EQ(IMG_promote_24(direct), 0);
    auto via = read_handle(eight), straight = read_handle(direct);
    EXPECT_EQ(via.rows, straight.rows) << bits;
    for (int y = 0; y < 3; ++y)
      for (int x = 0; x < 7; ++x) EXPECT_EQ(straight.at(x, y), d.colour(x, y));
  }
}

}  // namespace

// The Bayer 16-colour reduction keeps the level of uniform greys and primaries (within 2).
TEST_F(FixedPalette, BayerColourKeepsTheMeanLevel) {
  // Steps of 5 end exactly on 255, so both extremes are tried.
  for (int v = 0; v <= 255; v += 5) {
    for (uint32_t unit : {0x010101u, 0x010000u, 0x000001u}) {
      uint32_t colour = unit * uint32_t(v);
      int h = adopt(uniform24(16, 16, colour));
      ASSERT_EQ(IMG_bayer_color(h), 0);
      auto img = read_handle(h);
      double sum[3] = {};
      for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) {
          const IMG_RGBQUAD& q = img.palette[img.stored(x, y)];
          sum[0] += q.rgbBlue, sum[1] += q.rgbGreen, sum[2] += q.rgbRed;
        }
      const int want[3] = {int(colour & 0xFF), int(colour >> 8 & 0xFF), int(colour >> 16)};
      // In an 8 by 8 tile, one pixel lifted from 0 to 128 moves the mean by 128 / 64 = 2, so the
      // tolerance is about one threshold step. The 16 by 16 picture holds four whole tiles.
      for (int k = 0; k < 3; ++k) EXPECT_NEAR(sum[k] / 256, want[k], 2.0) << std::hex << colour;
    }
  }
}
