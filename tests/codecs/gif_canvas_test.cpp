// A first image that reaches past the logical screen grows the page only as far as GIF sizes go.
#include <gtest/gtest.h>

#include <string>

#include "imgkit.h"
#include "support/line_recorder.h"
#include "support/test_support.h"

namespace {

TEST(GifCanvas, NeverPastSixteenBits) {
  // A fuzz find: a small screen whose first image reaches past row 65535.
  auto file = testsupport::read_file(std::string(IMGKIT_SOURCE_DIR) + "/fuzz/seeds/fuzz_gif/regress-canvas-past-16-bits.gif");
  ASSERT_FALSE(file.empty());
  for (int page : {0, 1}) {
    testsupport::LineRecord r;
    r.header_result = IMG_ERR_NO_IMAGE;  // the header is all this test wants
    testsupport::record_decode(file, &r, page);
    EXPECT_EQ(r.result, IMG_ERR_NO_IMAGE);
    const IMG_BITMAPINFOHEADER& h = r.header.bmi;
    EXPECT_LE(h.biHeight, 0xFFFF) << page;
    EXPECT_LE(h.biWidth, 0xFFFF) << page;
  }
}

}  // namespace

namespace {

// A fuzz find: an image wholly right of the screen, disposed of by restoring what it covered,
// before the page asked for. Its span is empty and must stay inside the canvas (the sanitizer
// build catches a pointer past the pixels or a copy from an empty buffer).
TEST(GifCanvas, RestoringAnImageOffTheScreenRestoresNothing) {
  auto file = testsupport::read_file(std::string(IMGKIT_SOURCE_DIR) + "/fuzz/seeds/fuzz_gif/regress-restore-previous-off-screen.gif");
  ASSERT_FALSE(file.empty());
  EXPECT_EQ(IMGLOW_get_pages_mem_len(file.data(), static_cast<uint32_t>(file.size())), 3);
  for (int page : {1, 2}) {
    int h = IMG_decompress_bitmap_mem_len(file.data(), static_cast<uint32_t>(file.size()), page);
    ASSERT_GE(h, 0) << page;
    testsupport::Picture p;
    ASSERT_TRUE(testsupport::picture_of_handle(h, &p));
    IMG_delete_bitmap(h);
    ASSERT_EQ(p.width, 6);
    // The first image (red) shows everywhere but where page 2's image (black) lies.
    EXPECT_EQ(p.pixels[0], 255);
    const uint8_t* inner = &p.pixels[3 * (1 * 6 + 1)];
    EXPECT_EQ(inner[0], page == 2 ? 0 : 255) << page;
  }
}

}  // namespace
