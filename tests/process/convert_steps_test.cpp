// `imgkit convert` with processing options: they run in the order given, between decode and
// save, and bad values are usage errors.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "imgkit_platform.h"
#include "process_fixtures.h"
#include "support/tool_runner.h"

namespace {

// The tests here share one scheme: the command-line tool turns input files into an output file,
// the matching library calls run on a handle decoded from the same input, and both results must
// hold equal pixels.
class ConvertSteps : public processtest::ProcessTest {};

// Saves a picture as a BMP file with the library's writer.
void save_picture(const testsupport::TestDib& d, const std::string& path) {
  int h = d.make_handle();
  // ASSERT_GE needs a void function and on failure leaves only this helper, not the calling test.
  ASSERT_GE(IMG_save_bitmap(h, path.c_str(), -1), 0);
  IMG_delete_bitmap(h);
}

std::vector<uint32_t> decoded_pixels(const std::string& path) {
  int h = IMG_decompress_bitmap(path.c_str());
  // A file that does not decode yields an empty list, so the caller's comparison fails instead of
  // working on a negative handle.
  if (h < 0) return {};
  std::vector<uint32_t> px = processtest::pixel_values(h);
  IMG_delete_bitmap(h);
  return px;
}

TEST_F(ConvertSteps, OptionsRunInTheirOrder) {
  testsupport::TempDir dir;
  std::string in = dir.file("in.bmp"), out = dir.file("out.bmp");
  // 24 bits suit every step below; interpolation and sharpening refuse some palette images.
  testsupport::TestDib picture = processtest::random_picture(24, 7, 5);
  save_picture(picture, in);
  struct Case {
    const char* options;
    // Expected result, made by direct library calls in place on one handle. The first two cases
    // swap the same two steps, which give different pictures, so a fixed order in the tool would
    // fail one of them.
    std::function<void(int)> apply;
  } cases[] = {
      {"--rotate 90 --flip x", [](int h) { IMG_rotate_bitmap(h, 90), IMG_flip_bitmapx(h); }},
      {"--flip x --rotate 90", [](int h) { IMG_flip_bitmapx(h), IMG_rotate_bitmap(h, 90); }},
      {"--rotate 270 --resize 9x4 --flip y", [](int h) { IMG_rotate_bitmap(h, 270), IMG_resize_bitmap(h, 9, 4), IMG_flip_bitmapy(h); }},
      {"--resize 12x3 --interp --rotate 180", [](int h) { IMG_resize_bitmap_interp(h, 12, 3), IMG_rotate_bitmap(h, 180); }},
      {"--invert --sharpen 64 --filter 7", [](int h) { IMG_invert_bitmap(h), IMG_sharpen_bitmap(h, 64), IMG_process_bitmap(h, 7, nullptr); }},
      {"--filter 1,0,0,0,1,0,0,-2,0 --sharpen -20", [](int h) {
         // Lopsided weights reveal a reordered kernel: with 100 below-left, 50 at the centre and
         // 20 above, the sum is 100 + 50 - 40 = 110.
         const int8_t k[9] = {1, 0, 0, 0, 1, 0, 0, -2, 0};
         IMG_process_bitmap(h, 0, k), IMG_sharpen_bitmap(h, -20);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    testsupport::ToolResult r = testsupport::run_imgkit("convert '" + in + "' '" + out + "' " + c.options, dir);
    // Stops before a handle exists, so a failed run leaves no block behind.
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
  // Among these, --interp is refused unless it follows a resize, filter 0 has no weights, 10 is
  // past the last built-in filter, and 200 does not fit an int8_t weight.
  for (const char* options : {"--rotate 45", "--flip z", "--resize 0x3", "--resize 3", "--interp", "--rotate 90 --interp",
                              "--rotate", "--filter 0", "--filter 10", "--filter 1,2,3", "--filter 1,1,1,1,1,1,1,1,200",
                              "--sharpen x", "--sharpen"}) {
    testsupport::ToolResult r = testsupport::run_imgkit("convert '" + in + "' '" + out + "' " + options, dir);
    EXPECT_EQ(r.status, 2) << options;
  }
  // Interpolation refuses 4-bit images: the tool says so and writes nothing.
  testsupport::ToolResult r = testsupport::run_imgkit("convert '" + in + "' '" + out + "' --resize 9x9 --interp", dir);
  // The options are well formed, so the refusal comes from the step itself: status 1, not 2.
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("--resize --interp: needs a 24-bit image or a grey 8-bit one"), std::string::npos) << r.err;
  // The runs above used the same output path, so this also shows that none of them left content
  // there.
  EXPECT_TRUE(testsupport::read_file(out).empty());
}


TEST_F(ConvertSteps, MergeDrawsTheOtherFileWithTheRasterOperation) {
  testsupport::TempDir dir;
  std::string in = dir.file("in.bmp"), other = dir.file("other.bmp"), out = dir.file("out.bmp");
  save_picture(processtest::random_picture(24, 9, 7), in);
  // A 3 x 2 picture at 4,3 covers columns 4 to 6 and rows 3 and 4, wholly inside the 9 x 7 one.
  save_picture(processtest::random_picture(24, 3, 2, 9), other);
  struct Case {
    const char* option;
    // Without --rop the tool copies; names work in either case, and a number is taken as the
    // operation code.
    uint32_t rop;
  } cases[] = {{"", PLAT_SRCCOPY}, {" --rop SRCINVERT", PLAT_SRCINVERT}, {" --rop srcand", PLAT_SRCAND}, {" --rop 0x00EE0086", PLAT_SRCPAINT}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.option);
    testsupport::ToolResult r = testsupport::run_imgkit("merge '" + in + "' '" + other + "' '" + out + "' --at 4,3" + c.option, dir);
    ASSERT_EQ(r.status, 0) << r.err;
    int h = IMG_decompress_bitmap(in.c_str());
    // The merge returns a second handle and h stays open, so both are deleted.
    int merged = IMG_merge_bitmap(h, other.c_str(), c.rop, 4, 3);
    EXPECT_EQ(decoded_pixels(out), processtest::pixel_values(merged));
    IMG_delete_bitmap(merged);
    IMG_delete_bitmap(h);
  }
  // The empty string leaves out --at, which merge requires.
  for (const char* bad : {"", " --at 4", " --at 4,3 --rop NOSUCH"}) {
    testsupport::ToolResult r = testsupport::run_imgkit("merge '" + in + "' '" + other + "' '" + out + "'" + bad, dir);
    EXPECT_EQ(r.status, 2) << bad;
  }
  testsupport::ToolResult r = testsupport::run_imgkit("merge '" + in + "' '" + dir.file("none.bmp") + "' '" + out + "' --at 1,1", dir);
  // A missing second file is a failure at run time, not a usage error.
  EXPECT_EQ(r.status, 1);
}

}  // namespace
