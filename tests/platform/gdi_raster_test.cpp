// The raster engine: DIB transfers onto every surface depth, stretching, mirroring, clipping,
// the ternary raster operations, palettes and DIB <-> device bitmap round trips.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "imgkit_platform.h"
#include "platform/testing/gdi_instruments.h"
#include "support/dib_fixture.h"

using testsupport::device_rgb;
using testsupport::rgb;
using testsupport::TestDib;

namespace {

// Each value is 0x00RRGGBB, so a plain shift by 16 gives red. Black and white must stay first,
// because 1-bit pictures use just entries 0 and 1.
const uint32_t kColours[] = {rgb(0, 0, 0),       rgb(255, 255, 255), rgb(200, 30, 40), rgb(20, 210, 90),
                             rgb(10, 40, 220),   rgb(128, 128, 128), rgb(250, 240, 10), rgb(90, 60, 30)};

// A 9 x 3 picture using every colour of kColours, in a DIB of `bits`.
TestDib colour_dib(int bits) {
  TestDib d(9, 3, bits);
  // A 24-bit DIB has no colour table, so the loop condition fails at once for it; a 1-bit DIB gets
  // two entries and the other depths eight.
  for (int i = 0; i < (bits == 1 ? 2 : 8) && bits != 24; ++i) {
    uint32_t c = kColours[i];
    d.set_palette(i, c >> 16, (c >> 8) & 255, c & 255);
  }
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 9; ++x) {
      // Shifting the pattern by two per row makes swapped or flipped rows visible: x = 8, y = 2
      // gives 12 % 8 = 4. At 1 bit the shift cancels out and all three rows read 0 1 0 1 and so
      // on.
      int i = (x + 2 * y) % (bits == 1 ? 2 : 8);
      // A 24-bit pixel stores the colour itself, an indexed pixel its table position.
      d.set(x, y, bits == 24 ? kColours[i] : static_cast<uint32_t>(i));
    }
  return d;
}

// Squared distance between two colours. The channels become int before the subtraction, since
// unsigned differences would wrap; the largest result, 3 * 255 * 255 = 195075, fits easily.
int dist2(uint32_t a, uint32_t b) {
  int dr = int(a >> 16) - int(b >> 16), dg = int((a >> 8) & 255) - int((b >> 8) & 255), db = int(a & 255) - int(b & 255);
  return dr * dr + dg * dg + db * db;
}

// What a device of `bits` shows for colour c: the reference conversions.
uint32_t reference(uint32_t c, int bits, PLAT_HDC dc) {
  int r = c >> 16, g = (c >> 8) & 255, b = c & 255;
  std::vector<uint32_t> choices;
  switch (bits) {
    // Weighted brightness with a threshold of 128: (200, 30, 40) gives 8210 / 100 = 82 and turns
    // black, (20, 210, 90) gives 139 and turns white. Grey 128 lands exactly on the threshold and
    // is white.
    case 1: return (30 * r + 59 * g + 11 * b) / 100 >= 128 ? rgb(255, 255, 255) : 0;
    case 4:
      choices = {rgb(0, 0, 0),     rgb(128, 0, 0),     rgb(0, 128, 0),   rgb(128, 128, 0), rgb(0, 0, 128),   rgb(128, 0, 128),
                 rgb(0, 128, 128), rgb(192, 192, 192), rgb(128, 128, 128), rgb(255, 0, 0), rgb(0, 255, 0),   rgb(255, 255, 0),
                 rgb(0, 0, 255),   rgb(255, 0, 255),   rgb(0, 255, 255), rgb(255, 255, 255)};
      break;
    case 8: {
      // The candidates come from the device itself, so dc must be a live 8-bit device here. The
      // entries between the static ones are left out, which fits only while no palette has been
      // realised on it.
      PLAT_PALETTEENTRY sys[256];
      plat_get_system_palette_entries(dc, 0, 256, sys);
      // The 20 static colours: the first and last ten entries.
      for (int i = 0; i < 256; ++i)
        if (i < 10 || i >= 246) choices.push_back(rgb(sys[i].red, sys[i].green, sys[i].blue));
      break;
    }
    case 16: {
      // Keeps the top five bits and refills the low three from the top, so that 255 stays 255: 200
      // becomes 200 | 6 = 206. Green gets five bits too, like red and blue.
      auto five = [](int v) { return ((v >> 3) << 3) | (v >> 5); };
      return rgb(five(r), five(g), five(b));
    }
    default: return c;
  }
  // The comparison is strict, so on equal distances the earlier candidate wins and the order of
  // choices matters.
  uint32_t best = choices[0];
  for (uint32_t k : choices)
    if (dist2(k, c) < dist2(best, c)) best = k;
  return best;
}

// Checks every test for leaked objects: the live count of each object kind must be the same after
// the test as before it. A test therefore has to delete whatever it creates, even where it makes
// no other check on it.
class Baseline : public ::testing::Test {
 protected:
  void SetUp() override {
    for (int k = PLAT_OBJ_DC; k <= PLAT_OBJ_WINDOW; ++k) before_[k] = plat_gdi_live_objects(k);
  }
  void TearDown() override {
    // EXPECT rather than ASSERT, so that one leaking kind does not hide the others.
    for (int k = PLAT_OBJ_DC; k <= PLAT_OBJ_WINDOW; ++k) EXPECT_EQ(plat_gdi_live_objects(k), before_[k]) << "kind " << k;
  }
  // Indexed directly by object kind, so PLAT_OBJ_WINDOW must not exceed 5.
  long before_[6] = {};
};

using GdiRaster = Baseline;

// Runs all 24 pairs of DIB and device depth and compares each pixel with reference(), applied to
// the colour the DIB itself reports.
TEST_F(GdiRaster, EveryDibDepthOntoEveryDeviceDepthAtOneToOne) {
  for (int dib_bits : {1, 4, 8, 24}) {
    TestDib dib = colour_dib(dib_bits);
    for (int dev_bits : {1, 4, 8, 16, 24, 32}) {
      SCOPED_TRACE(testing::Message() << dib_bits << " bits onto " << dev_bits);
      PLAT_HDC dc = plat_create_memory_device(dev_bits, 9, 3);
      ASSERT_NE(dc, 0);
      // The result is the number of scan lines, here the full height of 3.
      EXPECT_EQ(plat_stretch_dib_bits(dc, 0, 0, 9, 3, 0, 0, 9, 3, dib.pixels(), dib.info(), PLAT_DIB_RGB_COLORS,
                                      PLAT_SRCCOPY),
                3);
      for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 9; ++x) ASSERT_EQ(device_rgb(dc, x, y), reference(dib.colour(x, y), dev_bits, dc)) << x << "," << y;
      plat_delete_memory_device(dc);
    }
  }
}

TEST_F(GdiRaster, StretchAndMirror) {
  // 3 x 2 pattern: distinct colour per pixel.
  TestDib dib(3, 2, 24);
  // Red is 10, 90 or 170 by column and green 20 or 120 by row, so a wrong pixel tells which source
  // position it came from.
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 3; ++x) dib.set(x, y, rgb(10 + 80 * x, 20 + 100 * y, 5));
  // A negative extent mirrors its axis. The last case shrinks, so some source pixels are dropped.
  struct Case {
    int w, h;  // destination extents; the source is the whole 3 x 2
    int src_w, src_h;
  } cases[] = {{6, 4, 3, 2}, {-6, 4, 3, 2}, {6, -4, 3, 2}, {-6, -4, 3, 2}, {6, 4, -3, 2}, {3, 2, 3, 2}, {2, 1, 3, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " from " << c.src_w << "x" << c.src_h);
    PLAT_HDC dc = plat_create_memory_device(24, 8, 8);
    // A negative extent runs back from its origin, which is one past the covered area: x0 = 7 with
    // w = -6 covers columns 1 to 6, the same as x0 = 1 with w = 6.
    int x0 = c.w < 0 ? 7 : 1, y0 = c.h < 0 ? 7 : 1;
    // A source width of -3 likewise has to start at 3, one past the last column.
    int src_x = c.src_w < 0 ? 3 : 0;
    // The result counts source lines, so it is 2 even when the destination is 4 lines or 1 line
    // high.
    ASSERT_EQ(plat_stretch_dib_bits(dc, x0, y0, c.w, c.h, src_x, 0, c.src_w, c.src_h, dib.pixels(), dib.info(),
                                    PLAT_DIB_RGB_COLORS, PLAT_SRCCOPY),
              2);
    int aw = c.w < 0 ? -c.w : c.w, ah = c.h < 0 ? -c.h : c.h;
    int left = c.w < 0 ? x0 - aw : x0, top = c.h < 0 ? y0 - ah : y0;
    // Mirroring depends on the two signs differing, so a negative width on both sides would cancel
    // out.
    bool mirror_x = (c.w < 0) != (c.src_w < 0), mirror_y = c.h < 0;
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < 8; ++x) {
        int i = x - left, j = y - top;
        // Pixels outside the destination must keep the 0 of a new surface, which catches writes
        // one pixel too far.
        uint32_t want = 0;
        if (i >= 0 && i < aw && j >= 0 && j < ah) {
          // Maps a destination pixel back to its source pixel, rounding down. With aw = 6, i = 3
          // gives 9 / 6 = 1; with aw = 2, i = 1 gives 3 / 2 = 1, so column 2 is never shown.
          // Mirroring is applied after this, to the source index.
          int sx = i * 3 / aw, sy = j * 2 / ah;
          if (mirror_x) sx = 2 - sx;
          if (mirror_y) sy = 1 - sy;
          want = dib.colour(sx, sy);
        }
        ASSERT_EQ(device_rgb(dc, x, y), want) << x << "," << y;
      }
    plat_delete_memory_device(dc);
  }
}

TEST_F(GdiRaster, ClipsAtEveryEdge) {
  TestDib dib(4, 4, 8);
  // All 16 colours differ and none is black, since green never falls below 15; a drawn pixel can't
  // be mistaken for an untouched one.
  for (int i = 0; i < 16; ++i) dib.set_palette(i, 16 * i, 255 - 16 * i, 7 * i);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) dib.set(x, y, static_cast<uint32_t>(4 * y + x));
  // On the 6 x 6 surface, -3 leaves just the last source column or row visible and 5 just the
  // first, while 0 fits completely.
  for (int ox : {-3, -1, 0, 3, 5})
    for (int oy : {-3, 0, 5}) {
      SCOPED_TRACE(testing::Message() << "at " << ox << "," << oy);
      PLAT_HDC dc = plat_create_memory_device(24, 6, 6);
      plat_stretch_dib_bits(dc, ox, oy, 4, 4, 0, 0, 4, 4, dib.pixels(), dib.info(), PLAT_DIB_RGB_COLORS, PLAT_SRCCOPY);
      for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 6; ++x) {
          int sx = x - ox, sy = y - oy;
          // Clipping must not shift the picture: at ox = -3, device column 0 shows source column
          // 3, not column 0.
          uint32_t want = sx >= 0 && sx < 4 && sy >= 0 && sy < 4 ? dib.colour(sx, sy) : 0;
          ASSERT_EQ(device_rgb(dc, x, y), want);
        }
      plat_delete_memory_device(dc);
    }
}

TEST_F(GdiRaster, ReadsOnlyTheSourceRectanglesRows) {
  // The header claims 1000 rows; the buffer holds the bottom two, exactly (a band bitmap).
  TestDib two(5, 2, 24);
  for (int x = 0; x < 5; ++x) two.set(x, 0, rgb(1, 2, 3)), two.set(x, 1, rgb(4, 5, 6));
  // The 40 header bytes are copied apart from the pixels, so the height can be changed without
  // touching the picture.
  std::vector<uint8_t> header(two.bytes().begin(), two.bytes().begin() + 40);
  reinterpret_cast<PLAT_BITMAPINFOHEADER*>(header.data())->height = 1000;
  // Five pixels take 15 bytes, padded to 16 per row.
  std::vector<uint8_t> rows(two.pixels(), two.pixels() + 2 * 16);  // exact size, so overreads are caught
  PLAT_HDC dc = plat_create_memory_device(24, 5, 2);
  // Source y = 0 counts from the bottom of the DIB, which is stored first, so the two rows in the
  // buffer are exactly those needed. Working from the claimed height instead would read far beyond
  // them.
  EXPECT_EQ(plat_stretch_dib_bits(dc, 0, 0, 5, 2, 0, 0, 5, 2, rows.data(),
                                  reinterpret_cast<const PLAT_BITMAPINFOHEADER*>(header.data()), PLAT_DIB_RGB_COLORS,
                                  PLAT_SRCCOPY),
            2);
  EXPECT_EQ(device_rgb(dc, 0, 0), rgb(1, 2, 3));  // the upper row is the DIB's row 1 from the bottom
  EXPECT_EQ(device_rgb(dc, 4, 1), rgb(4, 5, 6));
  plat_delete_memory_device(dc);
}

TEST_F(GdiRaster, RefusesBrokenDibHeaders) {
  TestDib dib(2, 2, 8);
  // Each case spoils one field of a valid header, so a refusal can be traced to that field.
  // INT_MIN is there because its negation does not fit in 32 bits.
  struct Case {
    const char* what;
    void (*spoil)(PLAT_BITMAPINFOHEADER*);
  } cases[] = {
      {"bit count 3", [](PLAT_BITMAPINFOHEADER* h) { h->bit_count = 3; }},
      {"width 0", [](PLAT_BITMAPINFOHEADER* h) { h->width = 0; }},
      {"height 0", [](PLAT_BITMAPINFOHEADER* h) { h->height = 0; }},
      {"height INT_MIN", [](PLAT_BITMAPINFOHEADER* h) { h->height = INT32_MIN; }},
      {"compressed", [](PLAT_BITMAPINFOHEADER* h) { h->compression = 1; }},
      {"short header", [](PLAT_BITMAPINFOHEADER* h) { h->size = 12; }},
  };
  PLAT_HDC dc = plat_create_memory_device(24, 2, 2);
  for (const Case& c : cases) {
    // A fresh copy for each case keeps earlier damage from causing the refusal.
    std::vector<uint8_t> bytes = dib.bytes();
    c.spoil(reinterpret_cast<PLAT_BITMAPINFOHEADER*>(bytes.data()));
    // The pixels follow the 40-byte header and a table of 256 entries of 4 bytes.
    EXPECT_EQ(plat_stretch_dib_bits(dc, 0, 0, 2, 2, 0, 0, 2, 2, bytes.data() + 40 + 1024,
                                    reinterpret_cast<const PLAT_BITMAPINFOHEADER*>(bytes.data()), PLAT_DIB_RGB_COLORS,
                                    PLAT_SRCCOPY),
              PLAT_GDI_ERROR)
        << c.what;
  }
  plat_delete_memory_device(dc);
}

// Each truth-table bit, by its definition: bit (P * 4 + S * 2 + D) of the operation's table.
uint32_t rop_reference(uint32_t rop, uint32_t p, uint32_t s, uint32_t d, int bits) {
  uint32_t out = 0;
  for (int b = 0; b < bits; ++b) {
    // For 0x00B8074A the table is 0xB8, binary 10111000. P = 0, S = 1, D = 1 gives index 3, whose
    // bit is 1; P = 1, S = 1, D = 0 gives index 6, whose bit is 0.
    int index = ((p >> b) & 1) * 4 + ((s >> b) & 1) * 2 + ((d >> b) & 1);
    out |= ((rop >> 16 >> index) & 1u) << b;
  }
  return out;
}

TEST_F(GdiRaster, RasterOperationsFollowTheirTruthTables) {
  // The last operation, given as a number, shows the brush where S is 0 and keeps the destination
  // where S is 1, so its result depends on all three inputs.
  const uint32_t rops[] = {PLAT_BLACKNESS,  PLAT_SRCCOPY,    PLAT_SRCAND,   PLAT_SRCPAINT,  PLAT_SRCINVERT, PLAT_NOTSRCCOPY,
                           PLAT_DSTINVERT,  PLAT_PATCOPY,    PLAT_PATINVERT, PLAT_WHITENESS, 0x00B8074Au};
  // On a 1-bit device, each (S, D) pair once per brush: all eight (P, S, D).
  TestDib source(4, 1, 1);
  for (int x = 0; x < 4; ++x) source.set(x, 0, x >> 1);  // S = 0 0 1 1
  // On a 24-bit device, whole values mix their bits.
  TestDib colour(1, 1, 24);
  colour.set(0, 0, 0x5AC33C);
  // brush24 must stay equal to the solid brush made below from 0x33, 0x66 and 0x99.
  const uint32_t dest24 = 0x0FF055, brush24 = 0x336699;
  for (uint32_t rop : rops) {
    SCOPED_TRACE(testing::Message() << std::hex << rop);
    for (int p = 0; p < 2; ++p) {
      PLAT_HDC dc = plat_create_memory_device(1, 4, 1);
      for (int x = 0; x < 4; ++x) {
        TestDib d(1, 1, 1);
        d.set(0, 0, x & 1);  // D = 0 1 0 1
        // The destination is seeded one pixel at a time with a plain copy, before the operation
        // under test runs.
        plat_stretch_dib_bits(dc, x, 0, 1, 1, 0, 0, 1, 1, d.pixels(), d.info(), PLAT_DIB_RGB_COLORS, PLAT_SRCCOPY);
      }
      PLAT_HBRUSH brush = plat_create_solid_brush(p ? PLAT_RGB(255, 255, 255) : PLAT_RGB(0, 0, 0));
      PLAT_HGDIOBJ old = plat_select_object(dc, brush);
      plat_stretch_dib_bits(dc, 0, 0, 4, 1, 0, 0, 4, 1, source.pixels(), source.info(), PLAT_DIB_RGB_COLORS, rop);
      for (int x = 0; x < 4; ++x)
        EXPECT_EQ(plat_get_pixel_value(dc, x, 0), rop_reference(rop, p, x >> 1, x & 1, 1)) << "P " << p << " x " << x;
      // The old brush goes back first, so that the new one is no longer selected when it is
      // deleted.
      plat_select_object(dc, old);
      plat_delete_object(brush);
      plat_delete_memory_device(dc);
    }
    PLAT_HDC dc = plat_create_memory_device(24, 1, 1);
    TestDib d(1, 1, 24);
    d.set(0, 0, dest24);
    plat_stretch_dib_bits(dc, 0, 0, 1, 1, 0, 0, 1, 1, d.pixels(), d.info(), PLAT_DIB_RGB_COLORS, PLAT_SRCCOPY);
    PLAT_HBRUSH brush = plat_create_solid_brush(PLAT_RGB(0x33, 0x66, 0x99));
    PLAT_HGDIOBJ old = plat_select_object(dc, brush);
    plat_stretch_dib_bits(dc, 0, 0, 1, 1, 0, 0, 1, 1, colour.pixels(), colour.info(), PLAT_DIB_RGB_COLORS, rop);
    // Compares all 24 bits at once. For SRCINVERT the expected value is 0x5AC33C ^ 0x0FF055 =
    // 0x553369.
    EXPECT_EQ(plat_get_pixel_value(dc, 0, 0), rop_reference(rop, brush24, 0x5AC33C, dest24, 24));
    plat_select_object(dc, old);
    plat_delete_object(brush);
    plat_delete_memory_device(dc);
  }
}

TEST_F(GdiRaster, BitBltConvertsBetweenMonoAndColour) {
  PLAT_HDC mono = plat_create_memory_device(1, 2, 1);
  PLAT_HDC colour = plat_create_memory_device(24, 2, 1);
  TestDib bw(2, 1, 1);
  bw.set(1, 0, 1);  // black, white
  plat_stretch_dib_bits(mono, 0, 0, 2, 1, 0, 0, 2, 1, bw.pixels(), bw.info(), PLAT_DIB_RGB_COLORS, PLAT_SRCCOPY);
  // The colours are set on the destination, because going from mono to colour uses the
  // destination's text and background colours.
  plat_set_text_color(colour, PLAT_RGB(200, 0, 0));
  plat_set_bk_color(colour, PLAT_RGB(0, 0, 200));
  ASSERT_EQ(plat_bit_blt(colour, 0, 0, 2, 1, mono, 0, 0, PLAT_SRCCOPY), 1);
  EXPECT_EQ(device_rgb(colour, 0, 0), rgb(200, 0, 0));  // 0: text colour
  EXPECT_EQ(device_rgb(colour, 1, 0), rgb(0, 0, 200));  // 1: background colour
  // Back to mono: 1 exactly where the source pixel is the source's background colour.
  plat_set_bk_color(colour, PLAT_RGB(200, 0, 0));
  ASSERT_EQ(plat_bit_blt(mono, 0, 0, 2, 1, colour, 0, 0, PLAT_SRCCOPY), 1);
  // The colour row is red, blue and red is now the background, so the mono row turns from 0 1 into
  // 1 0. A blit that left it alone would fail here.
  EXPECT_EQ(plat_get_pixel_value(mono, 0, 0), 1);
  EXPECT_EQ(plat_get_pixel_value(mono, 1, 0), 0);
  plat_delete_memory_device(mono);
  plat_delete_memory_device(colour);
}

TEST_F(GdiRaster, OverlappingBlitWithinOneSurface) {
  PLAT_HDC dc = plat_create_memory_device(8, 4, 1);
  TestDib row(4, 1, 24);
  // Red, white, red, white: neighbours differ, so a pixel copied twice shows.
  for (int x = 0; x < 4; ++x) row.set(x, 0, x % 2 ? rgb(255, 255, 255) : rgb(255, 0, 0));
  plat_stretch_dib_bits(dc, 0, 0, 4, 1, 0, 0, 4, 1, row.pixels(), row.info(), PLAT_DIB_RGB_COLORS, PLAT_SRCCOPY);
  // Moves pixels 0 to 2 one place right over themselves. Copying left to right without a buffer
  // would read pixel 1 after it was overwritten and turn pixel 2 red instead of white.
  plat_bit_blt(dc, 1, 0, 3, 1, dc, 0, 0, PLAT_SRCCOPY);
  EXPECT_EQ(device_rgb(dc, 1, 0), rgb(255, 0, 0));
  EXPECT_EQ(device_rgb(dc, 2, 0), rgb(255, 255, 255));
  EXPECT_EQ(device_rgb(dc, 3, 0), rgb(255, 0, 0));
  plat_delete_memory_device(dc);
}

TEST_F(GdiRaster, PaletteRealisationAndPaletteIndexedDibs) {
  PLAT_HDC dc = plat_create_memory_device(8, 4, 1);
  PLAT_PALETTEENTRY entries[3] = {{17, 34, 51, 0}, {200, 100, 50, 0}, {0, 0, 0, 0}};  // black is static
  PLAT_HPALETTE pal = plat_create_palette(0x300, 3, entries);
  // Selecting returns the previous palette, which is kept for putting back at the end.
  PLAT_HPALETTE stock = plat_select_palette(dc, pal, 0);
  EXPECT_EQ(stock, plat_get_stock_object(PLAT_DEFAULT_PALETTE));
  EXPECT_NE(stock, 0);
  EXPECT_EQ(plat_realize_palette(dc), 2);  // black was already there
  // An RGB DIB finds the realised colours exactly.
  TestDib dib(2, 1, 24);
  dib.set(0, 0, rgb(17, 34, 51));
  dib.set(1, 0, rgb(200, 100, 50));
  plat_stretch_dib_bits(dc, 0, 0, 2, 1, 0, 0, 2, 1, dib.pixels(), dib.info(), PLAT_DIB_RGB_COLORS, PLAT_SRCCOPY);
  EXPECT_EQ(device_rgb(dc, 0, 0), rgb(17, 34, 51));
  EXPECT_EQ(device_rgb(dc, 1, 0), rgb(200, 100, 50));
  // A palette-indexed DIB: indices 1, 0, and a bad one that must stay in bounds.
  TestDib idx(3, 1, 8);
  for (int x = 0; x < 3; ++x) idx.set(x, 0, static_cast<uint32_t>(x));
  std::vector<uint8_t> bytes = idx.bytes();
  uint16_t table[3] = {1, 0, 999};
  // With PLAT_DIB_PAL_COLORS the table holds 16-bit palette indices instead of colours, so three
  // of them overwrite its first six bytes.
  std::memcpy(bytes.data() + 40, table, sizeof table);
  // Drawn from column 1, so pixel value 0 goes through table entry 0 to palette entry 1 and
  // appears in column 1. The bad index 999 lands in column 3.
  plat_stretch_dib_bits(dc, 1, 0, 3, 1, 0, 0, 3, 1, bytes.data() + 40 + 1024,
                        reinterpret_cast<const PLAT_BITMAPINFOHEADER*>(bytes.data()), PLAT_DIB_PAL_COLORS, PLAT_SRCCOPY);
  EXPECT_EQ(device_rgb(dc, 1, 0), rgb(200, 100, 50));
  EXPECT_EQ(device_rgb(dc, 2, 0), rgb(17, 34, 51));
  EXPECT_NE(plat_get_pixel(dc, 3, 0), PLAT_CLR_INVALID);
  // On a device without a palette, realising does nothing.
  PLAT_HDC rgb_dc = plat_create_memory_device(24, 1, 1);
  plat_select_palette(rgb_dc, pal, 0);
  EXPECT_EQ(plat_realize_palette(rgb_dc), 0);
  // The palette is selected into both devices, so both get the stock one back before it is
  // deleted.
  plat_select_palette(rgb_dc, stock, 0);
  plat_select_palette(dc, stock, 0);
  plat_delete_object(pal);
  plat_delete_memory_device(rgb_dc);
  plat_delete_memory_device(dc);
}

TEST_F(GdiRaster, GetDibBitsRoundTrips) {
  TestDib dib(5, 3, 24);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 5; ++x) dib.set(x, y, rgb(40 * x + 8, 80 * y + 16, 200 - 8 * x));
  for (int bits : {16, 32}) {
    SCOPED_TRACE(bits);
    PLAT_HDC dc = plat_create_memory_device(bits, 5, 3);
    plat_stretch_dib_bits(dc, 0, 0, 5, 3, 0, 0, 5, 3, dib.pixels(), dib.info(), PLAT_DIB_RGB_COLORS, PLAT_SRCCOPY);
    // A refused select returns 0 and must leave the device usable, as the blit below reads from
    // it.
    PLAT_HBITMAP bm = plat_select_object(dc, plat_get_stock_object(PLAT_DEFAULT_PALETTE));  // not a bitmap: refused
    EXPECT_EQ(bm, 0);
    // The query form fills the header and reports the height.
    std::vector<uint8_t> info(40 + 1024, 0);
    auto* h = reinterpret_cast<PLAT_BITMAPINFOHEADER*>(info.data());
    h->size = 40;
    PLAT_HDC mem = plat_create_compatible_dc(dc);
    PLAT_HBITMAP own = plat_create_compatible_bitmap(dc, 5, 3);
    PLAT_HGDIOBJ old = plat_select_object(mem, own);
    EXPECT_EQ(plat_bit_blt(mem, 0, 0, 5, 3, dc, 0, 0, PLAT_SRCCOPY), 1);
    // The bitmap is taken out of mem before its bits are read, since GetDIBits requires that it
    // not be selected into a device context.
    plat_select_object(mem, old);
    EXPECT_EQ(plat_get_dib_bits(dc, own, 0, 3, nullptr, h, PLAT_DIB_RGB_COLORS), 3);
    EXPECT_EQ(h->bit_count, bits);
    // Keeps the size filled in by the query and changes just the depth, so the second call has to
    // convert from 16 or 32 bits.
    h->bit_count = 24;
    std::vector<uint8_t> out(16 * 3, 0);
    EXPECT_EQ(plat_get_dib_bits(dc, own, 0, 3, out.data(), h, PLAT_DIB_RGB_COLORS), 3);
    for (int y = 0; y < 3; ++y)
      for (int x = 0; x < 5; ++x) {
        // Rows come bottom first and 16 bytes apart, pixels as blue, green, red: y = 0 starts at
        // byte 32. At 16 bits the expected colour has already lost its low bits.
        const uint8_t* p = out.data() + 16 * (2 - y) + 3 * x;
        ASSERT_EQ(rgb(p[2], p[1], p[0]), reference(dib.colour(x, y), bits, dc)) << x << "," << y;
      }
    plat_delete_object(own);
    plat_delete_dc(mem);
    plat_delete_memory_device(dc);
  }
  // Mono bitmap to a 1-bit DIB: the same bits, a black and white table.
  uint8_t rows[2 * 2] = {0xA0, 0, 0x50, 0};  // device rows padded to 2 bytes, top first
  PLAT_HBITMAP mono = plat_create_bitmap(4, 2, 1, 1, rows);
  PLAT_HDC screen = plat_get_dc(0);
  std::vector<uint8_t> info(40 + 8, 0);
  auto* h = reinterpret_cast<PLAT_BITMAPINFOHEADER*>(info.data());
  h->size = 40;
  // Width and height stay 0 in the header here; the bitmap itself supplies the two lines reported.
  h->bit_count = 1;
  uint8_t out[8] = {};
  EXPECT_EQ(plat_get_dib_bits(screen, mono, 0, 2, out, h, PLAT_DIB_RGB_COLORS), 2);
  // Just the upper four bits are pixels. DIB rows are padded to 4 bytes, so the second row starts
  // at out[4].
  EXPECT_EQ(out[0] & 0xF0, 0x50);  // bottom row first
  EXPECT_EQ(out[4] & 0xF0, 0xA0);
  const uint8_t black_white[8] = {0, 0, 0, 0, 255, 255, 255, 0};
  EXPECT_EQ(std::memcmp(info.data() + 40, black_white, 8), 0);
  plat_release_dc(0, screen);
  plat_delete_object(mono);
}

TEST_F(GdiRaster, CreateDibBitmapInitialisesFromTheDib) {
  TestDib dib = colour_dib(8);
  PLAT_HDC screen = plat_get_dc(0);
  PLAT_HBITMAP bm = plat_create_dib_bitmap(screen, dib.info(), PLAT_CBM_INIT, dib.pixels(), dib.info(), PLAT_DIB_RGB_COLORS);
  ASSERT_NE(bm, 0);
  PLAT_HDC mem = plat_create_compatible_dc(screen);
  PLAT_HGDIOBJ old = plat_select_object(mem, bm);
  // Compared with the DIB's own colours, not with reference(), so the screen must show them
  // exactly. Row 2 holds indices 4 5 6 7 0 1 2 3 4, which covers all eight colours.
  for (int x = 0; x < 9; ++x) EXPECT_EQ(device_rgb(mem, x, 2), dib.colour(x, 2));
  plat_select_object(mem, old);
  plat_delete_dc(mem);
  plat_delete_object(bm);
  plat_release_dc(0, screen);
}

}  // namespace
