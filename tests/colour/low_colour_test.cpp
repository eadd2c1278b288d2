// Low-colour device output: bands of 8- and 24-bit pictures reduced on the fly, against a
// model of the formulas drawn through the same graphics layer, and the edge cases its rules name.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "core/ordered_dither.h"
#include "colour_fixture.h"
#include "core/decode.h"
#include "imgkit_platform.h"

using colourtest::ColourTest;
using testsupport::TestDib;

namespace {

// Indices as rows top line first.
using Indices = std::vector<std::vector<int>>;

class LowColour : public ColourTest {
 protected:
  void SetUp() override {
    ColourTest::SetUp();
    IMGLOW_set_dithermode(1);
    IMGLOW_autocolor(0);
  }
  void TearDown() override {
    IMGLOW_set_dithermode(1);
    IMGLOW_autocolor(0);
    for (PLAT_HDC dc : devices_) plat_delete_memory_device(dc);
    ColourTest::TearDown();
  }
  PLAT_HDC device(int bits, int w, int h) {
    PLAT_HDC dc = plat_create_memory_device(bits, w, h);
    devices_.push_back(dc);
    return dc;
  }
  // Displays the picture 1:1 on a fresh device; with `palette` the 3-3-2 palette is realised
  // first, so that indices reach the device unchanged.
  PLAT_HDC show(const TestDib& d, int device_bits, bool palette = false) {
    int h = adopt(d);
    PLAT_HDC dc = device(device_bits, d.width(), d.height());
    if (palette) {
      EXPECT_EQ(IMG_bitmap_palette(h, dc), 0);
    }
    EXPECT_EQ(IMG_display_bitmap(h, dc, 0, 0, d.width(), d.height()), 0);
    return dc;
  }
  // What the device shows for indices sent with a palette kind, for comparison.
  PLAT_HDC reference(const Indices& idx, int bits, const char* kind, int device_bits) {
    int h = static_cast<int>(idx.size()), w = static_cast<int>(idx[0].size());
    TestDib d(w, h, bits);
    std::vector<uint8_t> table(40 + 1024);
    auto* hdr = reinterpret_cast<IMG_BITMAPINFOHEADER*>(table.data());
    hdr->biBitCount = static_cast<uint16_t>(bits);
    imgkit::default_palette(hdr, kind);
    for (int i = 0; i < (1 << bits); ++i) {
      const uint8_t* q = table.data() + 40 + 4 * i;
      d.set_palette(i, q[2], q[1], q[0]);
    }
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) d.set(x, y, static_cast<uint32_t>(idx[y][x]));
    PLAT_HDC dc = device(device_bits, w, h);
    plat_stretch_dib_bits(dc, 0, 0, w, h, 0, 0, w, h, d.pixels(), d.info(), PLAT_DIB_RGB_COLORS, PLAT_SRCCOPY);
    return dc;
  }
  // The same through a realised 3-3-2 display palette: the indices go through the palette.
  PLAT_HDC reference_through_palette(const Indices& idx, const TestDib& picture) {
    int h = static_cast<int>(idx.size()), w = static_cast<int>(idx[0].size());
    TestDib d(w, h, 8);
    auto* table = reinterpret_cast<uint16_t*>(const_cast<uint8_t*>(d.bytes().data()) + 40);
    for (uint16_t i = 0; i < 256; ++i) table[i] = i;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) d.set(x, y, static_cast<uint32_t>(idx[y][x]));
    PLAT_HDC dc = device(8, w, h);
    int handle = adopt(picture);
    EXPECT_EQ(IMG_bitmap_palette(handle, dc), 0);
    plat_stretch_dib_bits(dc, 0, 0, w, h, 0, 0, w, h, d.pixels(), d.info(), PLAT_DIB_PAL_COLORS, PLAT_SRCCOPY);
    return dc;
  }
  static void expect_same(PLAT_HDC a, PLAT_HDC b, int w, int h) {
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) ASSERT_EQ(plat_get_pixel_value(a, x, y), plat_get_pixel_value(b, x, y)) << x << "," << y;
  }

 private:
  std::vector<PLAT_HDC> devices_;
};


int channel(uint32_t rgb, int c) { return static_cast<int>((rgb >> (8 * c)) & 255); }  // 0 blue, 1 green, 2 red

// Rows per band of the renderer for a band row of `row_bytes` and a table of `table_bytes`.
int rows_per_band(int row_bytes, int table_bytes) { return (61440 - 40 - table_bytes) / row_bytes; }

// Ordered 3-3-2 of one band of a single-band picture: matrix row from the band's top (0) plus
// the row counted from the bottom, column from the pixels remaining.
Indices ordered_332(const TestDib& d) {
  const int w = d.width(), h = d.height();
  Indices out(h, std::vector<int>(w));
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      int t = imgkit::kThresholdMatrix[(h - 1 - y) & 7][(w - x) & 7];
      uint32_t c = d.colour(x, y);
      out[y][x] = imgkit::ordered_332(channel(c, 2), channel(c, 1), channel(c, 0), t);
    }
  return out;
}

// Burkes 3-3-2 with the error rows restarted in every band of `band_rows` rows (bands from the
// bottom; the top band takes the rest).
Indices burkes_332(const TestDib& d, int band_rows) {
  const int w = d.width(), h = d.height();
  std::vector<uint8_t> table(40 + 1024);
  auto* hdr = reinterpret_cast<IMG_BITMAPINFOHEADER*>(table.data());
  hdr->biBitCount = 8;
  imgkit::default_palette(hdr, "332");
  const uint8_t* pal = table.data() + 40;
  Indices out(h, std::vector<int>(w));
  for (int first = 0; first < h; first += band_rows) {
    int n = std::min(band_rows, h - first);
    auto value = [&](int r, int x, int c) { return channel(d.colour(x, h - 1 - (first + std::min(r, n - 1))), c); };
    std::vector<std::vector<int>> cur(w + 4, std::vector<int>(3)), next = cur;
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < 3; ++c) cur[x + 2][c] = value(0, x, c), next[x + 2][c] = value(1, x, c);
    for (int r = 0; r < n; ++r) {
      for (int x = 0; x < w; ++x) {
        int v[3];
        for (int c = 0; c < 3; ++c) v[c] = std::clamp(cur[x + 2][c], 0, 255);
        int index = (v[2] & 0xE0) | ((v[1] & 0xE0) >> 3) | (v[0] >> 6);
        out[h - 1 - (first + r)][x] = index;
        for (int c = 0; c < 3; ++c) {
          int e = v[c] - pal[4 * index + c];
          cur[x + 3][c] += e >> 2;
          cur[x + 4][c] += e >> 3;
          next[x][c] += e >> 4;
          next[x + 1][c] += e >> 3;
          next[x + 2][c] += e >> 2;
          next[x + 3][c] += e >> 3;
          next[x + 4][c] += e >> 4;
        }
      }
      cur = next;
      for (auto& p : next) p = {0, 0, 0};
      for (int x = 0; x < w; ++x)
        for (int c = 0; c < 3; ++c) next[x + 2][c] = value(r + 2, x, c);
    }
  }
  return out;
}

// 16 colours: the row counter runs over destination lines from the bottom across bands.
Indices sixteen(const TestDib& d) {
  const int w = d.width(), h = d.height();
  Indices out(h, std::vector<int>(w));
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      int t = imgkit::kThresholdMatrix[(h - 1 - y) & 7][x & 7];
      uint32_t c = d.colour(x, y);
      out[y][x] = imgkit::ordered_sixteen(channel(c, 2), channel(c, 1), channel(c, 0), t, imgkit::kDitherLow);
    }
  return out;
}

TEST_F(LowColour, OrderedPaletteIndicesOnA256ColourDevice) {
  TestDib d = colourtest::noise24(13, 9, 99);
  expect_same(show(d, 8, true), reference_through_palette(ordered_332(d), d), 13, 9);
}

TEST_F(LowColour, WhiteAndBlackOnEveryThreshold) {
  for (int mode : {1, 2}) {
    IMGLOW_set_dithermode(mode);
    for (uint32_t colour : {0xFFFFFFu, 0u}) {
      TestDib d = colourtest::uniform24(8, 8, colour);
      expect_same(show(d, 8, true), reference_through_palette(Indices(8, std::vector<int>(8, colour ? 255 : 0)), d), 8, 8);
    }
  }
}

TEST_F(LowColour, DiffusionRestartsAtEveryBand) {
  IMGLOW_set_dithermode(2);
  const int w = 2100;  // 24-bit band rows of 6300 bytes: 9 rows a band
  TestDib d = colourtest::noise24(w, 21, 99);
  const int band = rows_per_band(6300, 0);
  ASSERT_EQ(band, 9);
  expect_same(show(d, 8, true), reference_through_palette(burkes_332(d, band), d), w, 21);
  // The same picture diffused without the restarts differs at the boundaries.
  EXPECT_NE(burkes_332(d, band), burkes_332(d, 21));
}

TEST_F(LowColour, PaletteIndicesWithoutARealisedPaletteCarryTheColours) {
  TestDib d = colourtest::noise24(11, 6, 99);
  expect_same(show(d, 8), reference(ordered_332(d), 8, "332", 8), 11, 6);
}

TEST_F(LowColour, EightBitPicturesFollowTheAutoColourFlag) {
  TestDib d(9, 5, 8);
  for (int i = 0; i < 256; ++i) d.set_palette(i, (i * 37) & 255, (i * 91) & 255, (i * 13) & 255);
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 9; ++x) d.set(x, y, static_cast<uint32_t>(x * 17 + y * 29));
  IMGLOW_set_dithermode(0);
  PLAT_HDC plain = show(d, 8);
  IMGLOW_set_dithermode(1);
  expect_same(show(d, 8), plain, 9, 5);  // flag clear: sent as it is
  IMGLOW_autocolor(1);
  expect_same(show(d, 8), reference(ordered_332(d), 8, "332", 8), 9, 5);
}

TEST_F(LowColour, SixteenColoursAgainstTheModel) {
  for (int w : {12, 7}) {  // an odd width's last pair has a padding pixel
    TestDib d = colourtest::noise24(w, 10, 99);
    expect_same(show(d, 4), reference(sixteen(d), 4, "dither", 4), w, 10);
  }
}

TEST_F(LowColour, SixteenColourRowCounterRunsAcrossBands) {
  TestDib d = colourtest::noise24(2100, 20, 99);  // 9, 9 and 2 rows
  expect_same(show(d, 4), reference(sixteen(d), 4, "dither", 4), 2100, 20);
}

TEST_F(LowColour, MidGreyTakesTwoIndicesOnSixteenColours) {
  // Grey 128 lies between black and the palette's grey of 200, at 0.64 of the step: 7 where
  // the threshold is below 0.64 of 256, black above, and never the white of 15.
  TestDib d = colourtest::uniform24(8, 8, 0x808080);
  Indices expect(8, std::vector<int>(8));
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) {
      int t = imgkit::kThresholdMatrix[(7 - y) & 7][x];
      expect[y][x] = t * 200 < 128 * 256 ? 7 : 0;
    }
  EXPECT_EQ(sixteen(d), expect);
  expect_same(show(d, 4), reference(expect, 4, "dither", 4), 8, 8);
  // Mono displays count as 16-colour ones.
  expect_same(show(colourtest::uniform24(8, 8, 0xFFFFFF), 1), reference(Indices(8, std::vector<int>(8, 15)), 4, "dither", 1),
              8, 8);
}

TEST_F(LowColour, DitherModeZeroReducesNothing) {
  IMGLOW_set_dithermode(0);
  TestDib d = colourtest::noise24(10, 6, 99);
  for (int bits : {4, 8}) {
    PLAT_HDC dc = device(bits, 10, 6);
    plat_stretch_dib_bits(dc, 0, 0, 10, 6, 0, 0, 10, 6, d.pixels(), d.info(), PLAT_DIB_RGB_COLORS, PLAT_SRCCOPY);
    expect_same(show(d, bits), dc, 10, 6);
  }
}

}  // namespace

namespace {

// The mean colour a device shows, per channel (blue, green, red).
std::array<double, 3> mean_shown(PLAT_HDC dc, int w, int h) {
  std::array<double, 3> sum{};
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      PLAT_COLORREF c = plat_get_pixel(dc, x, y);
      sum[2] += c & 0xFF, sum[1] += (c >> 8) & 0xFF, sum[0] += (c >> 16) & 0xFF;
    }
  for (double& s : sum) s /= double(w) * h;
  return sum;
}

}  // namespace

// A uniform field keeps its level through the ordered 3-3-2 path, for any colour. (The 16-colour
// path's indices keep it through their palette, as the decode reduction's test shows; a 4-bit
// device then shows that palette's 200 as its own light grey of 192.) Thresholds that were
// subtracted whole made mid-levels about half a palette step darker.
TEST_F(LowColour, UniformFieldsKeepTheirMeanLevel) {
  std::vector<uint32_t> colours;
  for (int v = 0; v <= 255; v += 5) colours.push_back(uint32_t(v) * 0x010101);
  for (uint32_t c : {0x580000u, 0x005800u, 0x000058u, 0xC80000u, 0x00C8FFu, 0x8040C0u, 0x1E90FFu}) colours.push_back(c);
  for (uint32_t c : colours) {
    // With the 3-3-2 palette realised, so that the device shows the palette's own colours.
    std::array<double, 3> got = mean_shown(show(colourtest::uniform24(16, 16, c), 8, true), 16, 16);
    const int want[3] = {channel(c, 0), channel(c, 1), channel(c, 2)};
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(got[k], want[k], 2.0) << std::hex << c;
  }
  for (uint32_t c : {0u, 0xFFFFFFu}) {
    std::array<double, 3> got = mean_shown(show(colourtest::uniform24(8, 8, c), 8, true), 8, 8);
    EXPECT_EQ(got[0], double(c & 0xFF)) << "white and black stay exact";
  }
}
