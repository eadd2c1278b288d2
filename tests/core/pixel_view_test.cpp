// The pixel view: every depth read top row first through the inline helpers, against the file
// the image came from.
#include <gtest/gtest.h>

#include <string>

#include "imgkit_pixels.h"
#include "support/conformance.h"
#include "support/test_support.h"

namespace {

// Packs three bytes as 0xRRGGBB, the form IMG_pixels_rgb is compared with. The picture has no row
// padding and its top row comes first, unlike the DIB.
int32_t rgb_at(const testsupport::Picture& p, int x, int y) {
  const size_t i = (static_cast<size_t>(y) * p.width + x) * 3;
  return p.pixels[i] << 16 | p.pixels[i + 1] << 8 | p.pixels[i + 2];
}

// An image goes through a file, is decoded, reduced if needed and read back through the view. The
// comparison is exact, so the reduced pictures must fit their target palette without loss. At 4
// bits, 13 pixels end in the middle of the seventh byte of an 8-byte row.
TEST(PixelView, EveryDepthReadsTopRowFirst) {
  testsupport::TempDir dir;
  // Odd widths, so that rows end inside a byte and carry padding.
  const testsupport::Picture colour = conformance::make_picture(13, 7, 0);
  const testsupport::Picture blocks = conformance::make_picture(13, 7, 16);
  const testsupport::Picture bw = conformance::make_picture(21, 5, 2);
  struct Case {
    const char* name;
    const testsupport::Picture* picture;
    int (*reduce)(int handle);  // to the depth under test, exactly; null: as decoded
    int bits;
  } cases[] = {
      {"24-bit", &colour, nullptr, 24},
      {"8-bit", &blocks, [](int h) { return IMG_octree_color(h, 8, nullptr, 256); }, 8},
      {"4-bit", &blocks, [](int h) { return IMG_octree_color(h, 4, nullptr, 16); }, 4},
      {"1-bit", &bw, [](int h) { return IMG_diffusion_mono(h); }, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.file("in.ppm");
    ASSERT_TRUE(conformance::write_ppm(path, *c.picture));
    int h = IMG_decompress_bitmap(path.c_str());
    ASSERT_GE(h, 0);
    // The reduction works on the same handle, so it must be finished before the view is opened on
    // it.
    if (c.reduce) {
      ASSERT_GE(c.reduce(h), 0);
    }
    IMG_PIXELS view;
    ASSERT_EQ(IMG_pixels_open(h, &view), 0);
    EXPECT_EQ(view.bits, c.bits);
    EXPECT_EQ(view.width, c.picture->width);
    EXPECT_EQ(view.height, c.picture->height);
    EXPECT_EQ(view.stride % 4, 0u);
    EXPECT_EQ(view.colours, c.bits == 24 ? 0 : 1 << c.bits);
    for (int y = 0; y < view.height; ++y) {
      for (int x = 0; x < view.width; ++x) {
        ASSERT_EQ(IMG_pixels_rgb(&view, x, y), rgb_at(*c.picture, x, y)) << x << "," << y;
      }
    }
    // Rows outside the image give null and columns outside it give -1, with no access to memory.
    EXPECT_EQ(IMG_pixels_row(&view, -1), nullptr);
    EXPECT_EQ(IMG_pixels_row(&view, view.height), nullptr);
    EXPECT_EQ(IMG_pixels_value(&view, view.width, 0), -1);
    EXPECT_EQ(IMG_pixels_row(&view, view.height - 1) + view.stride, IMG_pixels_row(&view, view.height - 2))
        << "rows are stored bottom row first";
    IMG_pixels_close(&view);
    // Closing also empties the view, so later reads give null instead of a stale pointer.
    EXPECT_EQ(IMG_pixels_row(&view, 0), nullptr);
    int32_t w = 0, ht = 0, bits = 0;
    EXPECT_EQ(plat_global_lock_count(IMG_bitmap_info(h, &w, &ht, &bits)), 0) << "the view leaves no lock behind";
    IMG_delete_bitmap(h);
  }
  // Left uninitialised on purpose: a failed open must itself put the view into the empty state
  // that the helpers recognise.
  IMG_PIXELS view;
  EXPECT_EQ(IMG_pixels_open(12345, &view), IMG_ERR_HANDLE);
  EXPECT_EQ(IMG_pixels_row(&view, 0), nullptr);
}

}  // namespace
