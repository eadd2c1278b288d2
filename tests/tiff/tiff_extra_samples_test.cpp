// Files with an alpha sample after the colour samples, written by Pillow, libtiff and
// ImageMagick: the colour comes out over white, as PIL composites it, in chunky and separate
// planes alike.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "support/test_support.h"

namespace {

using testsupport::Picture;
using testsupport::TempDir;

// A picture whose alpha runs from 0 on the left to 255 on the right over varied colours.
constexpr const char* kMakeSource =
    "/usr/bin/python3 -c \"from PIL import Image; w, h = 37, 23; im = Image.new('RGBA', (w, h)); "
    "im.putdata([((x * 7) % 256, (y * 11) % 256, (x * y) % 256, x * 255 // (w - 1)) "
    "for y in range(h) for x in range(w)]); im.save('s.png')\"";

// PIL composites the file whose pixels the case's file holds: separate planes are compared
// with their chunky twin, since PIL takes the alpha plane of grey and alpha planes for zeros.
std::string oracle(const char* file) {
  return std::string("/usr/bin/python3 -c \"from PIL import Image; im = Image.open('") + file +
         "').convert('RGBA'); bg = Image.new('RGBA', im.size, 'white'); "
         "Image.alpha_composite(bg, im).convert('RGB').save('ref.ppm')\"";
}

struct AlphaCase {
  const char* name;
  const char* make;  // writes t.tif from s.png
  const char* twin;  // the file PIL reads for the reference
};

const AlphaCase kAlphaCases[] = {
    {"rgba_lzw", "/usr/bin/python3 -c \"from PIL import Image; Image.open('s.png').save('t.tif', compression='tiff_lzw')\"", "t.tif"},
    {"rgba_planes", "/usr/bin/python3 -c \"from PIL import Image; Image.open('s.png').save('c.tif')\" && "
                    "tiffcp -p separate c.tif t.tif", "c.tif"},
    {"grey_alpha_packbits", "/usr/bin/python3 -c \"from PIL import Image; "
                            "Image.open('s.png').convert('LA').save('t.tif', compression='packbits')\"", "t.tif"},
    {"grey_alpha_planes_packbits", "/usr/bin/python3 -c \"from PIL import Image; "
                                   "Image.open('s.png').convert('LA').save('c.tif', compression='packbits')\" && "
                                   "tiffcp -p separate c.tif t.tif", "c.tif"},
    {"rgba_associated", "convert-im6.q16 s.png -define tiff:alpha=associated -compress None t.tif", "t.tif"},
};

class TiffAlpha : public ::testing::TestWithParam<AlphaCase> {};

TEST_P(TiffAlpha, ShowsOverWhiteAsPil) {
  for (const char* p : {"/usr/bin/python3", "tiffcp", "convert-im6.q16"}) {
    if (!testsupport::have_program(p)) GTEST_SKIP() << p << " is not installed";
  }
  const AlphaCase& c = GetParam();
  TempDir dir;
  std::string cd = "cd " + dir.path() + " && ";
  ASSERT_EQ(testsupport::run(cd + kMakeSource), 0);
  ASSERT_EQ(testsupport::run(cd + c.make + " 2>/dev/null"), 0) << c.make;
  ASSERT_EQ(testsupport::run(cd + oracle(c.twin)), 0);
  Picture want, got;
  ASSERT_TRUE(testsupport::read_pnm(dir.file("ref.ppm"), &want));
  int handle = IMG_decompress_bitmap(dir.file("t.tif").c_str());
  ASSERT_GE(handle, 0) << c.name;
  ASSERT_TRUE(testsupport::picture_of_handle(handle, &got));
  IMG_delete_bitmap(handle);
  got = testsupport::as_rgb(got);
  ASSERT_EQ(got.width, want.width);
  ASSERT_EQ(got.height, want.height);
  // PIL rounds its compositing (and, for associated alpha, its unpremultiplying) its own way.
  int worst = 0;
  for (size_t i = 0; i < want.pixels.size(); ++i) worst = std::max(worst, std::abs(got.pixels[i] - want.pixels[i]));
  EXPECT_LE(worst, 2) << c.name;
}

INSTANTIATE_TEST_SUITE_P(Files, TiffAlpha, ::testing::ValuesIn(kAlphaCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
