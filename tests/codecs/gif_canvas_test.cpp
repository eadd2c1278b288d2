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
