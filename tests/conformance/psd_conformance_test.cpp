// Photoshop files ImageMagick writes, in every mode it writes, raw and run-length, with and
// without alpha, decode as Pillow decodes them (ImageMagick itself where Pillow cannot: 16-bit
// files and bitmap mode, which Pillow reads inverted); Pillow's own test files decode as it
// decodes them; and what imgkit writes reads back identically in ImageMagick and Pillow
// (indexed files in Pillow alone: ImageMagick 6.9 opens no indexed file).
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/conformance.h"
#include "support/decoder_checks.h"
#include "support/test_support.h"

namespace {

using conformance::Picture;

// ImageMagick's decode of the merged image (image 0) at 8 bits.
const char* const kImageMagickMerged = "{im} {in}[0] -depth 8 ppm:{out}";
// Pillow's pixels with CMYK made into colour as the library defines it: Pillow holds the inks,
// the file their complements, and each colour is complement x black complement / 255.
const char* const kPillowCmyk =
    "/usr/bin/python3 -c \"import sys; from PIL import Image; im = Image.open(sys.argv[1]); "
    "d = im.tobytes(); n = im.size[0] * im.size[1]; "
    "px = bytes((255 - d[4 * i + c]) * (255 - d[4 * i + 3]) // 255 for i in range(n) for c in range(3)); "
    "Image.frombytes('RGB', im.size, px).save(sys.argv[2], 'PPM')\" {in} {out}";
// Pillow's bitmap-mode picture, inverted back (it takes a set bit for white).
const char* const kPillowBitmapInverted =
    "/usr/bin/python3 -c \"import sys; from PIL import Image, ImageOps; "
    "ImageOps.invert(Image.open(sys.argv[1]).convert('L')).convert('RGB').save(sys.argv[2], 'PPM')\" {in} {out}";

struct Variant {
  std::string name;
  int colours;         // of the source picture (0: a gradient)
  std::string writer;  // {in} is a PPM
  int bits;            // what imgkit decodes it to
  const char* oracle;
  int tolerance = 0;
  bool extra_channels = false;  // planes after the decoded ones: a file cut there still decodes
};

std::string im(const std::string& options, const char* compression) {
  return std::string("{im} {in} ") + options + " -compress " + compression + " psd:{out}";
}

std::vector<Variant> variants() {
  std::vector<Variant> v;
  for (const char* compression : {"None", "RLE"}) {
    const std::string c = compression == std::string("RLE") ? ", run-length" : ", raw";
    v.push_back({"RGB" + c, 0, im("-type TrueColor -depth 8", compression), 24, conformance::kPillowRgb});
    v.push_back({"RGB with alpha" + c, 0, im("-type TrueColorAlpha -depth 8", compression), 24,
                 conformance::kPillowRgb, 0, true});
    v.push_back({"grey" + c, 0, im("-type Grayscale -depth 8", compression), 8, conformance::kPillowRgb});
    // Pillow does not open grey with alpha.
    v.push_back({"grey with alpha" + c, 0, im("-type GrayscaleAlpha -depth 8", compression), 8, kImageMagickMerged,
                 0, true});
    v.push_back({"indexed" + c, 60, im("-type Palette -depth 8", compression), 8, conformance::kPillowRgb});
    v.push_back({"CMYK" + c, 0, im("-colorspace CMYK -depth 8", compression), 24, kPillowCmyk});
    // Pillow skips a row table of four channels in a five-channel run-length file and reads
    // the table as pixels; ImageMagick reads it, rounding its CMYK products.
    const bool rle = compression == std::string("RLE");
    v.push_back({"CMYK with alpha" + c, 0, im("-colorspace CMYK -alpha set -channel A -fx 0.5 -depth 8", compression),
                 24, rle ? kImageMagickMerged : kPillowCmyk, rle ? 1 : 0, true});
    v.push_back({"bitmap" + c, 2, im("-monochrome -depth 1", compression), 1, kImageMagickMerged});
    // 16-bit samples decode by their high byte; ImageMagick rounds them to 8 bits.
    v.push_back({"RGB, 16 bits" + c, 0, im("-type TrueColor -depth 16", compression), 24, kImageMagickMerged, 1});
    v.push_back({"grey, 16 bits" + c, 0, im("-type Grayscale -depth 16", compression), 8, kImageMagickMerged, 1});
  }
  return v;
}

constexpr int kWidth = 37;
constexpr int kHeight = 23;

TEST(PsdConformance, ImageMagickFilesDecodeAsPillowDecodesThem) {
  if (conformance::imagemagick().empty() || !conformance::have_pillow()) {
    GTEST_SKIP() << "ImageMagick or Pillow is not installed";
  }
  for (const Variant& v : variants()) {
    SCOPED_TRACE(v.name);
    testsupport::TempDir dir;
    std::string file = conformance::tool_written(v.writer, conformance::make_picture(kWidth, kHeight, v.colours), dir,
                                                 "source.psd");
    ASSERT_FALSE(file.empty());
    Picture ours, theirs;
    int bits = 0;
    ASSERT_GE(conformance::imgkit_decode(file, &ours, &bits), 0);
    EXPECT_EQ(bits, v.bits);
    ASSERT_TRUE(conformance::tool_decode(v.oracle, file, &theirs));
    EXPECT_TRUE(conformance::same_within(theirs, ours, v.tolerance, v.oracle == kImageMagickMerged ? "ImageMagick" : "Pillow"));
    if (v.bits == 1) {
      // The polarity Pillow takes is the other one, exactly.
      ASSERT_TRUE(conformance::tool_decode(kPillowBitmapInverted, file, &theirs));
      EXPECT_TRUE(conformance::same_within(theirs, ours, 0, "Pillow, inverted"));
    }
    std::vector<uint8_t> bytes = testsupport::read_file(file);
    if (v.name.find("run-length") != std::string::npos) {
      EXPECT_TRUE(testsupport::truncation_sweep(bytes, v.extra_channels));
    }
    EXPECT_TRUE(testsupport::slices_match_whole(bytes));
  }
}

TEST(PsdConformance, OurFilesReadBackIdenticallyInImageMagickAndPillow) {
  if (conformance::imagemagick().empty() || !conformance::have_pillow()) {
    GTEST_SKIP() << "ImageMagick or Pillow is not installed";
  }
  struct Source {
    const char* name;
    int colours;
    std::string reduce;  // how ImageMagick makes the BMP imgkit saves from
  } sources[] = {
      {"24-bit", 0, "-type TrueColor bmp3:{out}"},
      {"8-bit", 200, "-type Palette -colors 200 bmp3:{out}"},
      {"4-bit", 16, "-type Palette -colors 16 -depth 4 bmp3:{out}"},
      {"1-bit", 2, "-monochrome -type Bilevel bmp3:{out}"},
  };
  for (const Source& s : sources) {
    SCOPED_TRACE(s.name);
    testsupport::TempDir dir;
    std::string bmp = conformance::tool_written("{im} {in} " + s.reduce, conformance::make_picture(kWidth, kHeight, s.colours),
                                                dir, "source.bmp");
    ASSERT_FALSE(bmp.empty());
    Picture expected, again, theirs;
    ASSERT_GE(conformance::imgkit_decode(bmp, &expected), 0);
    std::string saved = dir.file("ours.psd");
    ASSERT_GE(conformance::imgkit_transcode(bmp, saved, IMG_TYPE_PSD), 0);
    ASSERT_GE(conformance::imgkit_decode(saved, &again), 0);
    EXPECT_TRUE(conformance::same_within(expected, again, 0, "imgkit's own read-back"));
    // ImageMagick 6.9 refuses every indexed file ("improper image header"), its own included.
    if (s.colours == 0 || s.colours == 2) {
      ASSERT_TRUE(conformance::tool_decode(kImageMagickMerged, saved, &theirs));
      EXPECT_TRUE(conformance::same_within(expected, theirs, 0, "ImageMagick"));
    }
    const bool mono = std::string(s.name) == "1-bit";
    ASSERT_TRUE(conformance::tool_decode(mono ? kPillowBitmapInverted : conformance::kPillowRgb, saved, &theirs));
    EXPECT_TRUE(conformance::same_within(expected, theirs, 0, mono ? "Pillow, inverted" : "Pillow"));
  }
}

// Pillow's PSD files: the ones Pillow reads decode to its merged image; of the ones it
// refuses, a layer record pointing outside the canvas does not touch the merged image (which
// ImageMagick decodes too), and unknown compression words are refused.
TEST(PsdConformance, PillowsTestFilesDecodeAsPillowDecodesThem) {
  std::string corpus = testsupport::corpus_dir();
  if (corpus.empty()) GTEST_SKIP() << "the shared corpus is not beside the project (set IMGKIT_CORPUS)";
  if (!conformance::have_pillow() || conformance::imagemagick().empty()) {
    GTEST_SKIP() << "Pillow or ImageMagick is not installed";
  }
  int checked = 0;
  for (const auto& entry : std::filesystem::directory_iterator(corpus + "/pillow")) {
    if (entry.path().extension() != ".psd") continue;
    const std::string path = entry.path().string();
    SCOPED_TRACE(path);
    Picture ours, theirs;
    long blocks = testsupport::live_blocks();
    int r = conformance::imgkit_decode(path, &ours);
    EXPECT_EQ(testsupport::live_blocks(), blocks);
    const std::string name = entry.path().filename().string();
    if (name.rfind("timeout-", 0) == 0) {
      EXPECT_EQ(r, IMG_ERR_HEADER) << "compression words 0xFFFF and 0xC03A";
      continue;
    }
    ASSERT_GE(r, 0);
    if (name == "psd-oob-write.psd") {
      ASSERT_TRUE(conformance::tool_decode(kImageMagickMerged, path, &theirs));
      EXPECT_TRUE(conformance::same_within(theirs, ours, 0, "ImageMagick"));
    } else {
      ASSERT_TRUE(conformance::tool_decode(conformance::kPillowRgb, path, &theirs));
      EXPECT_TRUE(conformance::same_within(theirs, ours, 0, "Pillow"));
    }
    EXPECT_TRUE(testsupport::slices_match_whole(testsupport::read_file(path)));
    ++checked;
  }
  EXPECT_GE(checked, 4);
}

}  // namespace
