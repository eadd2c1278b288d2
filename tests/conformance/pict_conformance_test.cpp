// PICT files ImageMagick and ppmtopict write decode to the pixels ImageMagick gives, and what
// imgkit writes at every depth reads back exactly in ImageMagick.
//
// Widths are chosen so that no row holds 201 to 250 bytes of data: ImageMagick writes and
// reads word byte counts from 201 bytes of row on (its direct rows counting all four bytes a
// pixel) and ppmtopict writes them from 201, while the format's rule, which imgkit keeps,
// switches above 250. Rows in that range are read differently by design.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "imgkit.h"
#include "support/conformance.h"
#include "support/dib_fixture.h"
#include "support/test_support.h"

namespace {

using conformance::Picture;

constexpr const char* kImageMagickDecode = "{im} pict:{in} ppm:{out}";

struct Variant {
  std::string name;
  int width, colours;   // of the source picture (colours 0: a gradient)
  std::string writer;   // {in} is a PPM
  int bits;             // what imgkit decodes it to
  int max_difference;   // 0 but for JPEG data
};

const std::vector<Variant>& variants() {
  static const std::vector<Variant> v = {
      // Indexed rows of 37 and 300 bytes; the 2-colour picture is an 8-bit map too.
      {"ImageMagick 8-bit", 37, 200, "{im} {in} -type Palette pict:{out}", 8, 0},
      {"ImageMagick 8-bit, word counts", 300, 200, "{im} {in} -type Palette pict:{out}", 8, 0},
      {"ImageMagick two colours", 37, 2, "{im} {in} -monochrome pict:{out}", 8, 0},
      // Direct rows of 148 (111 without the pad bytes) and 360 (270) bytes.
      {"ImageMagick 24-bit", 37, 0, "{im} {in} -type TrueColor pict:{out}", 24, 0},
      {"ImageMagick 24-bit, word counts", 90, 0, "{im} {in} -type TrueColor pict:{out}", 24, 0},
      // JPEG data: the libjpeg family's decode against ours, within the JPEG decoder's measured
      // tolerance for colour.
      {"ImageMagick JPEG", 37, 0, "{im} {in} -compress JPEG pict:{out}", 24, 16},
      {"ppmtopict", 37, 200, "ppmtopict {in} > {out} 2>/dev/null", 8, 0},
      {"ppmtopict, word counts", 300, 200, "ppmtopict {in} > {out} 2>/dev/null", 8, 0},
  };
  return v;
}

constexpr int kHeight = 23;

TEST(PictConformance, FilesOtherProgramsWriteDecodeAsImageMagickDecodesThem) {
  if (conformance::imagemagick().empty()) GTEST_SKIP() << "ImageMagick is not installed";
  int checked = 0;
  for (const Variant& v : variants()) {
    SCOPED_TRACE(v.name);
    if (!conformance::have_tools(v.writer)) continue;
    testsupport::TempDir dir;
    std::string file = conformance::tool_written(v.writer, conformance::make_picture(v.width, kHeight, v.colours), dir, "source.pct");
    ASSERT_FALSE(file.empty());
    Picture ours, theirs;
    int bits = 0;
    ASSERT_GE(conformance::imgkit_decode(file, &ours, &bits), 0);
    EXPECT_EQ(bits, v.bits);
    ASSERT_TRUE(conformance::tool_decode(kImageMagickDecode, file, &theirs));
    EXPECT_TRUE(conformance::same_within(theirs, ours, v.max_difference, "ImageMagick", v.max_difference ? 2.0 : 255));
    ++checked;
  }
  EXPECT_GT(checked, 0);
}

TEST(PictConformance, OurFilesAtEveryDepthReadBackExactlyInImageMagick) {
  if (conformance::imagemagick().empty()) GTEST_SKIP() << "ImageMagick is not installed";
  struct Case {
    int bits, width;
  } cases[] = {
      {1, 37},  {1, 300},  // 6 row bytes (stored unpacked) and 38
      {4, 37},  {4, 300},  // 20 and 150
      {8, 37},  {8, 300},  // 38 and 300 (word counts)
      {24, 37}, {24, 90},  // planes of 111 and 270 bytes
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.bits) + " bits, " + std::to_string(c.width) + " wide");
    testsupport::TestDib dib(c.width, kHeight, c.bits);
    const int colours = c.bits == 24 ? 0 : 1 << c.bits;
    for (int i = 0; i < colours; ++i) dib.set_palette(i, static_cast<uint8_t>(i * 5), static_cast<uint8_t>(255 - i), static_cast<uint8_t>(i * 11));
    for (int y = 0; y < kHeight; ++y) {
      for (int x = 0; x < c.width; ++x) {
        const int v = (x / 4 + y) % 5 == 0 ? y : x * 7 + y * 3;
        dib.set(x, y, c.bits == 24 ? testsupport::rgb(v & 0xFF, (x * 3) & 0xFF, (y * 9) & 0xFF) : static_cast<uint32_t>(v % colours));
      }
    }
    int handle = dib.make_handle();
    Picture want;
    ASSERT_TRUE(testsupport::picture_of_handle(handle, &want));
    testsupport::TempDir dir;
    std::string saved = dir.file("ours.pct");
    ASSERT_GE(IMG_save_bitmap(handle, saved.c_str(), IMG_TYPE_PICT), 0);
    IMG_delete_bitmap(handle);
    Picture theirs;
    ASSERT_TRUE(conformance::tool_decode(kImageMagickDecode, saved, &theirs));
    EXPECT_TRUE(conformance::same_within(want, theirs, 0, "ImageMagick"));
  }
}

}  // namespace
