// Samples the reader does not convert are refused plainly, not decoded as garbage; separate
// planes and 16-bit samples come out as libtiff shows them.
#include <gtest/gtest.h>

#include <string>

#include "imgkit.h"
#include "support/conformance.h"
#include "support/test_support.h"

namespace {

// Floats are read (clamped to 0..1, see tiff_wide_samples_test); signed samples are not.
TEST(TiffSamples, SignedSamplesAreRefused) {
  const std::string& im = conformance::imagemagick();
  if (im.empty()) GTEST_SKIP() << "ImageMagick is not installed";
  testsupport::TempDir dir;
  std::string ppm = dir.file("in.ppm");
  conformance::write_ppm(ppm, conformance::make_picture(9, 5, 0));
  for (const char* options : {"-depth 16 -define quantum:format=signed", "-depth 32 -define quantum:format=signed"}) {
    SCOPED_TRACE(options);
    std::string tif = dir.file("s.tif");
    // ImageMagick may exit 1 on a warning while writing a good file: judge the file.
    testsupport::run(im + " '" + ppm + "' -colorspace Gray " + options + " '" + tif + "' 2>/dev/null");
    ASSERT_FALSE(testsupport::read_file(tif).empty());
    EXPECT_EQ(IMG_decompress_bitmap(tif.c_str()), IMG_ERR_FORMAT);
  }
}

TEST(TiffSamples, SeparatePlanesWithThePredictorAndSixteenBitSamplesInEitherByteOrder) {
  if (!conformance::have_tools("tiffcp tifftopnm pnmtotiff")) GTEST_SKIP() << "libtiff's tools or netpbm are missing";
  testsupport::TempDir dir;
  std::string ppm = dir.file("in.ppm");
  conformance::write_ppm(ppm, conformance::make_picture(37, 23, 0));
  // `make` is a shell pipeline with the PPM's path already built in, so the PPM's name must be set
  // before this table. Intermediate files sit beside the PPM, and {out} marks where the result
  // goes.
  struct Case {
    const char* name;
    std::string make;
  } cases[] = {
      {"separate planes, LZW with the predictor",
       "pnmtotiff '" + ppm + "' > '" + ppm + ".tif' 2>/dev/null && tiffcp -p separate -c lzw:2 '" + ppm + ".tif' {out}"},
      {"16-bit grey, little-endian", "pnmdepth 65535 '" + ppm + "' | ppmtopgm | pnmtotiff > '" + ppm +
                                          ".16.tif' 2>/dev/null && tiffcp -L '" + ppm + ".16.tif' {out}"},
      {"16-bit RGB, little-endian", "pnmdepth 65535 '" + ppm + "' | pnmtotiff > '" + ppm +
                                         ".rgb16.tif' 2>/dev/null && tiffcp -L '" + ppm + ".rgb16.tif' {out}"},
      {"16-bit RGB, big-endian, LZW with the predictor",
       "pnmdepth 65535 '" + ppm + "' | pnmtotiff > '" + ppm + ".rgb16.tif' 2>/dev/null && tiffcp -B -c lzw:2 '" + ppm +
           ".rgb16.tif' {out}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string tif = dir.file("out.tif"), pnm = dir.file("out.pnm");
    std::string make = c.make;
    // The 5 is the length of "{out}". Only the first one is replaced, so a pipeline may hold just
    // one; with none, replace would throw.
    make.replace(make.find("{out}"), 5, "'" + tif + "'");
    ASSERT_EQ(testsupport::run(make), 0);
    // Brings both sides to 8-bit levels. For example, grey 51200 (0xC800) has high byte 200, but
    // scaled to 255 it is 199.2, which rounds to 199.
    ASSERT_EQ(testsupport::run("tifftopnm '" + tif + "' 2>/dev/null | pnmdepth 255 > '" + pnm + "'"), 0);
    testsupport::Picture ours, theirs;
    ASSERT_GE(conformance::imgkit_decode(tif, &ours), 0);
    ASSERT_TRUE(testsupport::read_pnm(pnm, &theirs));
    // pnmdepth rounds 16-bit levels where the reader takes their high byte: one step apart.
    EXPECT_TRUE(conformance::same_within(testsupport::as_rgb(theirs), ours, 1, "tifftopnm"));
  }
}

}  // namespace
