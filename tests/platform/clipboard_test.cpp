// The platform clipboard: who may hold it open, what it takes, and that it frees what it owns.
#include <gtest/gtest.h>

#include "imgkit_platform.h"
#include "platform/testing/gdi_instruments.h"

namespace {

class Clipboard : public ::testing::Test {
 protected:
  void SetUp() override {
    blocks_ = plat_global_live_blocks();
    bitmaps_ = plat_gdi_live_objects(PLAT_OBJ_BITMAP);
    palettes_ = plat_gdi_live_objects(PLAT_OBJ_PALETTE);
    w1_ = plat_window_create(4, 4);
    w2_ = plat_window_create(4, 4);
  }
  void TearDown() override {
    // Whoever holds it, the test's own windows can always take it back to empty it.
    while (plat_close_clipboard()) {
    }
    ASSERT_EQ(plat_open_clipboard(0), 1);
    plat_empty_clipboard();
    plat_close_clipboard();
    plat_window_destroy(w1_);
    plat_window_destroy(w2_);
    EXPECT_EQ(plat_global_live_blocks(), blocks_);
    EXPECT_EQ(plat_gdi_live_objects(PLAT_OBJ_BITMAP), bitmaps_);
    EXPECT_EQ(plat_gdi_live_objects(PLAT_OBJ_PALETTE), palettes_);
  }
  PLAT_HWND w1_ = 0, w2_ = 0;

 private:
  long blocks_ = 0, bitmaps_ = 0, palettes_ = 0;
};

TEST_F(Clipboard, OneHolderAtATime) {
  EXPECT_EQ(plat_close_clipboard(), 0);
  EXPECT_EQ(plat_open_clipboard(w1_), 1);
  EXPECT_EQ(plat_get_open_clipboard_window(), w1_);
  EXPECT_EQ(plat_open_clipboard(w2_), 0);
  EXPECT_EQ(plat_open_clipboard(0), 0);
  EXPECT_EQ(plat_open_clipboard(w1_), 1);  // the holder may open it again
  EXPECT_EQ(plat_close_clipboard(), 1);
  EXPECT_EQ(plat_get_open_clipboard_window(), 0);
  EXPECT_EQ(plat_open_clipboard(w2_), 1);
  EXPECT_EQ(plat_close_clipboard(), 1);
  EXPECT_EQ(plat_close_clipboard(), 0);

  // Ids that are not windows cannot hold it; a destroyed holder no longer does.
  PLAT_HBITMAP bm = plat_create_bitmap(1, 1, 1, 1, nullptr);
  EXPECT_EQ(plat_open_clipboard(bm), 0);
  EXPECT_EQ(plat_open_clipboard(-5), 0);
  plat_delete_object(bm);
  PLAT_HWND gone = plat_window_create(2, 2);
  ASSERT_EQ(plat_open_clipboard(gone), 1);
  plat_window_destroy(gone);
  EXPECT_EQ(plat_open_clipboard(w1_), 1);
  EXPECT_EQ(plat_get_open_clipboard_window(), w1_);
  plat_close_clipboard();
}

TEST_F(Clipboard, HoldsOneObjectPerFormatAndFreesThem) {
  PLAT_HGLOBAL block = plat_global_alloc(64);
  PLAT_HBITMAP bm = plat_create_bitmap(2, 2, 1, 1, nullptr);
  PLAT_PALETTEENTRY e{1, 2, 3, 0};
  PLAT_HPALETTE pal = plat_create_palette(0x300, 1, &e);

  // Closed: nothing can be put or taken, and the caller keeps its objects.
  EXPECT_EQ(plat_set_clipboard_data(PLAT_CF_DIB, block), 0);
  EXPECT_EQ(plat_get_clipboard_data(PLAT_CF_DIB), 0);
  EXPECT_EQ(plat_empty_clipboard(), 0);

  ASSERT_EQ(plat_open_clipboard(w1_), 1);
  ASSERT_EQ(plat_empty_clipboard(), 1);
  // Wrong kinds of object for a format, unknown formats, stock objects.
  EXPECT_EQ(plat_set_clipboard_data(PLAT_CF_DIB, bm), 0);
  EXPECT_EQ(plat_set_clipboard_data(PLAT_CF_BITMAP, block), 0);
  EXPECT_EQ(plat_set_clipboard_data(PLAT_CF_PALETTE, bm), 0);
  EXPECT_EQ(plat_set_clipboard_data(1, block), 0);
  EXPECT_EQ(plat_set_clipboard_data(PLAT_CF_PALETTE, plat_get_stock_object(PLAT_DEFAULT_PALETTE)), 0);
  // A bitmap selected in a DC stays its DC's.
  PLAT_HDC dc = plat_create_compatible_dc(0);
  PLAT_HGDIOBJ old = plat_select_object(dc, bm);
  EXPECT_EQ(plat_set_clipboard_data(PLAT_CF_BITMAP, bm), 0);
  plat_select_object(dc, old);
  plat_delete_dc(dc);

  EXPECT_EQ(plat_set_clipboard_data(PLAT_CF_BITMAP, bm), bm);
  EXPECT_EQ(plat_set_clipboard_data(PLAT_CF_PALETTE, pal), pal);
  // No DIB is made from the bitmap.
  EXPECT_EQ(plat_is_clipboard_format_available(PLAT_CF_DIB), 0);
  EXPECT_EQ(plat_get_clipboard_data(PLAT_CF_DIB), 0);
  EXPECT_EQ(plat_set_clipboard_data(PLAT_CF_DIB, block), block);
  EXPECT_EQ(plat_get_clipboard_data(PLAT_CF_BITMAP), bm);
  ASSERT_EQ(plat_close_clipboard(), 1);

  // Availability is known while closed; the data only while open.
  EXPECT_EQ(plat_is_clipboard_format_available(PLAT_CF_DIB), 1);
  EXPECT_EQ(plat_is_clipboard_format_available(PLAT_CF_BITMAP), 1);
  EXPECT_EQ(plat_is_clipboard_format_available(PLAT_CF_PALETTE), 1);
  EXPECT_EQ(plat_get_clipboard_data(PLAT_CF_DIB), 0);

  // Replacing frees the object replaced; emptying frees the rest (the fixture counts them).
  ASSERT_EQ(plat_open_clipboard(w2_), 1);
  PLAT_HGLOBAL second = plat_global_alloc(8);
  EXPECT_EQ(plat_set_clipboard_data(PLAT_CF_DIB, second), second);
  EXPECT_EQ(plat_global_size(block), 0u);
  EXPECT_EQ(plat_get_clipboard_data(PLAT_CF_DIB), second);
  EXPECT_EQ(plat_empty_clipboard(), 1);
  EXPECT_EQ(plat_is_clipboard_format_available(PLAT_CF_BITMAP), 0);
  PLAT_BITMAP info;
  EXPECT_EQ(plat_get_object(bm, sizeof info, &info), 0);
  plat_close_clipboard();
}

}  // namespace
