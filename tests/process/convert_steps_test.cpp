// `imgkit convert` with processing options: they run in the order given, between decode and
// save, and bad values are usage errors.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "process_fixtures.h"
#include "support/tool_runner.h"

namespace {

class ConvertSteps : public processtest::ProcessTest {};

// Saves a picture as a BMP file with the library's writer.
void save_picture(const testsupport::TestDib& d, const std::string& path) {
  int h = d.make_handle();
  ASSERT_GE(IMG_save_bitmap(h, path.c_str(), -1), 0);
  IMG_delete_bitmap(h);
}

std::vector<uint32_t> decoded_pixels(const std::string& path) {
  int h = IMG_decompress_bitmap(path.c_str());
  if (h < 0) return {};
  std::vector<uint32_t> px = processtest::pixel_values(h);
  IMG_delete_bitmap(h);
  return px;
}

TEST_F(ConvertSteps, OptionsRunInTheirOrder) {
  testsupport::TempDir dir;
  std::string in = dir.file("in.bmp"), out = dir.file("out.bmp");
  testsupport::TestDib picture = processtest::random_picture(24, 7, 5);
  save_picture(picture, in);
  struct Case {
    const char* options;
    std::function<void(int)> apply;
  } cases[] = {
      {"--rotate 90 --flip x", [](int h) { IMG_rotate_bitmap(h, 90), IMG_flip_bitmapx(h); }},
      {"--flip x --rotate 90", [](int h) { IMG_flip_bitmapx(h), IMG_rotate_bitmap(h, 90); }},
      {"--rotate 270 --resize 9x4 --flip y", [](int h) { IMG_rotate_bitmap(h, 270), IMG_resize_bitmap(h, 9, 4), IMG_flip_bitmapy(h); }},
      {"--resize 12x3 --interp --rotate 180", [](int h) { IMG_resize_bitmap_interp(h, 12, 3), IMG_rotate_bitmap(h, 180); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    testsupport::ToolResult r = testsupport::run_imgkit("convert '" + in + "' '" + out + "' " + c.options, dir);
    ASSERT_EQ(r.status, 0) << r.err;
    int h = IMG_decompress_bitmap(in.c_str());
    c.apply(h);
    EXPECT_EQ(decoded_pixels(out), processtest::pixel_values(h));
    IMG_delete_bitmap(h);
  }
}

TEST_F(ConvertSteps, BadOptionsAndFailingSteps) {
  testsupport::TempDir dir;
  std::string in = dir.file("in.bmp"), out = dir.file("out.bmp");
  save_picture(processtest::random_picture(4, 7, 5), in);
  for (const char* options : {"--rotate 45", "--flip z", "--resize 0x3", "--resize 3", "--interp", "--rotate 90 --interp",
                              "--rotate"}) {
    testsupport::ToolResult r = testsupport::run_imgkit("convert '" + in + "' '" + out + "' " + options, dir);
    EXPECT_EQ(r.status, 2) << options;
  }
  // Interpolation refuses 4-bit images: the tool says so and writes nothing.
  testsupport::ToolResult r = testsupport::run_imgkit("convert '" + in + "' '" + out + "' --resize 9x9 --interp", dir);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("(-7)"), std::string::npos) << r.err;
  EXPECT_TRUE(testsupport::read_file(out).empty());
}

}  // namespace
