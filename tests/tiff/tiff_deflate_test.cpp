// Deflate TIFF files from libtiff's tiffcp and ImageMagick decode as tifftopnm decodes them:
// strips, both byte orders, separate planes, the horizontal predictor at 8 and 16
// bits (16-bit samples by their high byte, as the reader delivers them).
#include <gtest/gtest.h>

#include <string>

#include "imgkit.h"
#include "support/conformance.h"
#include "support/test_support.h"

namespace {

using conformance::Picture;

// tifftopnm's picture with 16-bit samples narrowed to their high byte.
const char* kTifftopnm =
    "tifftopnm {in} 2>/dev/null | /usr/bin/python3 -c \"import sys, re; d = sys.stdin.buffer.read(); "
    "m = re.match(rb'(P[56])\\\\s+(\\\\d+)\\\\s+(\\\\d+)\\\\s+(\\\\d+)\\\\s', d); b = d[m.end():]; "
    "b = b[0::2] if int(m.group(4)) > 255 else b; "
    "sys.stdout.buffer.write(m.group(1) + b' %s %s 255\\\\n' % (m.group(2), m.group(3)) + b)\" > {out}";

TEST(TiffDeflate, FilesLibtiffAndImageMagickWriteDecodeAsTifftopnmDecodesThem) {
  if (!conformance::have_tools("tiffcp tifftopnm")) GTEST_SKIP() << "libtiff's tools or netpbm are missing";
  struct Variant {
    const char* name;
    int colours;
    const char* make;  // {in} is a PPM, converted to TIFF by pnmtotiff first
  } variants[] = {
      {"RGB strips", 0, "tiffcp -c zip {in}.tif {out}"},
      {"RGB, predictor", 0, "tiffcp -c zip:2 {in}.tif {out}"},
      {"RGB, level 9, big-endian", 0, "tiffcp -B -c zip:p9 {in}.tif {out}"},
      {"RGB separate planes, predictor", 0, "tiffcp -p separate -c zip:2 {in}.tif {out}"},
      {"palette", 200, "tiffcp -c zip {in}.tif {out}"},
      {"16-bit grey, predictor, big-endian", 0, "pnmdepth 65535 {in} | ppmtopgm | pnmtotiff > {in}.16.tif 2>/dev/null && tiffcp -B -c zip:2 {in}.16.tif {out}"},
      {"ImageMagick", 0, "{im} {in} -compress zip tiff:{out}"},
      {"16-bit grey, predictor, little-endian", 0, "pnmdepth 65535 {in} | ppmtopgm | pnmtotiff > {in}.16.tif 2>/dev/null && tiffcp -L -c zip:2 {in}.16.tif {out}"},
      {"ImageMagick, 16-bit grey", 0, "{im} {in} -colorspace Gray -depth 16 -compress zip -define tiff:predictor=2 tiff:{out}"},
  };
  for (const auto& v : variants) {
    SCOPED_TRACE(v.name);
    if (!conformance::have_tools(v.make)) continue;
    testsupport::TempDir dir;
    std::string ppm = dir.file("in.ppm"), tif = dir.file("out.tif");
    conformance::write_ppm(ppm, conformance::make_picture(37, 23, v.colours));
    ASSERT_EQ(testsupport::run("pnmtotiff '" + ppm + "' > '" + ppm + ".tif' 2>/dev/null"), 0);
    conformance::run_tool(v.make, ppm, tif);
    EXPECT_EQ(IMGLOW_get_filetype(tif.c_str()), IMG_TYPE_TIFF_DEFLATE);
    Picture ours, theirs;
    ASSERT_GE(conformance::imgkit_decode(tif, &ours), 0);
    ASSERT_TRUE(conformance::tool_decode(kTifftopnm, tif, &theirs));
    EXPECT_TRUE(conformance::same_within(theirs, ours, 0, "tifftopnm"));
  }
}

}  // namespace
