// Device-dependent bitmaps and the progressive display of a file while it decodes.
#include <gtest/gtest.h>

#include <vector>

#include "support/fake_format.h"
#include "core/slots.h"
#include "imgkit.h"
#include "imgkit_platform.h"
#include "support/dib_fixture.h"
#include "support/test_support.h"

using testsupport::device_rgb;
using testsupport::rgb;
using testsupport::TestDib;

namespace {

class Ddb : public ::testing::Test {
 protected:
  void SetUp() override {
    blocks_ = testsupport::live_blocks();
    for (int k = PLAT_OBJ_DC; k <= PLAT_OBJ_WINDOW; ++k) objects_[k] = plat_gdi_live_objects(k);
  }
  void TearDown() override {
    IMGLOW_set_decompsize(0, 0);
    plat_screen_configure(nullptr);
    EXPECT_EQ(testsupport::live_blocks(), blocks_);
    for (int k = PLAT_OBJ_DC; k <= PLAT_OBJ_WINDOW; ++k) EXPECT_EQ(plat_gdi_live_objects(k), objects_[k]) << "kind " << k;
  }
  long blocks_ = 0;
  long objects_[6] = {};
};

TestDib colours(int w, int h) {
  TestDib d(w, h, 24);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) d.set(x, y, rgb((x * 50) & 255, (y * 90) & 255, 255 - x * 20));
  return d;
}

TEST_F(Ddb, DibToDdbAndBackAtEachScreenDepth) {
  for (int screen_bits : {16, 24, 32}) {
    SCOPED_TRACE(screen_bits);
    PLAT_DEVICE_CONFIG c{};
    c.bits = screen_bits;
    ASSERT_EQ(plat_screen_configure(&c), 0);
    TestDib dib = colours(6, 4);
    int h = dib.make_handle();
    int bm = IMG_dib_to_ddb(h, 6, 4);
    ASSERT_GT(bm, 0);
    PLAT_BITMAP info;
    ASSERT_GT(plat_get_object(bm, sizeof info, &info), 0);
    EXPECT_EQ(info.bits_pixel, screen_bits);  // the window's depth, not the memory DC's mono
    // A decode size must not shrink the handle made from the bitmap.
    IMGLOW_set_decompsize(2, 2);
    int back = IMG_create_handle_ddb(bm, 0);
    IMGLOW_set_decompsize(0, 0);
    ASSERT_GE(back, 0);
    int32_t w, ht, bits;
    IMG_bitmap_info(back, &w, &ht, &bits);
    EXPECT_EQ(w, 6);
    EXPECT_EQ(ht, 4);
    EXPECT_EQ(bits, 24);
    testsupport::Picture pic;
    ASSERT_TRUE(testsupport::picture_of_handle(back, &pic));
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 6; ++x) {
        const uint8_t* p = &pic.pixels[static_cast<size_t>(y * 6 + x) * 3];
        uint32_t want = dib.colour(x, y);
        if (screen_bits == 16) {
          auto five = [](uint32_t v) { return ((v >> 3) << 3) | (v >> 5); };
          want = rgb(five(want >> 16), five((want >> 8) & 255), five(want & 255));
        }
        ASSERT_EQ(rgb(p[0], p[1], p[2]), want) << x << "," << y;
      }
    IMG_delete_bitmap(back);
    IMG_delete_bitmap(h);
    plat_delete_object(bm);
  }
}

TEST_F(Ddb, MonoAndPaletteBitmapsToHandles) {
  // A mono image becomes a 1-plane 1-bit bitmap and comes back black and white.
  TestDib mono(9, 2, 1);
  for (int x = 0; x < 9; ++x) mono.set(x, 1, x & 1);
  int h = mono.make_handle();
  int bm = IMG_dib_to_ddb(h, 9, 2);
  PLAT_BITMAP info;
  plat_get_object(bm, sizeof info, &info);
  EXPECT_EQ(info.bits_pixel, 1);
  int back = IMG_create_handle_ddb(bm, 0);
  ASSERT_GE(back, 0);
  testsupport::Picture pic;
  picture_of_handle(back, &pic);
  for (int x = 0; x < 9; ++x) EXPECT_EQ(pic.pixels[(9 + x) * 3], (x & 1) ? 255 : 0);
  IMG_delete_bitmap(back);
  plat_delete_object(bm);
  IMG_delete_bitmap(h);

  // On a palette screen an 8-bit bitmap's table is the palette selected for the transfer.
  PLAT_DEVICE_CONFIG c{};
  c.bits = 8;
  plat_screen_configure(&c);
  TestDib eight(4, 1, 8);
  for (int i = 0; i < 4; ++i) eight.set_palette(i, 60 * i, 255 - 60 * i, 33), eight.set(i, 0, static_cast<uint32_t>(i));
  int h8 = eight.make_handle();
  int bm8 = IMG_dib_to_ddb(h8, 4, 1);
  int pal = IMG_get_bitmap_palette(h8);
  int back8 = IMG_create_handle_ddb(bm8, pal);
  ASSERT_GE(back8, 0);
  int32_t w, ht, bits;
  IMG_bitmap_info(back8, &w, &ht, &bits);
  EXPECT_EQ(bits, 8);
  picture_of_handle(back8, &pic);
  for (int x = 0; x < 4; ++x) EXPECT_EQ(rgb(pic.pixels[3 * x], pic.pixels[3 * x + 1], pic.pixels[3 * x + 2]), eight.colour(x, 0));
  IMG_delete_bitmap(back8);
  plat_delete_object(pal);
  plat_delete_object(bm8);
  IMG_delete_bitmap(h8);
}

TEST_F(Ddb, RefusesWhatIsNotABitmap) {
  PLAT_PALETTEENTRY e{1, 2, 3, 0};
  PLAT_HPALETTE pal = plat_create_palette(0x300, 1, &e);
  PLAT_HDC dc = plat_create_memory_device(24, 4, 4);
  for (int32_t not_bitmap : {pal, -1, 0, -8}) {
    EXPECT_EQ(IMG_create_handle_ddb(not_bitmap, 0), IMG_ERR_DEVICE) << not_bitmap;
    EXPECT_EQ(IMG_display_ddb(not_bitmap, dc, 0, 0), IMG_ERR_DEVICE) << not_bitmap;
  }
  EXPECT_EQ(IMG_dib_to_ddb(-1, 4, 4), IMG_ERR_HANDLE);
  TestDib dib = colours(3, 3);
  int h = dib.make_handle();
  EXPECT_EQ(IMG_dib_to_ddb(h, 0, 4), IMG_ERR_MEMORY);
  // No bitmap of that size can be made: nothing is left behind.
  EXPECT_EQ(IMG_dib_to_ddb(h, INT32_MIN, 4), IMG_ERR_MEMORY);
  IMG_delete_bitmap(h);
  plat_delete_object(pal);
  plat_delete_memory_device(dc);
}

TEST_F(Ddb, DisplayDdbCopiesTheBitmap) {
  TestDib dib = colours(5, 3);
  int h = dib.make_handle();
  int bm = IMG_dib_to_ddb(h, 5, 3);
  PLAT_HDC dc = plat_create_memory_device(24, 10, 10);
  ASSERT_EQ(IMG_display_ddb(bm, dc, 4, 6), 0);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 5; ++x) ASSERT_EQ(device_rgb(dc, 4 + x, 6 + y), dib.colour(x, y));
  EXPECT_EQ(device_rgb(dc, 3, 6), 0u);
  plat_delete_memory_device(dc);
  plat_delete_object(bm);
  IMG_delete_bitmap(h);
}

// A file of the test format: 8 bits, grey levels by row.
std::vector<uint8_t> grey_file(int w, int h) {
  std::vector<uint8_t> palette(1024);
  for (int i = 0; i < 256; ++i) palette[4 * i] = palette[4 * i + 1] = palette[4 * i + 2] = static_cast<uint8_t>(i);
  std::vector<std::vector<uint8_t>> rows(h, std::vector<uint8_t>(w));
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) rows[y][x] = static_cast<uint8_t>((y * 2 + x) & 255);
  return fake::make_file(w, h, 8, palette, rows);
}

struct Progressive {
  int handle;
  std::vector<PLAT_JOURNAL_ENTRY> draws;
};

Progressive decode_display(const std::string& path, PLAT_HDC dc, int x, int y, int w, int h, int fit) {
  plat_journal_enable(1);
  Progressive p;
  p.handle = IMG_decompress_bitmap_display(path.c_str(), dc, x, y, w, h, fit);
  for (int i = 0; i < plat_journal_size(); ++i) {
    PLAT_JOURNAL_ENTRY e;
    plat_journal_get(i, &e);
    p.draws.push_back(e);
  }
  plat_journal_enable(0);
  return p;
}

TEST_F(Ddb, ProgressiveDisplayPaintsEveryRowTopBandFirst) {
  fake::Registration reg;
  testsupport::TempDir dir;
  std::string path = dir.file("grey.wpg");
  testsupport::write_file(path, grey_file(30, 120));
  PLAT_HDC dc = plat_create_memory_device(24, 30, 120);
  Progressive p = decode_display(path, dc, 0, 0, 30, 120, 0);
  ASSERT_GE(p.handle, 0);
  // 20 bands of 6 rows from the top down.
  ASSERT_EQ(p.draws.size(), 20u);
  for (size_t i = 0; i < p.draws.size(); ++i) {
    EXPECT_EQ(p.draws[i].y, static_cast<int>(6 * i));
    EXPECT_EQ(p.draws[i].height, 6);
  }
  // Every row is painted as a display of the whole image paints it (gamma 150 included).
  PLAT_HDC whole = plat_create_memory_device(24, 30, 120);
  ASSERT_EQ(IMG_display_bitmap(p.handle, whole, 0, 0, 30, 120), 0);
  for (int y = 0; y < 120; ++y)
    for (int x = 0; x < 30; ++x) ASSERT_EQ(plat_get_pixel(dc, x, y), plat_get_pixel(whole, x, y)) << x << "," << y;
  int32_t cx, cy, cw, ch;
  IMG_get_croprect(p.handle, &cx, &cy, &cw, &ch);
  EXPECT_EQ(cy, 0);
  EXPECT_EQ(ch, 120);
  EXPECT_EQ(imgkit::slot_get(p.handle)->display_palette, 0);
  plat_delete_memory_device(whole);
  plat_delete_memory_device(dc);
  IMG_delete_bitmap(p.handle);
}

TEST_F(Ddb, ProgressiveDisplayOfBottomUpReadersAndFitting) {
  fake::Registration reg;
  testsupport::TempDir dir;
  std::string path = dir.file("grey.wpg");
  testsupport::write_file(path, grey_file(40, 120));
  struct Case {
    bool bottom_up;
    int fit;
    int x, y, w, h;
    size_t draws;
    int first_x, first_y, draw_w, total_h;
  } cases[] = {
      {true, 0, 0, 0, 40, 120, 1, 0, 0, 40, 120},      // painted once, at the end
      {false, 1, 5, 7, 20, 200, 20, 5, 70, 20, 60},    // fitted by height: y = (200 - 60) / 2, not 7 + that
      {false, 1, 5, 7, 200, 30, 20, 95, 7, 10, 20},    // fitted by width: x = (200 - 10) / 2; 20 bands of 1
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "bottom-up " << c.bottom_up << " fit " << c.fit << " " << c.w << "x" << c.h);
    fake::reader.bottom_up = c.bottom_up;
    PLAT_HDC dc = plat_create_memory_device(24, 300, 300);
    Progressive p = decode_display(path, dc, c.x, c.y, c.w, c.h, c.fit);
    ASSERT_GE(p.handle, 0);
    ASSERT_EQ(p.draws.size(), c.draws);
    EXPECT_EQ(p.draws[0].x, c.first_x);
    EXPECT_EQ(p.draws[0].y, c.first_y);
    EXPECT_EQ(p.draws[0].width, c.draw_w);
    int covered = 0;
    for (const auto& e : p.draws) covered += e.height;
    EXPECT_EQ(covered, c.total_h);
    plat_delete_memory_device(dc);
    IMG_delete_bitmap(p.handle);
  }
}

int g_lines = 0;
int stop_after_thirty(int32_t, int32_t) { return ++g_lines > 30 ? -55 : 0; }

TEST_F(Ddb, ProgressiveDisplayFailuresLeaveNothing) {
  fake::Registration reg;
  testsupport::TempDir dir;
  PLAT_HDC dc = plat_create_memory_device(8, 40, 40);
  EXPECT_EQ(IMG_decompress_bitmap_display(dir.file("missing.wpg").c_str(), dc, 0, 0, 40, 40, 0), IMG_ERR_OPEN);
  EXPECT_EQ(IMG_decompress_bitmap_display("", dc, 0, 0, 40, 40, 0), IMG_ERR_OPEN);
  std::string path = dir.file("grey.wpg");
  testsupport::write_file(path, grey_file(40, 120));
  std::vector<uint8_t> file = grey_file(40, 120);
  file.resize(file.size() - 40 * 100);
  std::string truncated = dir.file("short.wpg");
  testsupport::write_file(truncated, file);
  EXPECT_EQ(IMG_decompress_bitmap_display(truncated.c_str(), dc, 0, 0, 40, 40, 0), IMG_ERR_READ);
  // Stopped after 30 lines: the display palette made at the first line is released too.
  long palettes = plat_gdi_live_objects(PLAT_OBJ_PALETTE);
  IMG_set_statusbar(0, stop_after_thirty, 1);
  EXPECT_EQ(IMG_decompress_bitmap_display(path.c_str(), dc, 0, 0, 40, 40, 0), -55);
  IMG_set_statusbar(0, nullptr, 0);
  EXPECT_EQ(plat_gdi_live_objects(PLAT_OBJ_PALETTE), palettes);
  EXPECT_EQ(plat_realize_palette(dc), 0);  // the DC has its default palette back
  EXPECT_EQ(imgkit::slot_table_count(), 0);
  plat_delete_memory_device(dc);
}

}  // namespace
