// The progressive display of a file while it decodes: bands from the top down that cover the
// destination once whatever the heights, readers that deliver bottom-up or stop early, fitting,
// settings fixed for the whole decode, and failures that leave nothing behind.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/slots.h"
#include "imgkit.h"
#include "imgkit_platform.h"
#include "platform/testing/gdi_instruments.h"
#include "support/dib_fixture.h"
#include "support/fake_format.h"
#include "display/leak_check.h"
#include "support/test_support.h"

using testsupport::TestDib;

namespace {

class ProgressiveDisplay : public DeviceLeakCheck {
 protected:
  void TearDown() override {
    IMGLOW_set_decompsize(0, 0);
    IMG_set_statusbar(0, nullptr, 0);
    EXPECT_EQ(imgkit::slot_table_count(), 0) << "handles left behind";
    DeviceLeakCheck::TearDown();
  }
  fake::Registration fake_;
  testsupport::TempDir dir_;
};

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

TEST_F(ProgressiveDisplay, PaintsEveryRowTopBandFirst) {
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

TEST_F(ProgressiveDisplay, OfBottomUpReadersAndFitting) {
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
      {false, 1, 5, 7, 200, 30, 20, 95, 7, 10, 30},    // fitted by width: x = (200 - 10) / 2; 20 bands of 1 or 2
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

TEST_F(ProgressiveDisplay, FailuresLeaveNothing) {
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


// 1 bit, 8 wide: row r holds the byte r, so each painted device row names its image row.
std::vector<uint8_t> numbered_rows_file(int h) {
  std::vector<std::vector<uint8_t>> rows(h, std::vector<uint8_t>(1));
  for (int y = 0; y < h; ++y) rows[y][0] = static_cast<uint8_t>(y);
  return fake::make_file(8, h, 1, {0, 0, 0, 0, 255, 255, 255, 0}, rows);
}
int image_row_shown(PLAT_HDC dc, int y) {
  int r = 0;
  for (int x = 0; x < 8; ++x) r = r << 1 | (plat_get_pixel(dc, x, y) == PLAT_RGB(255, 255, 255));
  return r;
}

// The paints follow each other from the top of the destination down, without gaps, and fill
// exactly its height.
void expect_bands_fill(const Progressive& p, int y, int height) {
  ASSERT_FALSE(p.draws.empty());
  int64_t next = y;
  for (const auto& e : p.draws) {
    EXPECT_EQ(e.y, next) << "bands top down and contiguous";
    EXPECT_GT(e.height, 0);
    next = int64_t{e.y} + e.height;
  }
  EXPECT_EQ(next, int64_t{y} + height) << "the rectangle filled, nothing below it";
}

void expect_whole_crop(int handle, int width, int height) {
  int32_t cx, cy, cw, ch;
  IMG_get_croprect(handle, &cx, &cy, &cw, &ch);
  EXPECT_EQ(cx, 0);
  EXPECT_EQ(cy, 0);
  EXPECT_EQ(cw, width);
  EXPECT_EQ(ch, height);
}

TEST_F(ProgressiveDisplay, BandsCoverTheRectangleOnceForEveryHeight) {
  struct Case {
    int image_h, dest_h;
  } cases[] = {{210, 200}, {205, 200}, {200, 205}, {120, 10}, {120, 1}, {101, 37}, {240, 240}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.image_h << " rows into " << c.dest_h);
    std::string path = dir_.file("rows.wpg");
    testsupport::write_file(path, numbered_rows_file(c.image_h));
    PLAT_HDC dc = plat_create_memory_device(24, 8, 300);
    Progressive p = decode_display(path, dc, 0, 3, 8, c.dest_h, 0);
    ASSERT_GE(p.handle, 0);
    expect_bands_fill(p, 3, c.dest_h);
    // Image rows appear in order, the last at the bottom; with room for all, all of them.
    std::vector<bool> seen(c.image_h, false);
    int previous = 0;
    for (int y = 3; y < 3 + c.dest_h; ++y) {
      int r = image_row_shown(dc, y);
      ASSERT_LT(r, c.image_h);
      EXPECT_GE(r, previous) << "device row " << y;
      previous = r;
      seen[r] = true;
    }
    EXPECT_EQ(previous, (c.image_h - 1) & 255);
    if (c.dest_h >= c.image_h) {
      for (int r = 0; r < c.image_h; ++r) EXPECT_TRUE(seen[r]) << "image row " << r << " never painted";
    }
    expect_whole_crop(p.handle, 8, c.image_h);
    plat_delete_memory_device(dc);
    IMG_delete_bitmap(p.handle);
  }
}

TEST_F(ProgressiveDisplay, UnderADecodeSizeTheBandsCountTheDibsRows) {
  std::string path = dir_.file("rows.wpg");
  testsupport::write_file(path, numbered_rows_file(200));
  IMGLOW_set_decompsize(4, 50);
  PLAT_HDC dc = plat_create_memory_device(24, 8, 300);
  Progressive p = decode_display(path, dc, 0, 0, 8, 130, 0);
  ASSERT_GE(p.handle, 0);
  expect_bands_fill(p, 0, 130);
  expect_whole_crop(p.handle, 4, 50);
  plat_delete_memory_device(dc);
  IMG_delete_bitmap(p.handle);
}

// An 8-bit run-length bitmap 40 x 200 whose data end after its bottom ten lines.
std::vector<uint8_t> rle_bitmap_ending_early() {
  std::vector<uint8_t> body;
  for (int i = 0; i < 10; ++i) body.insert(body.end(), {40, 5, 0, 0});
  body.insert(body.end(), {0, 1});
  std::vector<uint8_t> f(14 + 40 + 1024, 0);
  auto put32 = [&](size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) f[at + i] = static_cast<uint8_t>(v >> (8 * i));
  };
  f[0] = 'B', f[1] = 'M';
  put32(10, static_cast<uint32_t>(f.size()));
  put32(14, 40);
  put32(18, 40);
  put32(22, 200);
  f[26] = 1, f[28] = 8;
  put32(30, 1);  // RLE8
  for (int i = 0; i < 256; ++i) f[54 + 4 * i] = f[55 + 4 * i] = f[56 + 4 * i] = static_cast<uint8_t>(i);
  f.insert(f.end(), body.begin(), body.end());
  return f;
}

TEST_F(ProgressiveDisplay, ReadersThatStopEarlyStillGetTheirLastPaint) {
  // A GIF cut in the middle delivers its top lines and succeeds; the run-length bitmap
  // delivers its bottom lines and succeeds.
  TestDib dib(40, 200, 8);
  for (int i = 0; i < 256; ++i) dib.set_palette(i, i, 255 - i, i / 2);
  for (int y = 0; y < 200; ++y)
    for (int x = 0; x < 40; ++x) dib.set(x, y, (x * 7 + y * 13) & 255);
  int source = dib.make_handle();
  std::string gif = dir_.file("cut.gif");
  ASSERT_GE(IMG_save_bitmap(source, gif.c_str(), IMG_TYPE_GIF), 0);
  IMG_delete_bitmap(source);
  std::vector<uint8_t> bytes = testsupport::read_file(gif);
  bytes.resize(bytes.size() / 2);
  testsupport::write_file(gif, bytes);
  std::string bmp = dir_.file("early.bmp");
  testsupport::write_file(bmp, rle_bitmap_ending_early());
  for (const std::string& path : {gif, bmp}) {
    SCOPED_TRACE(path);
    PLAT_HDC dc = plat_create_memory_device(24, 40, 100);
    Progressive p = decode_display(path, dc, 0, 0, 40, 100, 0);
    ASSERT_GE(p.handle, 0);
    expect_bands_fill(p, 0, 100);
    expect_whole_crop(p.handle, 40, 200);
    // A later save writes the whole image, not the last band.
    std::string saved = dir_.file("saved.bmp");
    ASSERT_GE(IMG_save_bitmap(p.handle, saved.c_str(), IMG_TYPE_BMP), 0);
    IMG_BITMAPINFOHEADER info{};
    ASSERT_EQ(IMGLOW_get_fileinfo(saved.c_str(), &info), 0);
    EXPECT_EQ(info.biWidth, 40);
    EXPECT_EQ(info.biHeight, 200);
    plat_delete_memory_device(dc);
    IMG_delete_bitmap(p.handle);
  }
}

int g_gamma_handle = -1;
int g_gamma_calls = 0;
int raise_gamma_midway(int32_t, int32_t) {
  if (++g_gamma_calls == 60) IMG_set_gamma(g_gamma_handle, 300);
  return 0;
}

TEST_F(ProgressiveDisplay, ToneIsFixedWhenTheHeaderArrives) {
  std::string path = dir_.file("grey.wpg");
  testsupport::write_file(path, grey_file(30, 120));
  PLAT_HDC quiet = plat_create_memory_device(24, 30, 120), changed = plat_create_memory_device(24, 30, 120);
  Progressive a = decode_display(path, quiet, 0, 0, 30, 120, 0);
  ASSERT_GE(a.handle, 0);
  g_gamma_handle = a.handle;  // the next decode gets the lowest free handle again
  IMG_delete_bitmap(a.handle);
  g_gamma_calls = 0;
  IMG_set_statusbar(0, raise_gamma_midway, 1);
  Progressive b = decode_display(path, changed, 0, 0, 30, 120, 0);
  IMG_set_statusbar(0, nullptr, 0);
  ASSERT_EQ(b.handle, g_gamma_handle);
  EXPECT_EQ(g_gamma_calls, 120);
  for (int y = 0; y < 120; ++y)
    for (int x = 0; x < 30; ++x) ASSERT_EQ(plat_get_pixel(changed, x, y), plat_get_pixel(quiet, x, y)) << x << "," << y;
  EXPECT_EQ(imgkit::slot_get(b.handle)->gamma, 300u) << "the setting itself is kept for later displays";
  plat_delete_memory_device(quiet);
  plat_delete_memory_device(changed);
  IMG_delete_bitmap(b.handle);
}

}  // namespace
