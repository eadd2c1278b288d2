// `imgkit type`, `pages` and `convert --page` on TIFF files that libtiff's tools write.
#include <gtest/gtest.h>

#include <string>

#include "support/test_support.h"

namespace {

using testsupport::run;
using testsupport::TempDir;

std::string tool() { return IMGKIT_TOOL_PATH; }

// Gives the first line the command prints, without its newline; when there is no newline, find
// returns npos and substr keeps the whole text. A non-zero exit gives "(failed)", which equals no
// expected answer, so the caller's comparison reports it. Each call overwrites out.txt in the same
// directory.
std::string output_of(const std::string& command, const TempDir& dir) {
  std::string out = dir.file("out.txt");
  if (run(command + " > " + out + " 2>/dev/null") != 0) return "(failed)";
  auto b = testsupport::read_file(out);
  std::string s(b.begin(), b.end());
  return s.substr(0, s.find('\n'));
}

bool have_tools() {
  for (const char* p : {"tiffcp", "pnmtotiff", "convert-im6.q16", "pamthreshold"}) {
    if (!testsupport::have_program(p)) return false;
  }
  return true;
}

// Writes a 37x21 colour picture, its grey and thresholded versions, and TIFF files of the colour
// and bilevel ones. The width is not a multiple of 8, so a packed bilevel row ends in a partly
// used byte (4 full bytes and 5 bits). ASSERT_EQ needs a void function and on failure leaves only
// this one, not the test that called it.
void make_sources(const TempDir& dir) {
  ASSERT_EQ(run("cd " + dir.path() + " && convert-im6.q16 -size 37x21 gradient:red-blue -depth 8 a.ppm && "
                "convert-im6.q16 a.ppm -colorspace gray g.pgm && pamthreshold -simple g.pgm 2>/dev/null | "
                "pamtopnm > b.pbm && pnmtotiff -truecolor a.ppm > rgb.tif 2>/dev/null && pnmtotiff b.pbm > bw.tif"),
            0);
}

TEST(TiffCli, TypeNamesEverySubtype) {
  if (!have_tools()) GTEST_SKIP() << "libtiff tools, netpbm or ImageMagick missing";
  TempDir dir;
  make_sources(dir);
  struct Case {
    const char* make;
    const char* type;
  } cases[] = {
      {"tiffcp -c none rgb.tif t.tif", "0 TIFF, uncompressed"},
      {"tiffcp -c packbits rgb.tif t.tif", "16 TIFF, PackBits"},
      {"tiffcp -c lzw rgb.tif t.tif", "9 TIFF, LZW"},
      {"tiffcp -c g3 bw.tif t.tif", "8 TIFF, CCITT group 3"},
      {"tiffcp -c g3:2d bw.tif t.tif", "17 TIFF, CCITT group 3 two-dimensional"},
      {"tiffcp -c g4 bw.tif t.tif", "10 TIFF, CCITT group 4"},
      {"tiffcp -c jpeg -r 16 rgb.tif t.tif", "40 TIFF, JPEG"},
  };
  // Each case writes t.tif anew, so its type must be read before the next command runs. The CCITT
  // cases start from bw.tif because those codings hold only bilevel pixels.
  for (const Case& c : cases) {
    ASSERT_EQ(run("cd " + dir.path() + " && " + c.make + " 2>/dev/null"), 0) << c.make;
    EXPECT_EQ(output_of(tool() + " type " + dir.file("t.tif"), dir), c.type) << c.make;
  }
}

TEST(TiffCli, PagesAndConvertByPage) {
  if (!have_tools()) GTEST_SKIP() << "libtiff tools, netpbm or ImageMagick missing";
  TempDir dir;
  make_sources(dir);
  std::string cd = "cd " + dir.path() + " && ";
  // tiffcp appends its inputs in order, which makes page 0 the colour picture, page 1 the bilevel
  // one and page 2 the LZW copy.
  ASSERT_EQ(run(cd + "tiffcp -c lzw rgb.tif t1.tif && tiffcp rgb.tif bw.tif t1.tif multi.tif"), 0);
  EXPECT_EQ(output_of(tool() + " pages " + dir.file("multi.tif"), dir), "3");
  // Page 1 is the bilevel picture: converted on its own, it decodes to the PBM's pixels.
  ASSERT_EQ(run(tool() + " convert --page 1 " + dir.file("multi.tif") + " " + dir.file("p1.bmp")), 0);
  testsupport::Picture want, got;
  ASSERT_TRUE(testsupport::read_pnm(dir.file("b.pbm"), &want));
  int h = IMG_decompress_bitmap(dir.file("p1.bmp").c_str());
  ASSERT_GE(h, 0);
  ASSERT_TRUE(testsupport::picture_of_handle(h, &got));
  IMG_delete_bitmap(h);
  ASSERT_EQ(got.width, want.width);
  ASSERT_EQ(got.height, want.height);
  for (size_t i = 0; i < want.pixels.size(); ++i) {
    // The decoded picture has three bytes a pixel and the PBM's has one, so pixel 40 (row 1,
    // column 3) is compared at byte 120. The size checks above come first because both indexes
    // rely on equal dimensions.
    ASSERT_EQ(got.pixels[3 * i], want.pixels[i]) << "pixel " << i;
  }
  // Pages count from 0, so 3 is the first number past the end of this three-page file and the tool
  // must exit with an error.
  EXPECT_NE(run(tool() + " convert --page 3 " + dir.file("multi.tif") + " " + dir.file("p3.bmp") + " 2>/dev/null"), 0);
}

TEST(TiffCli, ImageMagickPagesDecodeAsItReadsThem) {
  if (!have_tools()) GTEST_SKIP() << "libtiff tools, netpbm or ImageMagick missing";
  TempDir dir;
  make_sources(dir);
  std::string cd = "cd " + dir.path() + " && ";
  // Colour, grey and bilevel pages in one file, each as ImageMagick itself reads it back.
  ASSERT_EQ(run(cd + "convert-im6.q16 a.ppm g.pgm b.pbm -compress lzw im.tif && "
                "for k in 0 1 2; do convert-im6.q16 \"im.tif[$k]\" -depth 8 ppm:ref$k.ppm; done"), 0);
  EXPECT_EQ(output_of(tool() + " pages " + dir.file("im.tif"), dir), "3");
  // The references were written through the ppm: prefix, so even the grey and bilevel pages have
  // three samples a pixel there. That lets whole pixel vectors be compared here, without the index
  // step the PBM comparison needs.
  for (int k = 0; k < 3; ++k) {
    std::string out = dir.file("p" + std::to_string(k) + ".bmp");
    ASSERT_EQ(run(tool() + " convert --page " + std::to_string(k) + " " + dir.file("im.tif") + " " + out), 0) << k;
    testsupport::Picture want, got;
    ASSERT_TRUE(testsupport::read_pnm(dir.file("ref" + std::to_string(k) + ".ppm"), &want)) << k;
    int h = IMG_decompress_bitmap(out.c_str());
    ASSERT_GE(h, 0) << k;
    ASSERT_TRUE(testsupport::picture_of_handle(h, &got));
    IMG_delete_bitmap(h);
    EXPECT_EQ(got.width, want.width) << k;
    EXPECT_EQ(got.pixels, want.pixels) << "page " << k;
  }
}

}  // namespace
