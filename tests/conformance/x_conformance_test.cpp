// X bitmaps that netpbm, ImageMagick and Pillow write decode as xbmtopbm decodes them, X
// pixmaps from ppmtoxpm and ImageMagick (numbers and names, one and two characters a pixel,
// more than 256 colours) as xpmtoppm decodes them, Pillow's test files likewise, and what
// imgkit writes reads back identically in those tools and ImageMagick.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/conformance.h"
#include "support/decoder_checks.h"
#include "support/test_support.h"

namespace {

using conformance::Picture;

// Decodes an X bitmap for comparison. The same text is handed to same_within as the label, so a
// mismatch names the command that gave the other picture.
const char* const kXbmToPbm = "xbmtopbm {in} > {out}";
// xpmtoppm wants "static char"; ImageMagick writes "static const char".
const char* const kXpmToPpm = "sed 's/^static const char/static char/' {in} | xpmtoppm > {out}";
const char* const kImageMagickPpm = "{im} {in} ppm:{out}";
// A bitmap is turned to grey first, so its pixels are 0 or 255 and the inversion swaps exactly
// those two values. The last conversion to RGB makes Pillow write three samples a pixel.
const char* const kPillowInverted =
    "/usr/bin/python3 -c \"import sys; from PIL import Image, ImageOps; "
    "ImageOps.invert(Image.open(sys.argv[1]).convert('L')).convert('RGB').save(sys.argv[2], 'PPM')\" {in} {out}";
// Only the front of a pipeline: it has no {out}, so whoever uses it must append a writer or a
// redirection. The fixed threshold gives plain black and white without dithering.
const char* const kToPbm = "ppmtopgm {in} | pgmtopbm -threshold";

// One file to be made by another program: writer is run on a test picture made with the given
// colours, and bits is the depth imgkit must report for the result.
struct Variant {
  std::string name;
  int colours;
  std::string writer;
  int bits;
};

// The width is no multiple of 8, so bitmap rows end in a partly used byte: 37 pixels take 5 bytes,
// the last with 5 pixels and 3 bits of padding. Width and height differ, so swapping them would
// show.
constexpr int kWidth = 37;
constexpr int kHeight = 23;

// Both decoders read the file the tool wrote, and the source picture is never compared. A writer
// may therefore reduce or dither colours freely. The ending must include its dot. A failed ASSERT
// returns from here and leaves the remaining variants unchecked.
void check_tool_files(const std::vector<Variant>& variants, const char* oracle, const std::string& ending) {
  for (const Variant& v : variants) {
    SCOPED_TRACE(v.name);
    testsupport::TempDir dir;
    std::string file = conformance::tool_written(v.writer, conformance::make_picture(kWidth, kHeight, v.colours), dir,
                                                 "source" + ending);
    ASSERT_FALSE(file.empty());
    Picture ours, theirs;
    int bits = 0;
    ASSERT_GE(conformance::imgkit_decode(file, &ours, &bits), 0);
    EXPECT_EQ(bits, v.bits);
    ASSERT_TRUE(conformance::tool_decode(oracle, file, &theirs));
    EXPECT_TRUE(conformance::same_within(theirs, ours, 0, oracle));
    EXPECT_TRUE(testsupport::slices_match_whole(testsupport::read_file(file)));
  }
}

// Each test asks for the whole set, even one that uses only some of the tools, so a machine
// without Pillow skips the pixmap tests as well.
bool have_x_tools() {
  return !conformance::imagemagick().empty() && conformance::have_pillow() && testsupport::have_program("xbmtopbm") &&
         testsupport::have_program("xpmtoppm");
}

// The netpbm writers take a PBM, so their pipelines start with kToPbm; ImageMagick and Pillow
// reduce the PPM to two colours themselves.
TEST(XConformance, OtherProgramsBitmapsDecodeAsXbmtopbmDecodesThem) {
  if (!have_x_tools()) GTEST_SKIP() << "netpbm, ImageMagick or Pillow is not installed";
  check_tool_files(
      {
          {"pbmtoxbm", 2, std::string(kToPbm) + " | pbmtoxbm > {out}", 1},
          {"pbmtox10bm", 2, std::string(kToPbm) + " | pbmtox10bm > {out}", 1},
          {"ImageMagick", 2, "{im} {in} xbm:{out}", 1},
          {"Pillow", 2,
           "/usr/bin/python3 -c \"import sys; from PIL import Image; "
           "Image.open(sys.argv[1]).convert('1').save(sys.argv[2], 'XBM')\" {in} {out}",
           1},
      },
      kXbmToPbm, ".xbm");
}

// The expected depth is 8 bits even for 2 or 50 colours, and 24 once the pixmap holds more than
// 256. The -rgb variant makes ppmtoxpm write names from rgb.txt in place of numbers, which
// exercises the name lookup.
TEST(XConformance, OtherProgramsPixmapsDecodeAsXpmtoppmDecodesThem) {
  if (!have_x_tools()) GTEST_SKIP() << "netpbm, ImageMagick or Pillow is not installed";
  check_tool_files(
      {
          {"ppmtoxpm, one character", 50, "ppmtoxpm {in} > {out}", 8},
          {"ppmtoxpm, two characters", 200, "ppmtoxpm {in} > {out}", 8},
          {"ppmtoxpm, more than 256 colours", 0, "ppmtoxpm {in} > {out}", 24},
          {"ppmtoxpm, colour names", 2, "ppmtoxpm -rgb /etc/X11/rgb.txt {in} > {out}", 8},
          {"ImageMagick, one character", 50, "{im} {in} xpm:{out}", 8},
          {"ImageMagick, two characters", 0, "{im} {in} xpm:{out}", 8},
      },
      kXpmToPpm, ".xpm");
}

TEST(XConformance, OurFilesReadBackIdenticallyInTheToolsAndImageMagick) {
  if (!have_x_tools()) GTEST_SKIP() << "netpbm, ImageMagick or Pillow is not installed";
  // One save to check. The code picks the format written, the ending of the saved file and whether
  // Pillow reads it too; oracle is the netpbm command for that format.
  struct Source {
    const char* name;
    int colours;
    std::string reduce;  // how the picture imgkit saves from is made
    int code;
    const char* oracle;
  } sources[] = {
      {"XBM", 2, std::string(kToPbm) + " > {out}", IMG_TYPE_XBM, kXbmToPbm},
      {"XPM, 1-bit", 2, "{im} {in} -monochrome -type Bilevel bmp3:{out}", IMG_TYPE_XPM, kXpmToPpm},
      {"XPM, 4-bit", 16, "{im} {in} -type Palette -colors 16 -depth 4 bmp3:{out}", IMG_TYPE_XPM, kXpmToPpm},
      {"XPM, 8-bit", 200, "{im} {in} -type Palette -colors 200 bmp3:{out}", IMG_TYPE_XPM, kXpmToPpm},
  };
  for (const Source& s : sources) {
    SCOPED_TRACE(s.name);
    testsupport::TempDir dir;
    std::string source =
        conformance::tool_written(s.reduce, conformance::make_picture(kWidth, kHeight, s.colours), dir, "source.img");
    ASSERT_FALSE(source.empty());
    Picture expected, again, theirs;
    // The reference is the reduced picture as imgkit decodes it, since the reduction may already
    // have changed the generated colours. What is tested is that saving loses nothing more.
    ASSERT_GE(conformance::imgkit_decode(source, &expected), 0);
    std::string saved = dir.file(s.code == IMG_TYPE_XBM ? "ours.xbm" : "ours.xpm");
    ASSERT_GE(conformance::imgkit_transcode(source, saved, s.code), 0);
    // Reading our own file back first helps tell the sides apart: if this matches and a tool
    // differs, the two readers disagree about the same file.
    ASSERT_GE(conformance::imgkit_decode(saved, &again), 0);
    EXPECT_TRUE(conformance::same_within(expected, again, 0, "imgkit's own read-back"));
    ASSERT_TRUE(conformance::tool_decode(s.oracle, saved, &theirs));
    EXPECT_TRUE(conformance::same_within(expected, theirs, 0, s.oracle));
    ASSERT_TRUE(conformance::tool_decode(kImageMagickPpm, saved, &theirs));
    EXPECT_TRUE(conformance::same_within(expected, theirs, 0, "ImageMagick"));
    // Pillow refuses our pixmaps' values line (its "-1 -1" hot spot), and it takes a set bit
    // of a bitmap for white: its picture of ours is the exact inverse.
    if (s.code == IMG_TYPE_XBM) {
      ASSERT_TRUE(conformance::tool_decode(kPillowInverted, saved, &theirs));
      EXPECT_TRUE(conformance::same_within(expected, theirs, 0, "Pillow, inverted"));
    }
  }
}

TEST(XConformance, PillowsTestFilesDecodeAsNetpbmDecodesThem) {
  std::string corpus = testsupport::corpus_dir();
  if (corpus.empty()) GTEST_SKIP() << "the shared corpus is not beside the project (set IMGKIT_CORPUS)";
  if (!have_x_tools()) GTEST_SKIP() << "netpbm is not installed";
  // A file name under the corpus's pillow directory and the depth imgkit must report for it.
  struct File {
    const char* name;
    int bits;
  } files[] = {
      {"hopper.xbm", 1}, {"hopper_underscore.xbm", 1}, {"hopper.xpm", 8}, {"hopper_bpp2.xpm", 8}, {"hopper_rgb.xpm", 24},
  };
  for (const File& f : files) {
    SCOPED_TRACE(f.name);
    const std::string path = corpus + "/pillow/" + f.name;
    Picture ours, theirs;
    int bits = 0;
    ASSERT_GE(conformance::imgkit_decode(path, &ours, &bits), 0);
    EXPECT_EQ(bits, f.bits);
    // The name picks the reader: hopper.xbm goes to xbmtopbm, while hopper_bpp2.xpm has no ".xbm"
    // in it and goes to xpmtoppm.
    const bool xbm = std::string(f.name).find(".xbm") != std::string::npos;
    ASSERT_TRUE(conformance::tool_decode(xbm ? kXbmToPbm : kXpmToPpm, path, &theirs));
    EXPECT_TRUE(conformance::same_within(theirs, ours, 0, xbm ? "xbmtopbm" : "xpmtoppm"));
  }
}

}  // namespace
