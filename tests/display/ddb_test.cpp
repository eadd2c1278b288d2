// Device-dependent bitmaps: DIB to DDB and back, and DDB display.
#include <gtest/gtest.h>

#include <vector>

#include "core/slots.h"
#include "imgkit.h"
#include "imgkit_platform.h"
#include "support/dib_fixture.h"
#include "display/leak_check.h"
#include "support/test_support.h"

using testsupport::device_rgb;
using testsupport::rgb;
using testsupport::TestDib;

namespace {

// The decode size and the screen configuration are process-wide. TearDown puts both back even when
// a failed ASSERT leaves a test early, so the next test does not inherit a screen depth or a
// shrunken decode. It does so before the base class takes its turn.
class Ddb : public DeviceLeakCheck {
 protected:
  void TearDown() override {
    IMGLOW_set_decompsize(0, 0);
    plat_screen_configure(nullptr);
    DeviceLeakCheck::TearDown();
  }
};

// Each channel varies with position, so a flipped or shifted picture shows as a wrong colour.
// Blue, 255 - x * 20, is not masked and stays in range only up to x = 12. Green wraps: y = 3 gives
// 270 & 255 = 14.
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
    // The handle is 24-bit whatever the screen depth, so the 16-bit and 32-bit bitmaps are
    // converted on the way back.
    EXPECT_EQ(bits, 24);
    testsupport::Picture pic;
    ASSERT_TRUE(testsupport::picture_of_handle(back, &pic));
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 6; ++x) {
        // The decoded picture is packed without row padding, top row first, three bytes a pixel
        // with red first.
        const uint8_t* p = &pic.pixels[static_cast<size_t>(y * 6 + x) * 3];
        uint32_t want = dib.colour(x, y);
        if (screen_bits == 16) {
          // A 16-bit bitmap keeps five bits of each channel, green included. Widening back to
          // eight repeats the top three bits at the bottom: 200 keeps 25, which gives 200 | 6 =
          // 206, while 255 and 0 survive unchanged.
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
  // Only row 1 was set, and it starts at pixel 9 of the packed picture. Odd columns must come back
  // white and even ones black.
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
  // The bitmap holds only indices, so the colours have to come from a palette made from the same
  // image. The caller owns that palette and deletes it below.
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
  // The palette is a live object of the wrong kind, while the other values name no object at all.
  // Both calls must answer alike for either sort.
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
  // No screen is configured here and the colours are compared exactly, so the default screen has
  // to keep eight bits a channel.
  TestDib dib = colours(5, 3);
  int h = dib.make_handle();
  int bm = IMG_dib_to_ddb(h, 5, 3);
  PLAT_HDC dc = plat_create_memory_device(24, 10, 10);
  ASSERT_EQ(IMG_display_ddb(bm, dc, 4, 6), 0);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 5; ++x) ASSERT_EQ(device_rgb(dc, 4 + x, 6 + y), dib.colour(x, y));
  // The picture covers x 4 to 8 and y 6 to 8. The pixel just left of it must keep the device's
  // initial black.
  EXPECT_EQ(device_rgb(dc, 3, 6), 0u);
  plat_delete_memory_device(dc);
  plat_delete_object(bm);
  IMG_delete_bitmap(h);
}

}  // namespace
