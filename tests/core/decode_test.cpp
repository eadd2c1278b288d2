/*
 * Runs whole decodes through the public calls and checks the resulting DIBs, headers and palettes
 * against values worked out by hand or by a second decode. Most tests build a file with
 * fake::make_file, turn it into a handle with the fixture's decode, and read lines back top down
 * with row_of. Decode size, reduction and status callback are settings that outlast a decode, so
 * loops set them again on each pass and the fixture resets them before each test. Each handle must
 * be deleted before its test ends, because the fixture then compares the counts of handles and
 * memory blocks.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "core/ordered_dither.h"
#include "core/dib_edit.h"
#include "core/decode.h"
#include "core/dib.h"
#include "core/settings.h"
#include "core/slots.h"
#include "core/stream.h"
#include "support/fake_format.h"
#include "imgkit_platform.h"
#include "support/test_support.h"

using namespace imgkit;

namespace {

// Gives each test fresh settings and a leak check. It also holds the helpers that turn file bytes
// into a handle and a handle back into rows.
class Decode : public ::testing::Test {
 protected:
  // The block count is taken after the reset, so blocks the reset itself frees or allocates do not
  // look like a change made by the test.
  void SetUp() override {
    settings_reset();
    blocks_ = plat_global_live_blocks();
  }
  // Runs even when an ASSERT has ended the test early. The deletes after that ASSERT were then
  // skipped, so a leak reported here may just follow from the first failure.
  void TearDown() override {
    EXPECT_EQ(slot_table_count(), 0) << "handles left behind";
    EXPECT_EQ(tracked_count(), 0);
    EXPECT_EQ(plat_global_live_blocks(), blocks_) << "blocks leaked";
  }
  // Decodes bytes through a global block; returns the handle or the error.
  int decode(const std::vector<uint8_t>& file, int page = 0) {
    // The source block is freed before the handle is returned, so at TearDown it no longer weighs
    // in the block count and the handle has to stand without it.
    void* p = testsupport::global_copy(file);
    int h = IMG_decompress_bitmap_mem(p, page);
    testsupport::free_global(p);
    return h;
  }
  static std::vector<uint8_t> row_of(int handle, int line) {
    BitmapSlot* s = slot_get(handle);
    SlotDib dib(handle);
    const uint8_t* r = dib.row(s->height - 1 - line);
    return std::vector<uint8_t>(r, r + s->row_size);
  }
  long blocks_ = 0;
  // As a member it is constructed before SetUp and destroyed after TearDown, so whatever it
  // allocates at construction is already in blocks_.
  fake::Registration fake_;
};

// Byte x of row y is 7y + x modulo 256, so row 1 starts 7, 8, 9. The first bytes of up to 256 rows
// all differ, which makes a misplaced line visible.
std::vector<std::vector<uint8_t>> numbered_rows(int height, int bytes) {
  std::vector<std::vector<uint8_t>> rows(height, std::vector<uint8_t>(bytes));
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < bytes; ++x) rows[y][x] = static_cast<uint8_t>(y * 7 + x);
  return rows;
}

TEST_F(Decode, LinesLandTopDownWhateverOrderTheyArrive) {
  auto rows = numbered_rows(5, 6);
  for (bool bottom_up : {false, true}) {
    fake::reader.bottom_up = bottom_up;
    int h = decode(fake::make_file(6, 5, 8, {}, rows));
    ASSERT_GE(h, 0);
    for (int y = 0; y < 5; ++y) {
      auto r = row_of(h, y);
      EXPECT_EQ(std::vector<uint8_t>(r.begin(), r.begin() + 6), rows[y]) << "line " << y;
      // Six 8-bit pixels are padded to a row of eight bytes; byte 6 is the first padding byte and
      // must be zero.
      EXPECT_EQ(r[6], 0);
    }
    BitmapSlot* s = slot_get(h);
    EXPECT_EQ(plat_global_lock_count(s->dib_memory), 0) << "the DIB is unlocked between calls";
    EXPECT_EQ(s->display_row, -1);
    EXPECT_EQ(s->gamma, 150u);
    IMG_delete_bitmap(h);
  }
}

TEST_F(Decode, BuiltBlockHasRoomForTheLargestPalette) {
  int h = decode(fake::make_file(10, 3, 24, {}, numbered_rows(3, 30)));
  ASSERT_GE(h, 0);
  BitmapSlot* s = slot_get(h);
  // Ten 24-bit pixels take 30 bytes, padded to 32. The expected size counts four such rows for a
  // three-line image and then adds 2040, 2168 bytes in all.
  EXPECT_EQ(plat_global_size(s->dib_memory), 32u * 4 + 0 + 2040);
  IMG_delete_bitmap(h);
}

TEST_F(Decode, PageNumbersReachTheReaderFlagged) {
  struct Case {
    int page;
    uint32_t start;
  };
  // Page 0 reaches the reader as plain 0, while other pages carry the top bit as well: page 2
  // becomes 0x80000002.
  for (Case c : {Case{0, 0u}, Case{2, 0x80000002u}, Case{1, 0x80000001u}}) {
    int h = decode(fake::make_file(2, 2, 8, {}, numbered_rows(2, 2)), c.page);
    ASSERT_GE(h, 0);
    EXPECT_EQ(fake::reader.last_start, c.start);
    IMG_delete_bitmap(h);
  }
}

TEST_F(Decode, DecodeSizeShrinksAndKeepsTheFirstLineOfEachTarget) {
  // 640 x 480, 8 bits, each line filled with its own number (mod 256).
  std::vector<std::vector<uint8_t>> rows(480, std::vector<uint8_t>(640));
  // The x / 64 term raises the value by one every 64 source pixels. Source pixels 63 and 64
  // therefore differ, and a column that is off by one at that edge shows up.
  for (int y = 0; y < 480; ++y)
    for (int x = 0; x < 640; ++x) rows[y][x] = static_cast<uint8_t>(y + (x / 64));
  auto file = fake::make_file(640, 480, 8, {}, rows);
  IMGLOW_set_decompsize(100, 100);
  int h = decode(file);
  ASSERT_GE(h, 0);
  int32_t w, ht, bits;
  IMG_bitmap_info(h, &w, &ht, &bits);
  EXPECT_EQ(w, 100);
  EXPECT_EQ(ht, 100);
  EXPECT_EQ(bits, 8);
  // Target line t holds source line ceil(t * 4.8): the first that maps to it. Pixel i takes
  // source pixel floor(i * step / 65536) with the truncated step 640 * 65536 / 100 = 419430,
  // so pixel 10 is source pixel 63, not 64.
  for (int t : {0, 1, 50, 99}) {
    // Integer form of the ceiling: t = 1 gives 579 / 100 = 5, and t = 99 gives 47619 / 100 = 476.
    int source = (t * 480 + 99) / 100;
    auto r = row_of(h, t);
    for (int i : {0, 9, 10, 99}) EXPECT_EQ(r[i], static_cast<uint8_t>(source + ((i * 419430) >> 16) / 64)) << t << "," << i;
  }
  IMG_delete_bitmap(h);
  // Not smaller in both directions: ignored entirely.
  IMGLOW_set_decompsize(800, 100);
  h = decode(file);
  IMG_bitmap_info(h, &w, &ht, &bits);
  EXPECT_EQ(w, 640);
  EXPECT_EQ(ht, 480);
  IMG_delete_bitmap(h);
}

TEST_F(Decode, DecodeSizeScalesPackedPixels) {
  // 16 x 2, 1 bit: alternating pairs 11001100 11001100 -> 8 wide takes every second pixel.
  IMGLOW_set_decompsize(8, 1);
  // Bits 0, 2, 4 and 6 of 0xCC are 1, 0, 1, 0, so two such bytes give 0xAA. The second line is all
  // ones; if it replaced the first in the single target line, the result would be 0xFF.
  int h = decode(fake::make_file(16, 2, 1, {}, {{0xCC, 0xCC}, {0xFF, 0xFF}}));
  ASSERT_GE(h, 0);
  EXPECT_EQ(row_of(h, 0)[0], 0xAA);
  IMG_delete_bitmap(h);
  // 4 bits: nibbles 0..7 halve to 0, 2, 4, 6.
  IMGLOW_set_decompsize(4, 1);
  h = decode(fake::make_file(8, 2, 4, {}, {{0x01, 0x23, 0x45, 0x67}, {}}));
  ASSERT_GE(h, 0);
  EXPECT_EQ(row_of(h, 0)[0], 0x02);
  EXPECT_EQ(row_of(h, 0)[1], 0x46);
  IMG_delete_bitmap(h);
}

// A 1-bit "BM" file with a black-and-white palette, rows given top line first.
std::vector<uint8_t> mono_bmp(int32_t width, const std::vector<std::vector<uint8_t>>& rows) {
  uint32_t stride = row_size(width, 1);
  // File header, info header and two palette entries of four bytes: pixels start at byte 62.
  uint32_t offset = 14 + 40 + 8;
  std::vector<uint8_t> f(offset + stride * rows.size(), 0);
  auto put32 = [&](size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) f[at + i] = static_cast<uint8_t>(v >> (8 * i));
  };
  f[0] = 'B', f[1] = 'M';
  put32(2, static_cast<uint32_t>(f.size()));
  put32(10, offset);
  put32(14, 40);
  put32(18, static_cast<uint32_t>(width));
  put32(22, static_cast<uint32_t>(rows.size()));
  // Low bytes of the plane count and of the bit depth. Their high bytes, the compression field and
  // palette entry 0 (black) keep the zeros the vector was filled with.
  f[26] = 1, f[28] = 1;
  f[58] = f[59] = f[60] = 255;  // entry 1 white
  for (size_t y = 0; y < rows.size(); ++y)
    std::copy(rows[y].begin(), rows[y].end(), f.begin() + offset + (rows.size() - 1 - y) * stride);
  return f;
}

TEST_F(Decode, DecodeSizeStepKeepsItsHighBits) {
  // 140000 pixels into 2: the step, 70000 << 16, does not fit in 32 bits. Pixel 1 must come
  // from source pixel 70000, the only black one.
  const int32_t width = 140000;
  std::vector<uint8_t> row(row_size(width, 1), 0xFF);
  // 70000 is a multiple of 8, so this clears the top bit of byte 8750 and leaves 0x7F there. Cut
  // to 32 bits, the step would lead to source pixel 70000 - 65536 = 4464, which is white.
  row[70000 / 8] = static_cast<uint8_t>(~(0x80 >> (70000 % 8)));
  IMGLOW_set_decompsize(2, 1);
  // The row is given twice because a decode size counts only when it is smaller in both
  // directions; a one-line image would not be shrunk to a height of 1.
  int h = decode(mono_bmp(width, {row, row}));
  ASSERT_GE(h, 0);
  EXPECT_EQ(row_of(h, 0)[0] & 0xC0, 0x80) << "pixel 0 white, pixel 1 black";
  IMG_delete_bitmap(h);
}

// Settings a status callback changes in the middle of a decode: the decode keeps those it
// started with.
struct MidDecodeChange {
  const char* name;
  int32_t size_before[2], size_after[2];
  int32_t reduction_before, reduction_after;
};
// The callback is a plain function and can't capture anything, so the current case and the call
// count reach it through these globals. Both must be set before the decode that uses the callback.
const MidDecodeChange* g_change;
int g_change_calls;
// Acts on the third call, when the decode of the eight-line image is already under way, and
// returns 0 so that it goes on.
int change_settings_on_third_line(int32_t, int32_t) {
  if (++g_change_calls == 3) {
    IMGLOW_set_decompsize(g_change->size_after[0], g_change->size_after[1]);
    IMGLOW_set_decomp_reduction(g_change->reduction_after);
  }
  return 0;
}

TEST_F(Decode, SettingsChangedDuringADecodeDoNotChangeIt) {
  const MidDecodeChange cases[] = {
      {"size dropped", {4, 4}, {0, 0}, 0, 0},
      {"size set", {0, 0}, {4, 4}, 0, 0},
      {"size changed", {4, 4}, {6, 2}, 0, 0},
      {"reduction set", {0, 0}, {0, 0}, 0, 1},
      {"reduction dropped", {4, 4}, {4, 4}, 1, 0},
  };
  // 8 x 8, 8 bits, grey palette; pixel (x, y) = 16 y + x.
  std::vector<uint8_t> grey;
  for (int i = 0; i < 256; ++i) grey.insert(grey.end(), {uint8_t(i), uint8_t(i), uint8_t(i), 0});
  std::vector<std::vector<uint8_t>> rows(8, std::vector<uint8_t>(8));
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) rows[y][x] = static_cast<uint8_t>(16 * y + x);
  auto file = fake::make_file(8, 8, 8, grey, rows);
  for (const MidDecodeChange& c : cases) {
    SCOPED_TRACE(c.name);
    // What the decode gives when nothing changes.
    IMG_set_statusbar(0, nullptr, 0);
    // The callback of the previous case left that case's changed values in force, so the starting
    // values are set again before the reference decode.
    IMGLOW_set_decompsize(c.size_before[0], c.size_before[1]);
    IMGLOW_set_decomp_reduction(c.reduction_before);
    int want = decode(file);
    ASSERT_GE(want, 0);
    g_change = &c;
    g_change_calls = 0;
    IMG_set_statusbar(0, change_settings_on_third_line, 1);
    IMGLOW_set_decompsize(c.size_before[0], c.size_before[1]);
    IMGLOW_set_decomp_reduction(c.reduction_before);
    int got = decode(file);
    IMG_set_statusbar(0, nullptr, 0);
    ASSERT_GE(got, 0);
    IMG_IMAGEHEADER a, b;
    IMGLOW_get_bitmap_header(want, &a);
    IMGLOW_get_bitmap_header(got, &b);
    // Both headers start uninitialised, so the comparison stops at the last palette entry the
    // header calls for.
    EXPECT_EQ(std::memcmp(&a, &b, kHeaderSize + palette_size(&a.bmi)), 0) << "header and palette";
    for (int y = 0; y < a.bmi.biHeight; ++y) EXPECT_EQ(row_of(got, y), row_of(want, y)) << "line " << y;
    IMG_delete_bitmap(want);
    IMG_delete_bitmap(got);
  }
}

struct ReductionCase {
  const char* name;
  // The requested depth and the resulting one are kept apart because a request may be ignored: a
  // 4-bit source asked for 8 bits stays at 4.
  int width, bits, reduce, want_bits;
  std::vector<uint8_t> palette;  // of the source
  std::vector<uint8_t> row;      // line 0
  std::vector<uint8_t> want;     // leading bytes of DIB line 0
};

TEST_F(Decode, ReductionsUseTheThresholdMatrix) {
  std::vector<uint8_t> grey16;
  // Steps of 17 spread the 16 greys over the full range, from 0 for index 0 to 255 for index 15.
  for (int i = 0; i < 16; ++i) grey16.insert(grey16.end(), {uint8_t(i * 17), uint8_t(i * 17), uint8_t(i * 17), 0});
  const ReductionCase cases[] = {
      // 24 -> 8 (pixels B 50, G 100, R 200): x=0 takes column (2-0)&7 = 2, m 32: red 5.49 of
      // 7 steps + 0.12 -> 5, green 2.74 + 0.12 -> 2, blue 0.59 + 0.12 -> 0: 168; x=1 column 1,
      // m 128, + 0.5: 5, 3, 1 -> 173. The column runs from the right edge.
      {"24to8", 2, 24, 8, 8, {}, {50, 100, 200, 50, 100, 200}, {168, 173}},
      // 24 -> 4: white sets every bit (grey 213 >= 4), black none.
      {"24to4", 2, 24, 4, 4, {}, {255, 255, 255, 0, 0, 0}, {0xF0}},
      // 24 -> 1: luminance must exceed m strictly: lum 4 at m 4 is black, 198 at m 128 white,
      // 5 at m 32 black.
      {"24to1", 3, 24, 1, 1, {}, {5, 5, 5, 200, 200, 200, 6, 6, 6}, {0x40}},
      // 4 -> 1 through the palette: indices 15, 0, 15, 15.
      {"4to1", 4, 4, 1, 1, grey16, {0xF0, 0xFF}, {0xB0}},
      // Requests that are not honoured leave the image as it is.
      {"8to8", 3, 8, 8, 8, {}, {1, 2, 3}, {1, 2, 3}},
      {"1to1", 8, 1, 1, 1, {}, {0x5A}, {0x5A}},
      {"4to8", 2, 4, 8, 4, grey16, {0x12}, {0x12}},
  };
  // An 8-bit result packs red, green and blue as 3, 3 and 2 bits: steps 5, 2, 0 give 160 + 8 + 0 =
  // 168, and 5, 3, 1 give 173. At one bit the leftmost pixel is the top bit, so black, white,
  // black is 0x40. With images one line high, only row 0 of the matrix is used here.
  for (const ReductionCase& c : cases) {
    IMGLOW_set_decomp_reduction(c.reduce);
    int h = decode(fake::make_file(c.width, 1, c.bits, c.palette, {c.row}));
    ASSERT_GE(h, 0) << c.name;
    int32_t w, ht, bits;
    IMG_bitmap_info(h, &w, &ht, &bits);
    EXPECT_EQ(bits, c.want_bits) << c.name;
    auto r = row_of(h, 0);
    EXPECT_EQ(std::vector<uint8_t>(r.begin(), r.begin() + c.want.size()), c.want) << c.name;
    IMG_delete_bitmap(h);
  }
}

// Pixel x of a packed DIB row at 1, 4, 8 (an index) or 24 bits (0xBBGGRR as stored).
uint32_t pixel_at(const std::vector<uint8_t>& row, int x, int bits) {
  // Packed pixels run from the high bits down: at 4 bits, pixel 0 is the high nibble of byte 0 and
  // pixel 1 the low one. Any depth other than 1, 4 or 8 is read as three bytes per pixel.
  switch (bits) {
    case 1: return (row[x >> 3] >> (7 - (x & 7))) & 1;
    case 4: return (x & 1) ? row[x >> 1] & 0x0F : row[x >> 1] >> 4;
    case 8: return row[x];
    default: return row[3 * x] | row[3 * x + 1] << 8 | uint32_t{row[3 * x + 2]} << 16;
  }
}

TEST_F(Decode, ReductionsTakeTheMatrixRowOfEachLine) {
  // Sixteen lines of one colour: only the line number changes the threshold row.
  const int w = 8, h = 16;
  const int b = 90, g = 120, r = 150;
  std::vector<std::vector<uint8_t>> rows(h);
  for (auto& row : rows)
    for (int x = 0; x < w; ++x) row.insert(row.end(), {uint8_t(b), uint8_t(g), uint8_t(r)});
  auto file = fake::make_file(w, h, 24, {}, rows);
  for (int reduce : {8, 4, 1}) {
    SCOPED_TRACE(reduce);
    IMGLOW_set_decomp_reduction(reduce);
    int handle = decode(file);
    ASSERT_GE(handle, 0);
    for (int n = 0; n < h; ++n) {
      const uint8_t* m = kThresholdMatrix[n & 7];
      auto got = row_of(handle, n);
      for (int x = 0; x < w; ++x) {
        uint32_t want;
        if (reduce == 8) {
          // At 8 bits the column counts from the right edge: with w = 8, pixel 0 uses column 0 and
          // pixel 1 column 7. The expected value comes from the library's own function, so this
          // checks which threshold is picked rather than the arithmetic.
          want = ordered_332(r, g, b, m[(w - x) & 7]);
        } else if (reduce == 4) {
          want = static_cast<uint32_t>(ordered_sixteen(r, g, b, m[x & 7], kDitherLow));
        } else {
          // The weights add up to 127, not 128, so white gives 253. This colour gives 15960 >> 7 =
          // 124, and a pixel is white only where the threshold is below that.
          want = (((75 * g + 38 * r + 14 * b) >> 7) & 0xFF) > m[x & 7] ? 1 : 0;
        }
        ASSERT_EQ(pixel_at(got, x, reduce), want) << "line " << n << " pixel " << x;
      }
    }
    IMG_delete_bitmap(handle);
  }
}

TEST_F(Decode, DecodeSizeShrinksWhatEachReductionGives) {
  // 32 x 16 into 8 x 4: target line t holds source line 4t, pixel i source pixel 4i, each as
  // the reduction made it at full size.
  std::vector<std::vector<uint8_t>> rows(16);
  // Blue follows the column, green the line, and red falls as blue rises. No value leaves the byte
  // range and no two source pixels are alike, so without a reduction any wrong pick shows.
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 32; ++x) rows[y].insert(rows[y].end(), {uint8_t(x * 8), uint8_t(y * 16), uint8_t(255 - x * 5)});
  auto file = fake::make_file(32, 16, 24, {}, rows);
  for (int reduce : {0, 8, 4, 1}) {
    SCOPED_TRACE(reduce);
    IMGLOW_set_decomp_reduction(reduce);
    // Turns the decode size off for the full-size reference; the 8 x 4 of the previous pass would
    // otherwise still apply.
    IMGLOW_set_decompsize(0, 0);
    int full = decode(file);
    IMGLOW_set_decompsize(8, 4);
    int small = decode(file);
    ASSERT_GE(full, 0);
    ASSERT_GE(small, 0);
    int32_t w, ht, bits;
    IMG_bitmap_info(small, &w, &ht, &bits);
    EXPECT_EQ(w, 8);
    EXPECT_EQ(ht, 4);
    EXPECT_EQ(bits, reduce ? reduce : 24);
    for (int t = 0; t < 4; ++t) {
      // Fixes the order as reduce first, then shrink. At 4 bits and 1 bit, target pixel 1 carries
      // the threshold of source column 4; shrinking first would give it that of column 1.
      auto want = row_of(full, 4 * t), got = row_of(small, t);
      for (int i = 0; i < 8; ++i) ASSERT_EQ(pixel_at(got, i, bits), pixel_at(want, 4 * i, bits)) << t << "," << i;
    }
    IMG_delete_bitmap(full);
    IMG_delete_bitmap(small);
  }
}

TEST_F(Decode, ReductionInstallsTheDefaultPalette) {
  struct Case {
    int reduce;
    int entry;
    IMG_RGBQUAD want;
  };
  // Colours are listed blue, green, red. Index 28 is binary 000 111 00, full green with no red or
  // blue, and 255 is white.
  const Case cases[] = {{8, 28, {0, 255, 0, 0}}, {8, 255, {255, 255, 255, 0}}, {4, 8, {0, 0, 0, 0}},
                        {4, 1, {0, 0, 200, 0}}, {4, 9, {0, 0, 255, 0}}, {1, 1, {255, 255, 255, 0}}};
  for (const Case& c : cases) {
    IMGLOW_set_decomp_reduction(c.reduce);
    int h = decode(fake::make_file(4, 2, 24, {}, numbered_rows(2, 12)));
    ASSERT_GE(h, 0);
    std::vector<IMG_RGBQUAD> pal(256);
    IMGLOW_get_palette(h, pal.data());
    EXPECT_EQ(std::memcmp(&pal[c.entry], &c.want, 4), 0) << c.reduce << " entry " << c.entry;
    IMG_delete_bitmap(h);
  }
}

int g_status_calls;
// The value given to IMG_set_statusbar comes back unchanged, and the total is the image's line
// count. The non-zero return of the third call ends the decode and becomes its result.
int abort_on_third(int32_t value, int32_t total) {
  EXPECT_EQ(value, 1234);
  EXPECT_EQ(total, 6);
  return ++g_status_calls == 3 ? -5 : 0;
}

TEST_F(Decode, StatusCallbackCanAbortLeavingNothing) {
  g_status_calls = 0;
  IMG_set_statusbar(1234, abort_on_third, 1);
  EXPECT_EQ(decode(fake::make_file(3, 6, 8, {}, numbered_rows(6, 3))), -5);
  // A further call would have raised the count to 4, so this also shows that the decode stopped at
  // once.
  EXPECT_EQ(g_status_calls, 3);
  IMG_set_statusbar(1234, abort_on_third, 0);
  int h = decode(fake::make_file(3, 6, 8, {}, numbered_rows(6, 3)));
  EXPECT_GE(h, 0);
  EXPECT_EQ(g_status_calls, 3) << "off means never called";
  IMG_delete_bitmap(h);
}

TEST_F(Decode, FaultyReadersCannotHurtTheDib) {
  // Success without a header is a bad file, not a handle without an image.
  fake::reader.skip_header = true;
  EXPECT_EQ(decode(fake::make_file(3, 2, 8, {}, numbered_rows(2, 3))), IMG_ERR_HEADER);
  // The reader object is shared by successive decodes, so the flag has to be cleared before the
  // next part can get a header.
  fake::reader.skip_header = false;
  // Stray line numbers are dropped; short lines are zero-filled.
  fake::reader.stray_lines = true;
  fake::reader.short_bytes = 2;
  int h = decode(fake::make_file(8, 2, 8, {}, numbered_rows(2, 8)));
  ASSERT_GE(h, 0);
  auto r0 = row_of(h, 0), r1 = row_of(h, 1);
  // Two bytes arrive for each line and the other six must be zero. Eight pixels fill the row
  // exactly, so the whole row can be compared without padding.
  EXPECT_EQ(r0, (std::vector<uint8_t>{0, 1, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(r1, (std::vector<uint8_t>{7, 8, 0, 0, 0, 0, 0, 0}));
  IMG_delete_bitmap(h);
}

TEST_F(Decode, UnknownDataAndMissingFiles) {
  EXPECT_EQ(decode({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}), IMG_ERR_FORMAT);
  EXPECT_EQ(IMG_decompress_bitmap(""), IMG_ERR_OPEN);
  EXPECT_EQ(IMG_decompress_bitmap("/nonexistent/file"), IMG_ERR_OPEN);
}

TEST_F(Decode, FileInfoFillsTheHeaderWithoutAHandle) {
  testsupport::TempDir dir;
  std::string path = dir.file("x.wpg");
  testsupport::write_file(path, fake::make_file(17, 9, 24, {}, numbered_rows(9, 51)));
  IMG_BITMAPINFOHEADER info{};
  EXPECT_EQ(IMGLOW_get_fileinfo(path.c_str(), &info), 0);
  EXPECT_EQ(info.biWidth, 17);
  EXPECT_EQ(info.biHeight, 9);
  EXPECT_EQ(info.biBitCount, 24);
  EXPECT_EQ(info.biXPelsPerMeter, 300) << "resolution in dots per inch";
  // The header alone is enough for this call: the reader must not have delivered a single line of
  // pixels.
  EXPECT_EQ(fake::reader.lines_delivered, 0);
  EXPECT_EQ(IMGLOW_get_fileinfo("", &info), IMG_ERR_OPEN);
}

TEST_F(Decode, FileAndLengthBoundedEntriesAgree) {
  auto file = fake::make_file(5, 4, 8, {}, numbered_rows(4, 5));
  testsupport::TempDir dir;
  testsupport::write_file(dir.file("a"), file);
  int a = IMG_decompress_bitmap(dir.file("a").c_str());
  // Unlike the fixture's decode, this entry reads straight from the vector's memory and takes its
  // length from the caller.
  int b = IMG_decompress_bitmap_mem_len(file.data(), static_cast<uint32_t>(file.size()), 0);
  ASSERT_GE(a, 0);
  ASSERT_GE(b, 0);
  for (int y = 0; y < 4; ++y) EXPECT_EQ(row_of(a, y), row_of(b, y));
  IMG_delete_bitmap(a);
  IMG_delete_bitmap(b);
  // Cut short by the length: the reader runs out of data.
  EXPECT_EQ(IMG_decompress_bitmap_mem_len(file.data(), 20, 0), IMG_ERR_READ);
}

TEST_F(Decode, NullMemoryPointersAreRefused) {
  // Working callbacks are passed so that the null data pointer is the one thing wrong with the
  // call.
  auto line = [](uint8_t*, void*, int, int) { return 0; };
  auto header = [](IMG_BITMAPINFOHEADER*, void*) { return 0; };
  EXPECT_EQ(IMG_create_handle(nullptr), IMG_ERR_OPEN);
  EXPECT_EQ(IMGLOW_get_filetype_mem(nullptr), IMG_ERR_OPEN);
  EXPECT_EQ(IMG_decompress_bitmap_mem(nullptr, 0), IMG_ERR_OPEN);
  EXPECT_EQ(IMGLOW_decompress_bitmap_mem(nullptr, 0, line, nullptr, header), IMG_ERR_OPEN);
}

TEST(DefaultPalette, Kinds) {
  struct Case {
    const char* kind;
    int bits, entry;
    IMG_RGBQUAD want;
  };
  // Index 0xE3 is binary 111 000 11, full red and blue without green. The last 4-bit entry depends
  // on the kind: 240 for "tiff", 255 for "other".
  const Case cases[] = {
      {"tiff", 1, 0, {0, 0, 0, 0}},        {"anything", 1, 1, {255, 255, 255, 0}},
      {"tiff", 4, 15, {240, 240, 240, 0}}, {"TIFF", 8, 255, {255, 255, 255, 0}},
      {"332", 8, 28, {0, 255, 0, 0}},      {"targa", 8, 255, {255, 255, 255, 0}},
      {"332", 8, 0xE3, {255, 0, 255, 0}},  {"dither", 4, 8, {0, 0, 0, 0}},
      {"dither", 4, 7, {200, 200, 200, 0}}, {"dither", 4, 12, {255, 0, 0, 0}},
      {"pcx", 4, 3, {0, 128, 128, 0}},     {"other", 4, 15, {255, 255, 255, 0}},
  };
  for (const Case& c : cases) {
    IMG_IMAGEHEADER h;
    // The filler makes an entry that default_palette leaves unwritten read as 0xEE bytes, which
    // match none of the expected colours, not even black.
    std::memset(&h, 0xEE, sizeof h);
    header_init(&h.bmi, 4, 4, c.bits);
    default_palette(&h.bmi, c.kind);
    EXPECT_EQ(std::memcmp(&h.palette[c.entry], &c.want, 4), 0) << c.kind << "/" << c.bits << " entry " << c.entry;
  }
}

}  // namespace

// The decode reductions keep the level of a uniform field: 3-3-2 for any colour, the 16
// colours for greys (every channel is lifted at once).
TEST_F(Decode, ReductionsKeepTheMeanLevel) {
  // Sixteen by sixteen pixels hold the 8 x 8 threshold pattern four times over, so the mean is
  // taken over whole patterns.
  const int w = 16, h = 16;
  for (int reduce : {8, 4}) {
    IMGLOW_set_decomp_reduction(reduce);
    for (int v = 0; v <= 255; v += 5) {
      // At 8 bits the channels take different levels: v = 100 gives blue 100, green 155 and red
      // 700 % 256 = 188. At 4 bits all three equal v.
      const int b = v, g = reduce == 8 ? 255 - v : v, r = reduce == 8 ? (v * 7) % 256 : v;
      std::vector<std::vector<uint8_t>> rows(h);
      for (auto& row : rows)
        for (int x = 0; x < w; ++x) row.insert(row.end(), {uint8_t(b), uint8_t(g), uint8_t(r)});
      int handle = decode(fake::make_file(w, h, 24, {}, rows));
      ASSERT_GE(handle, 0);
      testsupport::Picture p;
      // The picture holds RGB triples in place of palette indices, so the mean below is that of
      // the colours the palette gives.
      ASSERT_TRUE(testsupport::picture_of_handle(handle, &p));
      IMG_delete_bitmap(handle);
      double sum[3] = {};
      for (size_t i = 0; i < p.pixels.size(); i += 3) sum[0] += p.pixels[i], sum[1] += p.pixels[i + 1], sum[2] += p.pixels[i + 2];
      const int want[3] = {r, g, b};  // the picture is RGB
      for (int k = 0; k < 3; ++k) EXPECT_NEAR(sum[k] / (w * h), want[k], 2.0) << "reduce " << reduce << " level " << v;
    }
  }
  IMGLOW_set_decomp_reduction(0);
}
