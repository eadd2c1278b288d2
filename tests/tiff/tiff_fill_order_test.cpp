// FillOrder 2 for every compression: tiffcp's lsb-to-msb copies of 1-, 2-, 4-, 8- and 16-bit
// files decode as libtiff decodes them (and as the msb-first originals do).
#include <gtest/gtest.h>

#include <string>

#include "support/conformance.h"
#include "support/test_support.h"

namespace {

using testsupport::Picture;

// Each source depth is built once as source.tif, then tiffcp rewrites it per compression with
// reversed bits. Each copy is decoded and checked twice: against libtiff's reading of that copy,
// and against the same decoder's reading of source.tif.
TEST(TiffFillOrder, ReversedBytesDecodeForEveryCompression) {
  for (const char* tool : {"tiffcp", "tifftopnm", "pnmtotiff", "pnmdepth", "ppmtopgm"}) {
    if (!testsupport::have_program(tool)) GTEST_SKIP() << tool << " is not installed";
  }
  testsupport::TempDir dir;
  const std::string ppm = dir.file("in.ppm");
  // At 37 pixels, low-depth rows end inside a byte: 1-bit rows take 5 bytes with 3 bits spare.
  ASSERT_TRUE(conformance::write_ppm(ppm, conformance::make_picture(37, 23, 0)));
  // The maxval given to pnmdepth sets the stored sample width: 3 fits 2 bits, 15 fits 4, 65535
  // needs 16.
  struct Source {
    const char* name;
    std::string make;  // writes source.tif from in.ppm
  } sources[] = {
      {"1-bit", "ppmtopgm in.ppm | pgmtopbm -threshold | pnmtotiff > source.tif"},
      {"2-bit grey", "ppmtopgm in.ppm | pnmdepth 3 | pnmtotiff > source.tif"},
      {"4-bit grey", "ppmtopgm in.ppm | pnmdepth 15 | pnmtotiff > source.tif"},
      {"8-bit RGB", "pnmtotiff in.ppm > source.tif"},
      {"16-bit grey", "ppmtopgm in.ppm | pnmdepth 65535 | pnmtotiff > source.tif"},
      {"16-bit RGB", "pnmdepth 65535 in.ppm | pnmtotiff > source.tif"},
  };
  const char* compressions[] = {"none", "packbits", "lzw", "zip"};
  for (const Source& s : sources) {
    ASSERT_EQ(testsupport::run("cd '" + dir.path() + "' && " + s.make + " 2>/dev/null"), 0) << s.name;
    for (const char* c : compressions) {
      SCOPED_TRACE(std::string(s.name) + ", " + c);
      const std::string file = dir.file("lsb.tif");
      // The reversal applies to the bytes as stored, after compression, so a reader must undo it
      // before unpacking.
      ASSERT_EQ(testsupport::run("tiffcp -c " + std::string(c) + " -f lsb2msb '" + dir.file("source.tif") + "' '" + file +
                                 "' 2>/dev/null"),
                0);
      Picture ours, theirs, plain;
      ASSERT_GE(conformance::imgkit_decode(file, &ours), 0);
      // Scaling to maxval 255 makes depths comparable: a 2-bit sample of 1 becomes 85.
      ASSERT_TRUE(conformance::tool_decode("tifftopnm {in} 2>/dev/null | pnmdepth 255 > {out}", file, &theirs));
      EXPECT_TRUE(conformance::same_within(theirs, ours, 1, "tifftopnm"));
      ASSERT_GE(conformance::imgkit_decode(dir.file("source.tif"), &plain), 0);
      // All four compressions are lossless and one decoder reads both files, so no difference is
      // tolerated.
      EXPECT_TRUE(conformance::same_within(plain, ours, 0, "the msb-first original"));
    }
  }
}

}  // namespace
