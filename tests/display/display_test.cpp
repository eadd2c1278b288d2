// Showing and printing bitmap handles: pixels on memory devices and printers, the band
// layout, the Stucki path, the print curve, palettes, edge cases and leaks.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <vector>

#include "core/slots.h"
#include "core/tone.h"
#include "display/render.h"
#include "imgkit.h"
#include "imgkit_platform.h"
#include "platform/testing/gdi_instruments.h"
#include "support/dib_fixture.h"
#include "display/leak_check.h"
#include "support/test_support.h"

using testsupport::device_rgb;
using testsupport::rgb;
using testsupport::TestDib;

namespace {

// Pictures built in memory become bitmap handles, are drawn on devices created by each test, and
// are read back for comparison with values worked out here: pixel by pixel, or call by call
// through the drawing journal. picture() supplies most sources and also serves as the expected
// result, while stucki_reference() dithers a source a second time without bands. The autocolour
// mode and the status callback outlive a single test, so the fixture resets them even when an
// ASSERT leaves a test early. Tests delete the devices, handles and palettes they create, since
// the base class watches for leaks.
class Display : public DeviceLeakCheck {
 protected:
  void SetUp() override {
    IMGLOW_autocolor(0);
    DeviceLeakCheck::SetUp();
  }
  void TearDown() override {
    IMGLOW_autocolor(0);
    IMG_set_statusbar(0, nullptr, 0);
    DeviceLeakCheck::TearDown();
  }
};

// Colours follow a fixed pattern, so a shifted or swapped pixel shows up. Palette entry 1 is (67,
// 181, 229), and the 24-bit pixel (1, 1) is (40, 70, 13). In the palette depths row y starts 3
// indices after the row above, which tells neighbouring rows apart.
TestDib picture(int bits, int w, int h) {
  TestDib d(w, h, bits);
  // Zero entries for 24 bits skips the palette loop; the modulo by entries below is then not
  // evaluated either.
  int entries = bits == 24 ? 0 : 1 << bits;
  for (int i = 0; i < entries; ++i) d.set_palette(i, (i * 67) & 255, (i * 151 + 30) & 255, (i * 29 + 200) & 255);
  // One-bit pictures get plain black and white over the pattern colours. The edge-case test relies
  // on index 0 being black and 1 being white.
  if (bits == 1) d.set_palette(0, 0, 0, 0), d.set_palette(1, 255, 255, 255);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      d.set(x, y, bits == 24 ? rgb((x * 40) & 255, (y * 70) & 255, (x * y * 13) & 255) : static_cast<uint32_t>((x + 3 * y) % entries));
  return d;
}

TEST_F(Display, EachDepthAtOneToOneShowsItsColours) {
  for (int bits : {1, 4, 8, 24}) {
    SCOPED_TRACE(bits);
    // Eleven pixels leave padding in the DIB row at every depth: 2, 6, 11 and 33 bytes are stored
    // as 4, 8, 12 and 36. A wrong row length would shift the later rows.
    TestDib dib = picture(bits, 11, 5);
    int h = dib.make_handle();
    ASSERT_GE(h, 0);
    PLAT_HDC dc = plat_create_memory_device(24, 13, 7);
    ASSERT_EQ(IMG_display_bitmap(h, dc, 1, 2, 11, 5), 0);
    for (int y = 0; y < 5; ++y)
      for (int x = 0; x < 11; ++x) ASSERT_EQ(device_rgb(dc, x + 1, y + 2), dib.colour(x, y)) << x << "," << y;
    plat_delete_memory_device(dc);
    IMG_delete_bitmap(h);
  }
}

TEST_F(Display, PaletteDeviceShowsExactColoursAfterBitmapPalette) {
  TestDib dib = picture(8, 16, 4);
  int h = dib.make_handle();
  PLAT_HDC dc = plat_create_memory_device(8, 16, 4);
  PLAT_HPALETTE stock = plat_get_stock_object(PLAT_DEFAULT_PALETTE);
  ASSERT_EQ(IMG_bitmap_palette(h, dc), 0);
  {
    imgkit::BitmapSlot* slot = imgkit::slot_get(h);
    EXPECT_NE(slot->display_palette, 0);
    EXPECT_EQ(slot->previous_palette, stock);
  }
  ASSERT_EQ(IMG_display_bitmap(h, dc, 0, 0, 16, 4), 0);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 16; ++x) ASSERT_EQ(device_rgb(dc, x, y), dib.colour(x, y));
  // The display released the palette: the DC has its default one again.
  EXPECT_EQ(imgkit::slot_get(h)->display_palette, 0);
  PLAT_PALETTEENTRY e{1, 1, 1, 0};
  PLAT_HPALETTE probe = plat_create_palette(0x300, 1, &e);
  // Selecting a palette returns the one it replaces, so the probe reveals what the DC held. The
  // stock palette goes back in before the probe is deleted, because a selected object must not be
  // deleted.
  EXPECT_EQ(plat_select_palette(dc, probe, 0), stock);
  plat_select_palette(dc, stock, 0);
  plat_delete_object(probe);
  // Printing leaves it in place; deleting the handle's slot keeps the DC sound.
  ASSERT_EQ(IMG_bitmap_palette(h, dc), 0);
  ASSERT_EQ(IMG_print_bitmap(h, dc, 0, 0, 16, 4), 0);
  EXPECT_NE(imgkit::slot_get(h)->display_palette, 0);
  // A display hands the palette back to the DC, which has to happen while the device still exists.
  IMG_display_bitmap(h, dc, 0, 0, 16, 4);
  plat_delete_memory_device(dc);
  IMG_delete_bitmap(h);
}

// A negative extent means the same size at the same origin, not a mirrored picture or one reaching
// to the left. Comparing the whole 20 x 20 device also catches pixels drawn outside the rectangle.
TEST_F(Display, NegativeExtentsDrawTheSamePicture) {
  TestDib dib = picture(24, 7, 5);
  int h = dib.make_handle();
  PLAT_HDC a = plat_create_memory_device(24, 20, 20), b = plat_create_memory_device(24, 20, 20);
  ASSERT_EQ(IMG_display_bitmap(h, a, 3, 4, 14, 10), 0);
  ASSERT_EQ(IMG_display_bitmap(h, b, 3, 4, -14, -10), 0);
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 20; ++x) ASSERT_EQ(plat_get_pixel(a, x, y), plat_get_pixel(b, x, y)) << x << "," << y;
  EXPECT_EQ(imgkit::slot_get(h)->dest_width, -14);  // the caller's values are kept
  plat_delete_memory_device(a);
  plat_delete_memory_device(b);
  IMG_delete_bitmap(h);
}

TEST_F(Display, StretchedCropUsesNearestSourceRows) {
  TestDib dib = picture(8, 10, 8);
  int h = dib.make_handle();
  IMG_set_croprect(h, 3, 2, 4, 5);
  PLAT_HDC dc = plat_create_memory_device(24, 12, 15);
  ASSERT_EQ(IMG_display_bitmap(h, dc, 0, 0, 12, 15), 0);
  // The truncated step is 21845, slightly under a third of 65536. At x = 3 the product is 65535
  // and still selects crop column 0, where exact arithmetic would give column 1.
  for (int y = 0; y < 15; ++y) {
    // Rows are scaled from the bottom up, as the DIB stores them. For y = 0, k is 14 and
    // from_bottom is 1 + 4 = 5, so sy is 2, the first crop row; for y = 14 from_bottom is 1 and sy
    // is 6, the last one.
    int k = 14 - y;                       // destination line from the bottom
    int from_bottom = 8 - 2 - 5 + k * 5 / 15;  // DIB row from the bottom
    int sy = 7 - from_bottom;
    // Nearest neighbour with the 16.16 step, truncated: (4 << 16) / 12 per pixel.
    for (int x = 0; x < 12; ++x)
      EXPECT_EQ(device_rgb(dc, x, y), dib.colour(3 + ((x * ((4 << 16) / 12)) >> 16), sy)) << x << "," << y;
  }
  plat_delete_memory_device(dc);
  IMG_delete_bitmap(h);
}

TEST_F(Display, FiftyBandsBottomFirst) {
  // A row of 1000 24-bit pixels takes 3000 bytes, so 20 rows fill 60000 bytes and a 21st would
  // exceed the band buffer. The 1000 rows therefore go out in 50 calls.
  TestDib dib = picture(24, 1000, 10);
  int h = dib.make_handle();
  PLAT_HDC dc = plat_create_memory_device(24, 1000, 1000);
  plat_journal_enable(1);
  ASSERT_EQ(IMG_display_bitmap(h, dc, 0, 0, 1000, 1000), 0);
  ASSERT_EQ(plat_journal_size(), 50);
  for (int i = 0; i < 50; ++i) {
    PLAT_JOURNAL_ENTRY e;
    plat_journal_get(i, &e);
    EXPECT_EQ(e.operation, PLAT_JOURNAL_STRETCHDIB);
    // The first band covers device rows 980 to 999 and the last, i = 49, starts at row 0.
    EXPECT_EQ(e.y, 980 - 20 * i);
    EXPECT_EQ(e.height, 20);
    // The source height equals the drawn height although the picture has only 10 rows: the band is
    // stretched before the call, and the device receives it one to one vertically.
    EXPECT_EQ(e.src_height, 20);
    EXPECT_EQ(e.rop, IMG_SRCCOPY);
  }
  plat_journal_enable(0);
  EXPECT_EQ(device_rgb(dc, 999, 0), dib.colour(999, 0));
  EXPECT_EQ(device_rgb(dc, 500, 999), dib.colour(500, 9));
  plat_delete_memory_device(dc);
  IMG_delete_bitmap(h);
}

// Stucki diffusion from its definition, over the whole picture at once.
std::vector<uint8_t> stucki_reference(const TestDib& dib, int w, int h) {
  std::vector<std::vector<int>> grey(h + 3, std::vector<int>(w + 4, 0));
  // Fills one grey line, with k counted from the bottom. The look-ahead asks for lines up to h +
  // 2, so the source row is clamped: with 23 rows shown 700 high, k = 700 gives 23 and is held at
  // 22, repeating the top row.
  auto load = [&](int k, std::vector<int>& row) {
    int src = k * dib.height() / h;  // the crop is the whole image
    if (src > dib.height() - 1) src = dib.height() - 1;
    int sy = dib.height() - 1 - src;
    for (int x = 0; x < w; ++x) {
      uint32_t c = dib.colour(static_cast<int>(static_cast<int64_t>(x) * ((int64_t{dib.width()} << 16) / w) >> 16), sy);
      // The weights add up to 100, so a grey pixel keeps its level exactly. The offset of 2 leaves
      // margin cells at both ends of the row.
      row[x + 2] = (30 * int(c >> 16) + 59 * int((c >> 8) & 255) + 11 * int(c & 255)) / 100;
    }
  };
  std::vector<uint8_t> white(static_cast<size_t>(w) * h, 0);  // [k * w + x], k from the bottom
  // A sliding window of the current line and the two after it, as far as the diffusion reaches.
  // The four extra cells take the error pushed past either edge; it is never read back, so it is
  // lost.
  std::vector<int> rows[3] = {std::vector<int>(w + 4), std::vector<int>(w + 4), std::vector<int>(w + 4)};
  for (int i = 0; i < 3; ++i) load(i, rows[i]);
  for (int k = 0; k < h; ++k) {
    // Lines alternate in direction, the first running left to right. Multiplying the offsets by d
    // mirrors the weights along with the direction.
    int d = k % 2 == 0 ? 1 : -1;
    for (int n = 0; n < w; ++n) {
      int x = d == 1 ? n : w - 1 - n;
      int* c = rows[0].data() + 2;
      int* r1 = rows[1].data() + 2;
      int* r2 = rows[2].data() + 2;
      int v = c[x];
      // The error is the distance from the level actually shown. A value of 200 becomes white and
      // passes on -55; a value of 100 stays black and passes on 100. Cells may leave the range 0
      // to 255, which is why they are ints and are not clamped.
      if (v > 127) white[static_cast<size_t>(k) * w + x] = 1, v -= 255;
      // The weights sum to 12 + 20 + 10 = 42. Each share is truncated on its own, so some error
      // vanishes: a value of 24 passes on 6 + 10 + 4 = 20. Adding the shares first or rounding
      // them would give different dots from the code under test.
      const int same[2] = {8, 4}, below[5] = {2, 4, 8, 4, 2}, after[5] = {1, 2, 4, 2, 1};
      for (int j = 0; j < 2; ++j) c[x + (j + 1) * d] += same[j] * v / 42;
      for (int j = 0; j < 5; ++j) r1[x + (j - 2) * d] += below[j] * v / 42;
      for (int j = 0; j < 5; ++j) r2[x + (j - 2) * d] += after[j] * v / 42;
    }
    rows[0] = rows[1];
    rows[1] = rows[2];
    // Loading comes after the shift, because it overwrites the pixels of the row it fills. The two
    // rows moved up already carry diffused error and must not be loaded again.
    load(k + 3, rows[2]);
  }
  return white;
}

TEST_F(Display, StuckiRunsOnAcrossBands) {
  // A grey ramp of 8 bits shown 1100 wide: 438 rows a band, so 700 rows take two bands.
  TestDib dib(37, 23, 8);
  for (int i = 0; i < 256; ++i) dib.set_palette(i, i, i, i);
  for (int y = 0; y < 23; ++y)
    for (int x = 0; x < 37; ++x) dib.set(x, y, static_cast<uint32_t>((x * 7 + y * 11) & 255));
  int h = dib.make_handle();
  PLAT_HDC dc = plat_create_memory_device(1, 1100, 700);
  plat_journal_enable(1);
  ASSERT_EQ(IMG_display_bitmap(h, dc, 0, 0, 1100, 700), 0);
  EXPECT_EQ(plat_journal_size(), 2);
  plat_journal_enable(0);
  // The reference knows no bands, so error lost or a scan direction restarted at the seam after
  // row 438 would show as differing pixels.
  std::vector<uint8_t> want = stucki_reference(dib, 1100, 700);
  // Mismatches are counted and checked once, which keeps a failure from printing up to 770000
  // messages.
  int wrong = 0;
  for (int k = 0; k < 700; ++k)
    for (int x = 0; x < 1100; ++x)
      if (plat_get_pixel_value(dc, x, 699 - k) != want[static_cast<size_t>(k) * 1100 + x]) ++wrong;
  EXPECT_EQ(wrong, 0);
  plat_delete_memory_device(dc);
  IMG_delete_bitmap(h);
}

double white_share(PLAT_HDC dc, int w, int h) {
  long white = 0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) white += plat_get_pixel_value(dc, x, y) == 1;
  return static_cast<double>(white) / (w * h);
}

// The source is pure black, so any white dot on the page must come from the curve. The cases show
// that the curve needs a fine resolution, 300 or 600 dpi here but not 150, and that a scaling
// escape turns it off only when it reports a nonzero factor.
TEST_F(Display, PrintCurveLiftsBlackOnFineMonoPrinters) {
  TestDib black(8, 8, 24);  // all zeros
  int h = black.make_handle();
  struct Case {
    int dpi;
    int scaling_escape;
    PLAT_POINT factor;
    bool curve;
  } cases[] = {{300, 0, {0, 0}, true}, {600, 1, {0, 0}, true}, {300, 1, {1, 1}, false}, {150, 0, {0, 0}, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.dpi << " dpi, escape " << c.scaling_escape);
    testsupport::TempDir dir;
    std::string out = dir.file("p%d.pbm");
    PLAT_PRINTER_CONFIG pc{};
    pc.kind = PLAT_PRINTER_RASTER_MONO;
    pc.dpi = c.dpi;
    pc.page_width = pc.page_height = 200;
    pc.output = out.c_str();
    pc.scaling_escape = c.scaling_escape;
    pc.scaling = c.factor;
    PLAT_HDC dc = plat_create_printer(&pc);
    EXPECT_EQ(imgkit::device_wants_print_curve(dc), c.curve);
    plat_start_doc(dc, "t");
    plat_start_page(dc);
    ASSERT_EQ(IMG_print_bitmap(h, dc, 0, 0, 200, 200), 0);
    // Level 24 of 255 diffuses to white dots on some 7 % of the page (9.4 % less what the
    // truncating division loses); level 0 to none.
    double share = white_share(dc, 200, 200);
    if (c.curve) {
      EXPECT_GT(share, 0.06);
      // The upper bound is the share without any loss, 24 / 255 or about 0.094; truncation can
      // only push the result below it.
      EXPECT_LT(share, 24.0 / 255.0);
    } else {
      EXPECT_EQ(share, 0.0);
    }
    plat_end_doc(dc);
    plat_delete_dc(dc);
  }
  uint8_t table[256];
  // Entry 128 works out as 174 + 24 = 198. The same formula would give 244 for entry 255, yet the
  // table must hold 255 there so that white paper gets no dots.
  imgkit::mono_tone_table(0, 0, true, table);
  EXPECT_EQ(table[0], 24);
  EXPECT_EQ(table[255], 255);
  EXPECT_EQ(table[128], static_cast<int>(std::trunc(std::pow(128 / 255.0, 0.33333333) * 220.0)) + 24);
  // With 300 as the second argument entry 0 has to stop at 255; a sum cut down to a byte would
  // give 44.
  imgkit::mono_tone_table(0, 300, false, table);
  EXPECT_EQ(table[0], 255);
  IMG_delete_bitmap(h);
}

// Dithering is for images deeper than one bit on a two-colour device that is not PostScript. The
// -1 of a true-colour device must not pass for a small number of colours.
TEST_F(Display, MonochromePathOnlyWhereItBelongs) {
  struct Case {
    const char* what;
    int image_bits;
    int printer;  // 0 memory device of device_bits
    int device_bits;
    bool mono;
  } cases[] = {
      {"24-bit image, mono memory device", 24, 0, 1, true},
      {"4-bit image, mono memory device", 4, 0, 1, true},
      {"1-bit image goes unchanged", 1, 0, 1, false},
      {"mono raster printer", 8, PLAT_PRINTER_RASTER_MONO, 1, true},
      {"PostScript printer reporting two colours", 24, PLAT_PRINTER_POSTSCRIPT, 1, false},
      {"16-colour device", 24, 0, 4, false},
      {"true colour reports -1 colours", 24, 0, 24, false},
  };
  testsupport::TempDir dir;
  std::string out = dir.file("o%d");
  for (const Case& c : cases) {
    PLAT_HDC dc;
    // The kind 0 selects a memory device, and device_bits is used only for those; in the printer
    // rows it has no effect.
    if (c.printer) {
      PLAT_PRINTER_CONFIG pc{};
      pc.kind = c.printer;
      pc.page_width = pc.page_height = 4;
      pc.output = out.c_str();
      dc = plat_create_printer(&pc);
    } else {
      dc = plat_create_memory_device(c.device_bits, 4, 4);
    }
    EXPECT_EQ(imgkit::device_wants_mono(dc, c.image_bits), c.mono) << c.what;
    plat_delete_dc(dc);
  }
}

TEST_F(Display, PostScriptPrinterGetsTheColoursUndithered) {
  TestDib dib = picture(24, 9, 6);
  int h = dib.make_handle();
  testsupport::TempDir dir;
  std::string out = dir.file("o.ps");
  PLAT_PRINTER_CONFIG pc{};
  pc.kind = PLAT_PRINTER_POSTSCRIPT;
  pc.page_width = 30, pc.page_height = 20;
  pc.output = out.c_str();
  PLAT_HDC dc = plat_create_printer(&pc);
  plat_start_doc(dc, "t");
  plat_start_page(dc);
  ASSERT_EQ(IMG_print_bitmap(h, dc, 2, 3, 9, 6), 0);
  for (int y = 0; y < 6; ++y)
    for (int x = 0; x < 9; ++x) ASSERT_EQ(device_rgb(dc, x + 2, y + 3), dib.colour(x, y));
  plat_end_doc(dc);
  plat_delete_dc(dc);
  IMG_delete_bitmap(h);
}

TEST_F(Display, EdgeCasesDrawNothingOrFailCleanly) {
  TestDib dib = picture(1, 70000, 1);
  // The scaling must be done in more than 32 bits. 70000 << 16 is 4587520000, and cut to 32 bits
  // it would send position 1 to source pixel 637, which is white.
  for (int x = 0; x < 70000; ++x) dib.set(x, 0, x % 10000 == 0 || x == 69995 ? 0 : 1);
  int wide = dib.make_handle();
  ASSERT_GE(wide, 0);
  PLAT_HDC dc = plat_create_memory_device(24, 8, 4);
  // A step above 2^16 * 65536 / 7: position i takes source pixel i * 10000, all black.
  ASSERT_EQ(IMG_display_bitmap(wide, dc, 0, 0, 7, 1), 0);
  for (int x = 0; x < 7; ++x) EXPECT_EQ(device_rgb(dc, x, 0), 0u) << x;
  // Zero extents succeed without drawing. INT32_MIN is refused because its positive counterpart
  // does not fit in 32 bits, and a row of 1000000 pixels needs about 3 MB. Display and print must
  // agree on each result.
  struct Case {
    const char* what;
    int32_t w, h;
    int result;
  } cases[] = {
      {"width 0", 0, 3, 0},
      {"height 0", 3, 0, 0},
      {"width INT_MIN", INT32_MIN, 3, IMG_ERR_HEADER},
      {"height INT_MIN", 3, INT32_MIN, IMG_ERR_HEADER},
      {"band row over the budget", 1000000, 2, IMG_ERR_MEMORY},
  };
  // Journalling starts after the successful draw above, so the expected count of 0 covers just the
  // refused calls.
  plat_journal_enable(1);
  for (const Case& c : cases) {
    EXPECT_EQ(IMG_display_bitmap(wide, dc, 0, 1, c.w, c.h), c.result) << c.what;
    EXPECT_EQ(IMG_print_bitmap(wide, dc, 0, 1, c.w, c.h), c.result) << c.what;
  }
  EXPECT_EQ(plat_journal_size(), 0);
  plat_journal_enable(0);
  // A refused display still releases the display palette, as every display does.
  ASSERT_EQ(IMG_bitmap_palette(wide, dc), 0);
  EXPECT_EQ(IMG_display_bitmap(wide, dc, 0, 1, INT32_MIN, 3), IMG_ERR_HEADER);
  EXPECT_EQ(imgkit::slot_get(wide)->display_palette, 0);
  // A crop rectangle reaching outside the image is clamped to it.
  imgkit::BitmapSlot* slot = imgkit::slot_get(wide);
  // The fields are written straight into the slot, so the clamping tested is the one done while
  // drawing.
  slot->crop_x = 69990;
  slot->crop_width = 5000;
  slot->crop_y = -4;
  slot->crop_height = 40;
  EXPECT_EQ(IMG_display_bitmap(wide, dc, 0, 0, 8, 2), 0);
  plat_delete_memory_device(dc);
  dc = plat_create_memory_device(24, 10, 1);
  slot->crop_width = 5000;  // clamped to the 10 pixels left of 69990
  EXPECT_EQ(IMG_display_bitmap(wide, dc, 0, 0, 10, 1), 0);
  // The crop starts at 69990, which puts the black pixel 69995 at x = 5.
  for (int x = 0; x < 10; ++x) EXPECT_EQ(device_rgb(dc, x, 0), x == 5 ? 0u : 0xFFFFFFu) << x;
  EXPECT_EQ(IMG_display_bitmap(-1, dc, 0, 0, 8, 2), IMG_ERR_HANDLE);
  EXPECT_EQ(IMG_print_bitmap_fast(-1, dc, 0, 0, 8, 2), IMG_ERR_HANDLE);
  EXPECT_EQ(IMG_bitmap_palette(wide + 100, dc), IMG_ERR_HANDLE);
  plat_delete_memory_device(dc);
  IMG_delete_bitmap(wide);
}

// The widest band row the band buffer takes: 24-bit rows of 20466 pixels are drawn, 20467 are
// refused instead of leaving the device blank and reporting success.
TEST_F(Display, RowsWiderThanTheBandBufferFail) {
  TestDib dib(4, 2, 24);
  // One colour throughout makes the check of the last column independent of how the 4 pixels are
  // stretched.
  for (int x = 0; x < 4; ++x) dib.set(x, 0, rgb(10, 20, 30)), dib.set(x, 1, rgb(10, 20, 30));
  int h = dib.make_handle();
  ASSERT_GE(h, 0);
  // The limit lies between two padded row sizes: 20466 pixels need 61398 bytes, stored as 61400,
  // and 20467 need 61401, stored as 61404.
  for (int32_t w : {20466, 20467}) {
    PLAT_HDC dc = plat_create_memory_device(24, w, 2);
    int r = IMG_display_bitmap(h, dc, 0, 0, w, 2);
    if (w == 20466) {
      EXPECT_EQ(r, 0);
      EXPECT_EQ(device_rgb(dc, w - 1, 1), rgb(10, 20, 30));
    } else {
      EXPECT_EQ(r, IMG_ERR_MEMORY);
      EXPECT_EQ(IMG_print_bitmap(h, dc, 0, 0, w, 2), IMG_ERR_MEMORY);
    }
    plat_delete_memory_device(dc);
  }
  IMG_delete_bitmap(h);
}

int g_status_calls = 0;
// Calls one to five return 0 and let the work go on; the sixth returns -77, which the print must
// pass on unchanged. The counter is global because the callback receives no pointer of the
// caller's, so each test has to reset it first.
int stop_after_five(int32_t, int32_t) { return ++g_status_calls > 5 ? -77 : 0; }

TEST_F(Display, PrintStopsOnTheStatusCallback) {
  TestDib dib = picture(8, 4, 4);
  int h = dib.make_handle();
  PLAT_HDC dc = plat_create_memory_device(24, 20, 20);
  g_status_calls = 0;
  IMG_set_statusbar(1, stop_after_five, 1);
  EXPECT_EQ(IMG_print_bitmap(h, dc, 0, 0, 20, 20), -77);
  EXPECT_EQ(g_status_calls, 6);
  // The counter still stands at 6, so even one call from the display would return -77 and fail
  // this check.
  EXPECT_EQ(IMG_display_bitmap(h, dc, 0, 0, 20, 20), 0);  // the display does not ask
  plat_delete_memory_device(dc);
  IMG_delete_bitmap(h);
}

TEST_F(Display, ToneSettingsReachDisplayAndPrint) {
  // Gamma, brightness and contrast as a decoded image may carry them: every level of every
  // pixel through the colour tone table, on the display and the print road alike.
  uint8_t table[256];
  imgkit::tone_table_build(150, 5, 10, table);
  for (int bits : {8, 24}) {
    TestDib dib = picture(bits, 9, 5);
    int h = dib.make_handle();
    IMG_set_gamma(h, 150);
    // IMG_set_lut takes contrast before brightness, the reverse of tone_table_build above: 10 and
    // 5 here match 5 and 10 there.
    ASSERT_EQ(IMG_set_lut(h, 10, 5), 0);
    for (bool print : {false, true}) {
      SCOPED_TRACE(testing::Message() << bits << " bits, " << (print ? "print" : "display"));
      PLAT_HDC dc = plat_create_memory_device(24, 9, 5);
      ASSERT_EQ(print ? IMG_print_bitmap(h, dc, 0, 0, 9, 5) : IMG_display_bitmap(h, dc, 0, 0, 9, 5), 0);
      for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 9; ++x) {
          uint32_t c = dib.colour(x, y);
          ASSERT_EQ(device_rgb(dc, x, y), rgb(table[c >> 16], table[(c >> 8) & 255], table[c & 255])) << x << "," << y;
        }
      plat_delete_memory_device(dc);
    }
    IMG_delete_bitmap(h);
  }
}

TEST_F(Display, MonochromePrintStopsOnTheStatusCallback) {
  // On the Stucki road the grey lines are asked for ahead: three before the first, then one a line.
  TestDib dib = picture(24, 6, 6);
  int h = dib.make_handle();
  PLAT_HDC dc = plat_create_memory_device(1, 20, 20);
  g_status_calls = 0;
  IMG_set_statusbar(1, stop_after_five, 1);
  // The sixth call comes after the three look-ahead lines and three more, well before the 20 lines
  // are done.
  EXPECT_EQ(IMG_print_bitmap(h, dc, 0, 0, 20, 20), -77);
  EXPECT_EQ(g_status_calls, 6);
  g_status_calls = 0;
  EXPECT_EQ(IMG_display_bitmap(h, dc, 0, 0, 20, 20), 0);
  EXPECT_EQ(g_status_calls, 0) << "the display does not ask";
  plat_delete_memory_device(dc);
  IMG_delete_bitmap(h);
}

TEST_F(Display, DisplayPalettes) {
  TestDib four = picture(4, 4, 2), mono = picture(1, 4, 2), eight = picture(8, 4, 2), full = picture(24, 4, 2);
  int h4 = four.make_handle(), h1 = mono.make_handle(), h8 = eight.make_handle(), h24 = full.make_handle();
  // Autocolour changes the result for 1-bit images, which then need no palette, and for 8-bit
  // ones, which switch to the fixed 3-3-2 palette. The 4-bit image keeps its own 16 colours in
  // both modes, and the 24-bit one has no colours of its own to offer.
  struct Case {
    int handle;
    int autocolour;
    int entries;  // 0: no palette
    bool is_332;
  } cases[] = {{h4, 0, 16, false}, {h4, 1, 16, false}, {h1, 1, 0, false}, {h1, 0, 2, false},
               {h8, 0, 256, false}, {h8, 1, 256, true}, {h24, 0, 256, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "handle " << c.handle << " auto " << c.autocolour);
    IMGLOW_autocolor(c.autocolour);
    int pal = IMG_get_bitmap_palette(c.handle);
    ASSERT_GE(pal, 0);
    if (!c.entries) {
      // Here 0 means that no palette is needed and is not an error, since errors are negative.
      // There is nothing to delete, hence the continue.
      EXPECT_EQ(pal, 0);
      continue;
    }
    EXPECT_EQ(plat_get_palette_entries(pal, 0, 0, nullptr), c.entries);
    PLAT_PALETTEENTRY e[256];
    plat_get_palette_entries(pal, 0, 256, e);
    if (c.is_332) {
      EXPECT_EQ(e[0xFF].red, 255);
      // 0x25 is 001 001 01 in binary: one step of seven in red and in green, 36 each, and one step
      // of three in blue, 85.
      EXPECT_EQ(e[0x25].red, 1 * 255 / 7);
      EXPECT_EQ(e[0x25].green, 1 * 255 / 7);
      EXPECT_EQ(e[0x25].blue, 85);
    } else {
      // The image's colours through the tone table (gamma 100: unchanged).
      const TestDib& d = c.handle == h4 ? four : c.handle == h1 ? mono : eight;
      // Pixel (1, 0) has index 1 in each of these pictures, so palette entry 1 is compared, for
      // the 4-bit image (67, 181, 229).
      uint32_t want = d.colour(1, 0);
      int i = static_cast<int>(d.get(1, 0));
      EXPECT_EQ(rgb(e[i].red, e[i].green, e[i].blue), want);
    }
    // The returned palette belongs to the caller, unlike the one IMG_bitmap_palette keeps in the
    // slot.
    plat_delete_object(pal);
  }
  IMGLOW_autocolor(0);
  EXPECT_EQ(IMG_get_bitmap_palette(-3), IMG_ERR_HANDLE);
  for (int h : {h4, h1, h8, h24}) IMG_delete_bitmap(h);
}

TEST_F(Display, DeleteKeepReleasesTheDisplayPalette) {
  TestDib dib = picture(8, 4, 2);
  void* block = testsupport::global_copy(dib.bytes());
  int h = IMG_create_handle_keep(block);
  PLAT_HDC dc = plat_create_memory_device(8, 4, 2);
  ASSERT_EQ(IMG_bitmap_palette(h, dc), 0);
  // Counted once the palette is selected, so the deletion must bring the number down by exactly
  // one.
  long palettes = plat_gdi_live_objects(PLAT_OBJ_PALETTE);
  EXPECT_EQ(IMG_delete_bitmap_keep(h), 0);
  EXPECT_EQ(plat_gdi_live_objects(PLAT_OBJ_PALETTE), palettes - 1);
  EXPECT_EQ(plat_realize_palette(dc), 0);  // the DC fell back to its default palette
  plat_delete_memory_device(dc);
  // Deleting with keep leaves the memory block to the caller, who frees it after the handle is
  // gone.
  testsupport::free_global(block);
}

TEST_F(Display, FastPrintScalesByTheDevicesFactor) {
  // A device that scales on its own reports left shifts: the device rectangle grows by them.
  TestDib dib = picture(24, 4, 3);
  int h = dib.make_handle();
  // Different shifts in x and y catch swapped axes: {2, 0} turns 4 x 3 into 16 x 3. The origin (1,
  // 2) is not shifted.
  for (PLAT_POINT factor : {PLAT_POINT{1, 1}, PLAT_POINT{2, 0}}) {
    SCOPED_TRACE(testing::Message() << factor.x << "," << factor.y);
    PLAT_DEVICE_CONFIG config{};
    config.bits = 24;
    config.width = config.height = 20;
    config.escapes = PLAT_ESC_SCALING;
    config.scaling = factor;
    PLAT_HDC dc = plat_create_memory_device_ex(&config);
    plat_journal_enable(1);
    ASSERT_EQ(IMG_print_bitmap_fast(h, dc, 1, 2, 4, 3), 0);
    // A single entry shows that the fast print hands over the picture in one call.
    ASSERT_EQ(plat_journal_size(), 1);
    PLAT_JOURNAL_ENTRY e;
    plat_journal_get(0, &e);
    plat_journal_enable(0);
    EXPECT_EQ(e.x, 1);
    EXPECT_EQ(e.y, 2);
    EXPECT_EQ(e.width, 4 << factor.x);
    EXPECT_EQ(e.height, 3 << factor.y);
    int sx = 1 << factor.x, sy = 1 << factor.y;
    for (int y = 0; y < 3 * sy; ++y)
      for (int x = 0; x < 4 * sx; ++x) ASSERT_EQ(device_rgb(dc, 1 + x, 2 + y), dib.colour(x / sx, y / sy)) << x << "," << y;
    plat_delete_memory_device(dc);
  }
  IMG_delete_bitmap(h);
}

TEST_F(Display, FastPrintMapsLogicalUnits) {
  TestDib dib = picture(24, 4, 3);
  int h = dib.make_handle();
  PLAT_HDC dc = plat_create_memory_device(24, 20, 20);
  // The mode is set first because, as in GDI, viewport extents take effect only in the scalable
  // modes.
  plat_set_map_mode(dc, PLAT_MM_ANISOTROPIC);
  plat_set_viewport_ext_ex(dc, 2, 2, nullptr);
  plat_set_viewport_org_ex(dc, 1, 1, nullptr);
  // Logical (1, 1) lands on device 1 * 2 + 1 = 3 in both directions, and 4 x 3 units cover 8 x 6
  // pixels.
  ASSERT_EQ(IMG_print_bitmap_fast(h, dc, 1, 1, 4, 3), 0);
  for (int y = 0; y < 6; ++y)
    for (int x = 0; x < 8; ++x) ASSERT_EQ(device_rgb(dc, 3 + x, 3 + y), dib.colour(x / 2, y / 2)) << x << "," << y;
  // The mapping is as the caller left it.
  EXPECT_EQ(plat_get_map_mode(dc), PLAT_MM_ANISOTROPIC);
  PLAT_SIZE ext;
  plat_get_viewport_ext_ex(dc, &ext);
  EXPECT_EQ(ext.cx, 2);
  PLAT_POINT org;
  plat_get_viewport_org_ex(dc, &org);
  EXPECT_EQ(org.x, 1);
  plat_delete_memory_device(dc);
  IMG_delete_bitmap(h);
}

}  // namespace
