// Rotations and mirrors against netpbm's pamflip and ImageMagick, at every depth, on sizes
// that fill neither whole bytes nor whole groups of rows, with the crop rectangle following
// the pixels it covered.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "process_fixtures.h"
#include "support/conformance.h"

using processtest::Crop;
using testsupport::Picture;

namespace {

struct Operation {
  const char* name;
  std::function<int(int)> apply;
  const char* pamflip;
  const char* imagemagick;
};

const Operation kOperations[] = {
    {"rotate 90", [](int h) { return IMG_rotate_bitmap(h, 90); }, "-cw", "-rotate 90"},
    {"rotate 180", [](int h) { return IMG_rotate_bitmap(h, 180); }, "-r180", "-rotate 180"},
    {"rotate 270", [](int h) { return IMG_rotate_bitmap(h, 270); }, "-ccw", "-rotate 270"},
    {"flip x", IMG_flip_bitmapx, "-lr", "-flop"},
    {"flip y", IMG_flip_bitmapy, "-tb", "-flip"},
};

struct Size {
  int width, height;
};
// Odd widths and heights; 301 rows cross two groups of the transposition.
const Size kSizes[] = {{13, 7}, {37, 301}, {70, 3}};

Picture sub_picture(const Picture& p, Crop c) {
  Picture s;
  s.width = c.width, s.height = c.height, s.channels = p.channels;
  for (int y = c.y; y < c.y + c.height; ++y)
    for (int x = c.x; x < c.x + c.width; ++x)
      for (int k = 0; k < p.channels; ++k) s.pixels.push_back(p.pixels[(static_cast<size_t>(y) * p.width + x) * p.channels + k]);
  return s;
}

// Runs each operation on each depth and size and compares with the tool's answer, for the
// whole picture and for the part inside the crop rectangle.
void compare_with(const std::string& tool_pattern_prefix, bool use_pamflip) {
  testsupport::TempDir dir;
  for (const Operation& op : kOperations) {
    for (int bits : {1, 4, 8, 24}) {
      for (Size size : kSizes) {
        SCOPED_TRACE(std::string(op.name) + ", " + std::to_string(bits) + " bits, " + std::to_string(size.width) + "x" +
                     std::to_string(size.height));
        int h = processtest::random_picture(bits, size.width, size.height, bits + size.width).make_handle();
        ASSERT_GE(h, 0);
        Crop crop{1, 2, size.width / 2, size.height - 2};
        IMG_set_croprect(h, crop.x, crop.y, crop.width, crop.height);
        Picture before, after, expected, expected_crop;
        ASSERT_TRUE(testsupport::picture_of_handle(h, &before));
        ASSERT_EQ(op.apply(h), 0);
        ASSERT_TRUE(testsupport::picture_of_handle(h, &after));
        std::string in = dir.file("in.ppm"), in_crop = dir.file("crop.ppm");
        ASSERT_TRUE(conformance::write_ppm(in, before));
        ASSERT_TRUE(conformance::write_ppm(in_crop, sub_picture(before, crop)));
        std::string args = use_pamflip ? op.pamflip : op.imagemagick;
        std::string pattern = use_pamflip ? "pamflip " + args + " {in} > {out}" : tool_pattern_prefix + " {in} " + args + " ppm:{out}";
        ASSERT_TRUE(conformance::tool_decode(pattern, in, &expected));
        EXPECT_TRUE(conformance::same_within(expected, after, 0, args));
        ASSERT_TRUE(conformance::tool_decode(pattern, in_crop, &expected_crop));
        EXPECT_TRUE(conformance::same_within(expected_crop, sub_picture(after, processtest::crop_of(h)), 0, "crop"));
        IMG_delete_bitmap(h);
      }
    }
  }
}

class TransformTools : public processtest::ProcessTest {};

TEST_F(TransformTools, RotationsAndMirrorsEqualPamflip) {
  if (!conformance::have_tools("pamflip")) GTEST_SKIP() << "netpbm is not installed";
  compare_with("", true);
}

TEST_F(TransformTools, RotationsAndMirrorsEqualImageMagick) {
  if (!conformance::have_tools("{im}")) GTEST_SKIP() << "ImageMagick is not installed";
  compare_with(conformance::imagemagick(), false);
}

}  // namespace
