// Deflate TIFF files from libtiff's tiffcp and ImageMagick decode as tifftopnm decodes them:
// strips, both byte orders, separate planes, the horizontal predictor at 8 and 16
// bits (16-bit samples by their high byte, as the reader delivers them).
#include <gtest/gtest.h>

#include <string>

#include "imgkit.h"
#include "support/conformance.h"
#include "support/dib_fixture.h"
#include "support/test_support.h"

namespace {

using conformance::Picture;

// tifftopnm's picture with 16-bit samples narrowed to their high byte.
const char* kTifftopnm =
    "tifftopnm {in} 2>/dev/null | /usr/bin/python3 -c \"import sys, re; d = sys.stdin.buffer.read(); "
    "m = re.match(rb'(P[56])\\\\s+(\\\\d+)\\\\s+(\\\\d+)\\\\s+(\\\\d+)\\\\s', d); "
    "out = d if m is None else m.group(1) + b' %s %s 255\\\\n' % (m.group(2), m.group(3)) + "
    "(d[m.end():][0::2] if int(m.group(4)) > 255 else d[m.end():]); "
    "sys.stdout.buffer.write(out)\" > {out}";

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
  // Each variant gets its own directory, so no file of an earlier one can be taken for its output.
  for (const auto& v : variants) {
    SCOPED_TRACE(v.name);
    // A variant whose command cannot run here is passed over with continue; GTEST_SKIP would end
    // the whole test and drop the variants after it.
    if (!conformance::have_tools(v.make)) continue;
    testsupport::TempDir dir;
    std::string ppm = dir.file("in.ppm"), tif = dir.file("out.tif");
    conformance::write_ppm(ppm, conformance::make_picture(37, 23, v.colours));
    // The plain tiffcp variants read this {in}.tif. The 16-bit ones build {in}.16.tif themselves,
    // and the ImageMagick ones read the PPM directly.
    ASSERT_EQ(testsupport::run("pnmtotiff '" + ppm + "' > '" + ppm + ".tif' 2>/dev/null"), 0);
    conformance::run_tool(v.make, ppm, tif);
    // Shows that the tool really wrote Deflate; without this, a file in another compression could
    // still pass the pixel comparison.
    EXPECT_EQ(IMGLOW_get_filetype(tif.c_str()), IMG_TYPE_TIFF_DEFLATE);
    Picture ours, theirs;
    ASSERT_GE(conformance::imgkit_decode(tif, &ours), 0);
    // PNM stores 16-bit samples high byte first, so the script keeps every second byte from the
    // first: 0x1234 becomes 0x12. The reader delivers the same byte, which is why the tolerance
    // below can be 0.
    ASSERT_TRUE(conformance::tool_decode(kTifftopnm, tif, &theirs));
    EXPECT_TRUE(conformance::same_within(theirs, ours, 0, "tifftopnm"));
  }
}

// Ours at every depth read back exactly in libtiff's tools and Pillow, with the predictor on 8-bit
// grey and 24-bit rows.
TEST(TiffDeflate, OurFilesReadBackInTifftopnmAndPillow) {
  if (!conformance::have_tools("tifftopnm tiffinfo")) GTEST_SKIP() << "libtiff's tools or netpbm are missing";
  const std::string pillow =
      "/usr/bin/python3 -c \"import sys; from PIL import Image; Image.open(sys.argv[1]).convert('RGB').save(sys.argv[2], "
      "'PPM')\" {in} {out}";
  testsupport::TempDir dir;
  // The grey flag only shapes the palette built below, while predictor is what tiffinfo must
  // report for the saved file.
  struct Case {
    const char* name;
    int bits;
    bool grey;
    bool predictor;
  } cases[] = {{"1-bit", 1, true, false}, {"4-bit palette", 4, false, false}, {"8-bit grey", 8, true, true},
               {"8-bit palette", 8, false, false}, {"24-bit", 24, false, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::TestDib dib(37, 23, c.bits);
    // Rows of 24 bits hold colours directly and need no palette. Below 8 bits the entries are
    // spread over 0 to 255: at 4 bits, entry 3 is 3 * 255 / 15 = 51. A colour palette inverts the
    // middle component, giving 51, 204, 51, so a reader that took the index for a grey level would
    // fail.
    if (c.bits < 24) {
      int levels = 1 << c.bits;
      for (int i = 0; i < levels; ++i) {
        uint8_t v = static_cast<uint8_t>(c.bits == 8 ? i : i * 255 / (levels - 1));
        dib.set_palette(i, v, c.grey ? v : static_cast<uint8_t>(255 - v), v);
      }
    }
    for (int y = 0; y < 23; ++y) {
      for (int x = 0; x < 37; ++x) {
        // The sum reaches 318 at the far corner, so it wraps at every palette depth: at 4 bits, x
        // = 5 and y = 2 give 41, stored as index 9. At 24 bits the multiplier gives the three
        // bytes different values (10 becomes 0x0A141E), so swapped channels show; from 255 up the
        // product passes 24 bits and the mask trims it.
        uint32_t v = static_cast<uint32_t>(x * 7 + y * 3);
        dib.set(x, y, c.bits == 24 ? (v * 0x010203u) & 0xFFFFFF : v % (1u << c.bits));
      }
    }
    int h = dib.make_handle();
    // A file of its own: saving into an existing TIFF adds a page.
    std::string tif = dir.file(std::string(c.name) + ".tif"), info = dir.file("info.txt");
    ASSERT_EQ(IMG_save_bitmap(h, tif.c_str(), IMG_TYPE_TIFF_DEFLATE), 0);
    Picture shown, theirs;
    // The reference is taken from the bitmap that was saved, before its handle is deleted; the
    // three readers below are all held to it.
    ASSERT_TRUE(testsupport::picture_of_handle(h, &shown));
    IMG_delete_bitmap(h);
    EXPECT_EQ(IMGLOW_get_filetype(tif.c_str()), IMG_TYPE_TIFF_DEFLATE);
    ASSERT_EQ(testsupport::run("tiffinfo '" + tif + "' > '" + info + "' 2>&1"), 0);
    std::vector<uint8_t> text = testsupport::read_file(info);
    std::string listing(text.begin(), text.end());
    // Compares presence with expectation, so the test fails both when the predictor is absent from
    // 8-bit grey or 24-bit files and when it turns up in the others.
    EXPECT_EQ(listing.find("Predictor: horizontal") != std::string::npos, c.predictor) << listing;
    ASSERT_TRUE(conformance::tool_decode(kTifftopnm, tif, &theirs));
    EXPECT_TRUE(conformance::same_within(shown, theirs, 0, "tifftopnm"));
    // Pillow is optional: if the import fails, only its comparison is left out and the other
    // readers still check the file.
    if (testsupport::run("/usr/bin/python3 -c 'import PIL' >/dev/null 2>&1") == 0) {
      ASSERT_TRUE(conformance::tool_decode(pillow, tif, &theirs));
      EXPECT_TRUE(conformance::same_within(shown, theirs, 0, "Pillow"));
    }
    // Last, the library's own reader must return the same pixels, which covers the path from
    // saving to loading. The result reuses the variable that held the other tools' pictures, so
    // their comparisons have to be finished by now.
    ASSERT_GE(conformance::imgkit_decode(tif, &theirs), 0);
    EXPECT_TRUE(conformance::same_within(shown, theirs, 0, "imgkit"));
  }
}

}  // namespace
