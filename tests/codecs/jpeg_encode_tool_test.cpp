// `imgkit convert IN OUT.jpg [--quality Q]`: the file's quantisation tables are those of the
// quality asked for (50, the library's default, when none is).
#include <gtest/gtest.h>

#include "codecs/jpeg/jpeg_encode.h"
#include "coding/jpeg_huffman_encode.h"
#include "jpeg_encode_fixtures.h"
#include "support/test_support.h"
#include "support/tool_runner.h"

namespace {

TEST(JpegEncodeTool, ConvertWithQuality) {
  testsupport::TempDir dir;
  jpegtest::Source s = jpegtest::smooth_rgb(40, 30);
  // A BMP of the source as the tool's input.
  std::vector<uint8_t> bmp = {'B', 'M'};
  uint32_t pixels = s.stride * 30, size = 54 + pixels;
  for (uint32_t v : {size, 0u, 54u}) for (int k = 0; k < 4; ++k) bmp.push_back(uint8_t(v >> (8 * k)));
  const uint8_t* h = reinterpret_cast<const uint8_t*>(&s.header.bmi);
  bmp.insert(bmp.end(), h, h + 40);
  for (int y = 29; y >= 0; --y) bmp.insert(bmp.end(), s.rows.begin() + long(s.stride * y), s.rows.begin() + long(s.stride * (y + 1)));
  testsupport::write_file(dir.file("in.bmp"), bmp);

  for (int quality : {-1, 10, 90}) {
    std::string args = "convert '" + dir.file("in.bmp") + "' '" + dir.file("out.jpg") + "'";
    if (quality >= 0) args += " --quality " + std::to_string(quality);
    testsupport::ToolResult r = testsupport::run_imgkit(args, dir);
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<jpegtest::Segment> list = jpegtest::segments(testsupport::read_file(dir.file("out.jpg")));
    ASSERT_GE(list.size(), 2u);
    uint8_t luminance[64], chrominance[64];
    imgkit::jpeg_quality_tables(quality < 0 ? 50 : quality, luminance, chrominance);
    for (int k = 0; k < 64; ++k) {
      EXPECT_EQ(list[1].payload[1 + k], luminance[imgkit::kJpegZigzag[k]]) << quality << " " << k;
      EXPECT_EQ(list[1].payload[66 + k], chrominance[imgkit::kJpegZigzag[k]]) << quality << " " << k;
    }
  }
}

}  // namespace
