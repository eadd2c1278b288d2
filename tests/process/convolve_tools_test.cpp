// The 3 x 3 kernels against ImageMagick's correlation, which weighs the neighbours the same
// way without dividing and clamps the same way: inside the image (where neither side has to
// invent the pixels beyond an edge) both must agree exactly, on grey and on colour.
#include <gtest/gtest.h>

#include <array>
#include <string>

#include "process_fixtures.h"
#include "support/conformance.h"

using testsupport::Picture;

namespace {

class ConvolveTools : public processtest::ProcessTest {};

using processtest::kDocumentedKernels;

// ImageMagick's kernel is written top line first: the line above (k6 k7 k8) leads.
std::string correlate_argument(const std::array<int8_t, 9>& k) {
  std::string s = "'3x3:";
  for (int i : {6, 7, 8, 3, 4, 5, 0, 1, 2}) s += " " + std::to_string(k[i]);
  return s + "'";
}

TEST_F(ConvolveTools, InnerPixelsEqualImageMagickCorrelation) {
  if (!conformance::have_tools("{im}")) GTEST_SKIP() << "ImageMagick is not installed";
  testsupport::TempDir dir;
  const int w = 23, h = 11;
  for (int bits : {8, 24}) {
    testsupport::TestDib picture = processtest::random_picture(bits, w, h, 5);
    if (bits == 8)
      for (int i = 0; i < 256; ++i) picture.set_palette(i, static_cast<uint8_t>(i), static_cast<uint8_t>(i), static_cast<uint8_t>(i));
    for (int filter = 1; filter <= 9; ++filter) {
      SCOPED_TRACE(testing::Message() << bits << " bits, filter " << filter);
      int handle = picture.make_handle();
      Picture before, ours, theirs;
      ASSERT_TRUE(testsupport::picture_of_handle(handle, &before));
      ASSERT_EQ(IMG_process_bitmap(handle, filter, nullptr), 0);
      ASSERT_TRUE(testsupport::picture_of_handle(handle, &ours));
      IMG_delete_bitmap(handle);
      std::string in = dir.file("in.ppm");
      ASSERT_TRUE(conformance::write_ppm(in, before));
      ASSERT_TRUE(conformance::tool_decode("{im} {in} -morphology Correlate " + correlate_argument(kDocumentedKernels[filter - 1]) + " ppm:{out}",
                                           in, &theirs));
      ASSERT_EQ(theirs.width, w);
      ASSERT_EQ(theirs.height, h);
      for (int y = 1; y + 1 < h; ++y)
        for (int x = 1; x + 1 < w; ++x)
          for (int c = 0; c < 3; ++c) {
            size_t i = (static_cast<size_t>(y) * w + x) * 3 + c;
            ASSERT_EQ(ours.pixels[i], theirs.pixels[i]) << x << "," << y << " channel " << c;
          }
    }
  }
}

}  // namespace
