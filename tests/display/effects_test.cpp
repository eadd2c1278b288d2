// Transition effects: block orders through the drawing journal, the finished picture of every
// effect on awkward sizes, the pace, stopping, and refusals.
#include <gtest/gtest.h>

#include <vector>

#include "display/leak_check.h"
#include "imgkit.h"
#include "imgkit_platform.h"
#include "support/dib_fixture.h"

using testsupport::device_rgb;
using testsupport::rgb;
using testsupport::TestDib;

namespace {

constexpr uint32_t kMarker = 0x123456;  // what the target shows where nothing was drawn

class Effects : public DeviceLeakCheck {
 protected:
  void TearDown() override {
    IMGLOW_set_wipedelay(0);
    IMG_set_statusbar(0, nullptr, 0);
    plat_journal_enable(0);
    DeviceLeakCheck::TearDown();
  }
};

// A 24-bit device bitmap whose every pixel differs from its neighbours.
PLAT_HBITMAP picture(int w, int h) {
  TestDib d(w, h, 24);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) d.set(x, y, rgb((x * 37 + y) & 255, (y * 53 + 1) & 255, (x ^ y) & 255));
  PLAT_HDC screen = plat_get_dc(0);
  PLAT_HBITMAP bm = plat_create_dib_bitmap(screen, d.info(), PLAT_CBM_INIT, d.pixels(), d.info(), PLAT_DIB_RGB_COLORS);
  plat_release_dc(0, screen);
  return bm;
}

PLAT_HDC marked_device(int w, int h) {
  PLAT_HDC dc = plat_create_memory_device(24, w, h);
  PLAT_HBRUSH brush = plat_create_solid_brush(PLAT_RGB(0x12, 0x34, 0x56));
  PLAT_HGDIOBJ old = plat_select_object(dc, brush);
  plat_pat_blt(dc, 0, 0, w, h, PLAT_PATCOPY);
  plat_select_object(dc, old);
  plat_delete_object(brush);
  return dc;
}

struct Block {
  int x, y, w, h;
  bool operator==(const Block&) const = default;
};

std::vector<Block> journal_blocks(PLAT_HDC target) {
  std::vector<Block> out;
  for (int i = 0; i < plat_journal_size(); ++i) {
    PLAT_JOURNAL_ENTRY e;
    plat_journal_get(i, &e);
    if (e.dc == target && e.operation == PLAT_JOURNAL_BITBLT) out.push_back(Block{e.x, e.y, e.width, e.height});
  }
  return out;
}

// Each block `times` times in a row, as the pace repeats it.
std::vector<Block> repeated(const std::vector<Block>& blocks, int times) {
  std::vector<Block> out;
  for (const Block& b : blocks)
    for (int i = 0; i < times; ++i) out.push_back(b);
  return out;
}

std::vector<Block> lines(std::initializer_list<int> ys, int w) {
  std::vector<Block> out;
  for (int y : ys) out.push_back(Block{0, y, w, 1});
  return out;
}

std::vector<Block> blinds_64(int h) {
  std::vector<Block> out;
  for (int i = 0; i < 8; ++i)
    for (int centre : {8, 24, 40, 56}) {
      out.push_back(Block{centre + i, 0, 1, h});
      out.push_back(Block{centre - i - 1, 0, 1, h});
    }
  return out;
}

std::vector<Block> top_down(int w, int h) {
  std::vector<Block> out;
  for (int y = 0; y < h; ++y) out.push_back(Block{0, y, w, 1});
  return out;
}

TEST_F(Effects, BlockOrders) {
  struct Case {
    int effect, w, h, weight;
    std::vector<Block> blocks;  // picture coordinates, clipped to the picture
  };
  const Case cases[] = {
      // Lines 10 and 11 of the interlace lie below a 10-line picture and are not copied.
      {5, 6, 10, 2, lines({0, 3, 6, 9, 1, 4, 7, 2, 5, 8}, 6)},
      {4, 20, 3, 2, {{0, 0, 8, 3}, {8, 0, 8, 3}, {16, 0, 4, 3}}},
      {3, 20, 3, 2, {{12, 0, 8, 3}, {4, 0, 8, 3}, {0, 0, 4, 3}}},
      {8, 64, 5, 1, blinds_64(5)},
      {1, 4, 100, 2, top_down(4, 100)},
      // A 16 x 16 checkerboard: blocks 2 x 2, four to a row 4 apart, the phase alternating.
      {6, 16, 16, 3, [] {
         std::vector<Block> out;
         for (int first : {0, 2}) {
           int phase = first;
           for (int y = 0; y < 16; y += 2, phase = 2 - phase)
             for (int k = 0; k < 4; ++k) out.push_back(Block{phase + 4 * k, y, 2, 2});
         }
         return out;
       }()},
      // Box out on 16 x 16: a 2 x 2 ring of 2 x 2 blocks at (6, 6) clockwise, corners repeated.
      {7, 16, 16, 4, [] {
         std::vector<Block> out;
         for (int r = 0; r < 4; ++r) {
           int at = 6 - 2 * r, n = 2 + 2 * r, last = at + 2 * (n - 1);
           for (int k = 0; k < n; ++k) out.push_back(Block{at + 2 * k, at, 2, 2});
           for (int k = 0; k < n; ++k) out.push_back(Block{last, at + 2 * k, 2, 2});
           for (int k = 0; k < n; ++k) out.push_back(Block{last - 2 * k, last, 2, 2});
           for (int k = 0; k + 1 < n; ++k) out.push_back(Block{at, last - 2 * k, 2, 2});
         }
         return out;
       }()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "effect " << c.effect << " on " << c.w << " x " << c.h);
    PLAT_HBITMAP bm = picture(c.w, c.h);
    PLAT_HDC dc = marked_device(c.w + 10, c.h + 10);
    IMGLOW_set_wipedelay(1);
    plat_journal_enable(1);
    ASSERT_EQ(IMG_display_ddb_effect(bm, dc, 0, 0, c.effect), 0);
    EXPECT_EQ(journal_blocks(dc), repeated(c.blocks, c.weight));
    plat_journal_enable(0);
    plat_delete_memory_device(dc);
    plat_delete_object(bm);
  }
}

// Whatever the pattern, the target ends as a plain copy shows it, and nothing outside the
// picture is touched: sizes that are not multiples of 8, narrower than 4, 8 or 16 pixels, and
// heights that end the rings' rows before their columns.
TEST_F(Effects, EveryEffectEndsWithThePlainCopy) {
  const int sizes[][2] = {{1, 1}, {3, 2}, {7, 9}, {9, 7}, {15, 10}, {16, 16}, {20, 13},
                          {33, 17}, {64, 10}, {64, 13}, {10, 64}, {100, 37}};
  IMGLOW_set_wipedelay(1);
  for (const auto& size : sizes) {
    int w = size[0], h = size[1];
    PLAT_HBITMAP bm = picture(w, h);
    PLAT_HDC plain = marked_device(w + 6, h + 6);
    ASSERT_EQ(IMG_display_ddb(bm, plain, 3, 2), 0);
    for (int effect = 1; effect <= 10; ++effect) {
      SCOPED_TRACE(testing::Message() << "effect " << effect << " on " << w << " x " << h);
      PLAT_HDC dc = marked_device(w + 6, h + 6);
      ASSERT_EQ(IMG_display_ddb_effect(bm, dc, 3, 2, effect), 0);
      int wrong = 0;
      for (int y = 0; y < h + 6; ++y)
        for (int x = 0; x < w + 6; ++x) wrong += device_rgb(dc, x, y) != device_rgb(plain, x, y);
      EXPECT_EQ(wrong, 0);
      plat_delete_memory_device(dc);
    }
    EXPECT_EQ(device_rgb(plain, 2, 2), kMarker);
    plat_delete_memory_device(plain);
    plat_delete_object(bm);
  }
}

int g_calls = 0;
int g_stop_at = 0;
int32_t g_value = 0, g_total = 0;
int count_and_stop(int32_t value, int32_t total) {
  g_value = value, g_total = total;
  return ++g_calls >= g_stop_at ? -1 : 0;
}

TEST_F(Effects, StatusCallbackPacesAndStops) {
  PLAT_HBITMAP bm = picture(8, 6);
  PLAT_HDC dc = marked_device(8, 6);
  // 50 x weight 2 = 100 copies of each line, a status call before copies 0, 40 and 80: the fifth
  // call comes before copy 40 of the second line.
  IMGLOW_set_wipedelay(50);
  g_calls = 0, g_stop_at = 5;
  IMG_set_statusbar(77, count_and_stop, 1);
  plat_journal_enable(1);
  EXPECT_EQ(IMG_display_ddb_effect(bm, dc, 0, 0, 1), IMG_ERR_NO_IMAGE);
  std::vector<Block> expected = repeated({{0, 0, 8, 1}}, 100);
  for (const Block& b : repeated({{0, 1, 8, 1}}, 40)) expected.push_back(b);
  EXPECT_EQ(journal_blocks(dc), expected);
  EXPECT_EQ(g_calls, 5);
  EXPECT_EQ(g_value, 77);
  EXPECT_EQ(g_total, 6);
  // What was copied stays; the rest of the picture is not drawn.
  EXPECT_NE(device_rgb(dc, 0, 1), kMarker);
  EXPECT_EQ(device_rgb(dc, 0, 2), kMarker);

  // A callback that always refuses stops every effect before its first copy.
  IMGLOW_set_wipedelay(1);
  for (int effect = 1; effect <= 10; ++effect) {
    g_calls = 0, g_stop_at = 1;
    plat_journal_enable(1);
    EXPECT_EQ(IMG_display_ddb_effect(bm, dc, 0, 0, effect), IMG_ERR_NO_IMAGE) << effect;
    EXPECT_EQ(plat_journal_size(), 0) << effect;
    EXPECT_EQ(g_calls, 1) << effect;
  }
  plat_journal_enable(0);
  plat_delete_memory_device(dc);
  plat_delete_object(bm);
}

TEST_F(Effects, MeasuredPaceRepeatsEveryBlockAlike) {
  PLAT_HBITMAP bm = picture(24, 3);
  PLAT_HDC dc = marked_device(24, 3);
  IMGLOW_set_wipedelay(0);
  plat_journal_enable(1);
  ASSERT_EQ(IMG_display_ddb_effect(bm, dc, 0, 0, 4), 0);
  std::vector<Block> got = journal_blocks(dc);
  ASSERT_GE(got.size(), 6u);
  ASSERT_EQ(got.size() % 6, 0u);  // three strips, weight 2, the same r for each
  int r = static_cast<int>(got.size() / 6);
  EXPECT_EQ(got, repeated({{0, 0, 8, 3}, {8, 0, 8, 3}, {16, 0, 8, 3}}, 2 * r));
  plat_journal_enable(0);
  plat_delete_memory_device(dc);
  plat_delete_object(bm);
}

TEST_F(Effects, UnknownEffectsAndObjectsThatAreNotBitmaps) {
  PLAT_HBITMAP bm = picture(4, 4);
  PLAT_HDC dc = marked_device(4, 4);
  IMGLOW_set_wipedelay(1);
  plat_journal_enable(1);
  for (int effect : {0, 11, -1, 1000})
    EXPECT_EQ(IMG_display_ddb_effect(bm, dc, 0, 0, effect), 0) << effect;
  EXPECT_EQ(plat_journal_size(), 0);
  EXPECT_EQ(device_rgb(dc, 0, 0), kMarker);

  // A brush is selected into the memory DC like a bitmap and only its size query fails: the DC
  // must go all the same (the fixture counts DCs).
  PLAT_HBRUSH brush = plat_create_solid_brush(0);
  PLAT_PALETTEENTRY e{1, 2, 3, 0};
  PLAT_HPALETTE pal = plat_create_palette(0x300, 1, &e);
  for (int32_t not_bitmap : {brush, pal, 0, -8}) {
    EXPECT_EQ(IMG_display_ddb_effect(not_bitmap, dc, 0, 0, 1), IMG_ERR_DEVICE) << not_bitmap;
    EXPECT_EQ(IMG_display_ddb(not_bitmap, dc, 0, 0), IMG_ERR_DEVICE) << not_bitmap;
  }
  // A bitmap selected in another DC cannot be drawn from.
  PLAT_HDC holder = plat_create_compatible_dc(0);
  PLAT_HGDIOBJ old = plat_select_object(holder, bm);
  EXPECT_EQ(IMG_display_ddb_effect(bm, dc, 0, 0, 1), IMG_ERR_DEVICE);
  plat_select_object(holder, old);
  plat_delete_dc(holder);
  plat_delete_object(brush);
  plat_delete_object(pal);
  plat_delete_memory_device(dc);
  plat_delete_object(bm);
}

}  // namespace
