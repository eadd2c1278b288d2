// A first image that reaches past the logical screen grows the page only as far as GIF sizes go.
#include <gtest/gtest.h>

#include <string>

#include "imgkit.h"
#include "support/test_support.h"

namespace {

int on_header(IMG_BITMAPINFOHEADER* h, void* user) {
  *static_cast<IMG_BITMAPINFOHEADER*>(user) = *h;
  return IMG_ERR_NO_IMAGE;  // the header is all this test wants
}
int on_line(uint8_t*, void*, int, int) { return 0; }

TEST(GifCanvas, NeverPastSixteenBits) {
  // A fuzz find: a small screen whose first image reaches past row 65535.
  auto file = testsupport::read_file(std::string(IMGKIT_SOURCE_DIR) + "/fuzz/seeds/fuzz_gif/regress-canvas-past-16-bits.gif");
  ASSERT_FALSE(file.empty());
  for (int page : {0, 1}) {
    IMG_BITMAPINFOHEADER h{};
    EXPECT_EQ(IMGLOW_decompress_bitmap_mem_len(file.data(), static_cast<uint32_t>(file.size()), page, on_line, &h, on_header),
              IMG_ERR_NO_IMAGE);
    EXPECT_LE(h.biHeight, 0xFFFF) << page;
    EXPECT_LE(h.biWidth, 0xFFFF) << page;
  }
}

}  // namespace
