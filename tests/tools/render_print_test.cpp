// `imgkit render` and `imgkit print` on a picture ImageMagick writes: what the device shows,
// what the printers write, and the usage errors.
#include <gtest/gtest.h>

#include <string>

#include "support/test_support.h"
#include "support/tool_runner.h"

namespace {

using testsupport::Picture;
using testsupport::run_imgkit;
using testsupport::TempDir;

// Sends a tiny black and white bitmap through render and print and checks single pixels of what
// comes out. Rendered bitmaps are turned into PPM by ImageMagick and PostScript is drawn by
// Ghostscript, so those pixels are judged by other programs than the one under test, while PBM
// pages are read directly. Tests that need the picture build it in their own directory and skip
// when it cannot be made. The usage test needs no picture, only exit statuses.
constexpr const char* kMagick = "convert-im6.q16";

// A black rectangle in the top-left quarter of a white 8 x 6 picture. Black and white pass the
// default display gamma unchanged.
bool make_input(const TempDir& dir, std::string* path) {
  if (!testsupport::have_program(kMagick)) return false;
  *path = dir.file("in.bmp");
  // The corners of the rectangle are both included, so 0,0 to 3,2 covers 4 columns and 3 rows,
  // exactly a quarter of 8 x 6. TrueColor keeps ImageMagick from storing such a picture with a
  // palette.
  return testsupport::run(std::string(kMagick) + " -size 8x6 xc:white -fill black -draw 'rectangle 0,0 3,2' -type TrueColor BMP3:" +
                          *path) == 0;
}

// Works for any size the picture is scaled to: at 16 x 12 the pixel 7,5 is black, while 8,5 and
// 7,6 are white.
bool black_quarter(const Picture& p, int x, int y) { return x < p.width / 2 && y < p.height / 2; }

// Skips when the build has no reader for the input yet.
#define DECODE_OR_SKIP(result)                                                                          \
  if ((result).status == 1 && (result).err.find("(-7)") != std::string::npos) GTEST_SKIP() << "no BMP reader"; \
  ASSERT_EQ((result).status, 0) << (result).err

TEST(RenderTool, DrawsOnEachDeviceKind) {
  TempDir dir;
  std::string in;
  if (!make_input(dir, &in)) GTEST_SKIP() << "ImageMagick not installed";
  // The 16 x 12 target doubles both sides, so the edges of the black quarter fall between pixels
  // and each pixel has one exact expected value.
  for (const char* device : {"mono", "16", "256", "24"}) {
    SCOPED_TRACE(device);
    std::string out = dir.file(std::string("out-") + device + ".bmp");
    auto r = run_imgkit("render " + in + " " + out + " --width 16 --height 12 --device " + device, dir);
    DECODE_OR_SKIP(r);
    std::string ppm = dir.file("out.ppm");
    ASSERT_EQ(testsupport::run(std::string(kMagick) + " " + out + " -depth 8 " + ppm), 0);
    Picture p;
    ASSERT_TRUE(testsupport::read_pnm(ppm, &p));
    // What a monochrome device shows is stored at one bit per pixel.
    auto info = run_imgkit("info " + out, dir);
    // Only the mono device changes the depth of the file; the 16 and 256 colour devices are saved
    // at 24 bits like the 24-bit one.
    EXPECT_NE(info.out.find(std::string("bits per pixel: ") + (device == std::string("mono") ? "1\n" : "24\n")),
              std::string::npos)
        << info.out;
    // The size must be settled before the loop, which computes its indices from a width of 16.
    ASSERT_EQ(p.width, 16);
    ASSERT_EQ(p.height, 12);
    for (int y = 0; y < 12; ++y)
      for (int x = 0; x < 16; ++x)
        ASSERT_EQ(p.pixels[static_cast<size_t>(y * 16 + x) * 3], black_quarter(p, x, y) ? 0 : 255) << x << "," << y;
  }
  // A raster operation: the inverted source.
  std::string out = dir.file("inv.bmp");
  // With no width or height the output has the source's 8 x 6 pixels, which the index of the last
  // corner below relies on: (5 * 8 + 7) * 3 is the red byte of pixel 7,5.
  auto r = run_imgkit("render " + in + " " + out + " --rop NOTSRCCOPY", dir);
  DECODE_OR_SKIP(r);
  std::string ppm = dir.file("inv.ppm");
  ASSERT_EQ(testsupport::run(std::string(kMagick) + " " + out + " " + ppm), 0);
  Picture p;
  ASSERT_TRUE(testsupport::read_pnm(ppm, &p));
  EXPECT_EQ(p.pixels[0], 255);
  EXPECT_EQ(p.pixels[(5 * 8 + 7) * 3], 0);
}

// A transition effect ends with the picture a plain display shows, whatever its pattern.
TEST(RenderTool, EffectsEndWithThePlainPicture) {
  TempDir dir;
  std::string in;
  if (!make_input(dir, &in)) GTEST_SKIP() << "ImageMagick not installed";
  std::string plain = dir.file("plain.bmp");
  auto r = run_imgkit("render " + in + " " + plain + " --width 37 --height 21", dir);
  DECODE_OR_SKIP(r);
  // 1 to 10 is the whole accepted range; the usage test below checks that 0 and 11 are refused.
  for (int effect = 1; effect <= 10; ++effect) {
    std::string out = dir.file("effect.bmp");
    r = run_imgkit("render " + in + " " + out + " --width 37 --height 21 --effect " + std::to_string(effect), dir);
    ASSERT_EQ(r.status, 0) << r.err;
    // Whole files are compared, so the headers must agree as well as the pixels.
    EXPECT_EQ(testsupport::read_file(out), testsupport::read_file(plain)) << "effect " << effect;
  }
}

TEST(PrintTool, PbmPagesAndPostScript) {
  TempDir dir;
  std::string in;
  if (!make_input(dir, &in)) GTEST_SKIP() << "ImageMagick not installed";
  auto r = run_imgkit("print " + in + " " + dir.file("page-%03d.pbm") + " --dpi 150 --actual-size", dir);
  DECODE_OR_SKIP(r);
  EXPECT_EQ(r.out, "1 page\n");
  Picture page;
  ASSERT_TRUE(testsupport::read_pnm(dir.file("page-001.pbm"), &page));
  EXPECT_EQ(page.width, 1275);  // letter at 150 dpi
  EXPECT_EQ(page.pixels[0], 0);
  // Pixel 7,5 is the last one of the picture, in its white part. The index uses the page's own
  // channel count because a PBM page need not be read as three channels.
  EXPECT_EQ(page.pixels[static_cast<size_t>(5 * page.width + 7) * page.channels], 255);
  // The PBM checks have already run by now, so a missing Ghostscript skips only the PostScript
  // half.
  if (!testsupport::have_program("gs")) GTEST_SKIP() << "Ghostscript not installed";
  std::string ps = dir.file("out.ps");
  // A PostScript unit is 1/72 inch, so at 72 dpi one image pixel covers one point, and Ghostscript
  // at -r72 draws it as one pixel. Letter is then 8.5 * 72 = 612 pixels wide, and the picture can
  // be compared pixel by pixel at the top left.
  r = run_imgkit("print " + in + " " + ps + " --dpi 72 --actual-size", dir);
  ASSERT_EQ(r.status, 0) << r.err;
  std::string ppm = dir.file("ps.ppm");
  ASSERT_EQ(testsupport::run("gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=ppmraw -r72 -sOutputFile=" + ppm + " " + ps +
                             " >/dev/null 2>&1"),
            0);
  Picture p;
  ASSERT_TRUE(testsupport::read_pnm(ppm, &p));
  EXPECT_EQ(p.width, 612);
  for (int y = 0; y < 6; ++y)
    for (int x = 0; x < 8; ++x) ASSERT_EQ(p.pixels[static_cast<size_t>(y * p.width + x) * 3], x < 4 && y < 3 ? 0 : 255);
}

TEST(RenderTool, UsageErrors) {
  TempDir dir;
  const char* cases[] = {
      "render",
      "render a.bmp",
      "render a.bmp b.bmp --device 7",
      "render a.bmp b.bmp --rop NOSUCH",
      "render a.bmp b.bmp --width 0",
      "render a.bmp b.bmp --width",
      "render a.bmp b.bmp --colour red",
      "render a.bmp b.bmp --effect 0",
      "render a.bmp b.bmp --effect 11",
      "print a.bmp",
      "print a.bmp b-%s.pbm",
      "print a.bmp b-%d-%d.pbm",
      "print a.bmp b.ps --dpi -3",
  };
  // No a.bmp is ever made, yet the status is 2 and not 1: arguments have to be checked before the
  // input is opened.
  for (const char* c : cases) EXPECT_EQ(run_imgkit(c, dir).status, 2) << c;
  // A well-formed command with a missing input is a failure of the work, so it gives 1.
  EXPECT_EQ(run_imgkit("render " + dir.file("missing") + " " + dir.file("o.bmp"), dir).status, 1);
}

}  // namespace
