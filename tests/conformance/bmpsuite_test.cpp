// The public BMP suite: good files decode to the reference pictures, bad files fail or decode
// harmlessly, questionable files decode or fail cleanly; none leaks a block.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "support/conformance.h"
#include "support/test_support.h"

namespace {

using conformance::Picture;

std::string suite_dir() {
  std::string corpus = testsupport::corpus_dir();
  if (corpus.empty()) return "";
  std::string dir = corpus + "/bmpsuite";
  return std::filesystem::is_directory(dir) ? dir : "";
}

#define REQUIRE_SUITE()                                                   \
  std::string dir = suite_dir();                                          \
  if (dir.empty()) GTEST_SKIP() << "the BMP suite is not beside the project"

struct GoodFile {
  const char* file;
  const char* reference;  // in html/
  int tolerance;          // channel difference allowed
};

// 16-bit channels are widened by shifting (5 bits v become v << 3); the reference pictures
// scale to 255, so 5-bit channels may be up to 7 lower and 6-bit ones up to 3.
constexpr int kFiveBit = 7;

constexpr GoodFile kGood[] = {
    {"pal1.bmp", "pal1.png", 0},          {"pal1wb.bmp", "pal1.png", 0},
    {"pal1bg.bmp", "pal1bg.png", 0},      {"pal4.bmp", "pal4.png", 0},
    {"pal4gs.bmp", "pal4gs.png", 0},      {"pal4rle.bmp", "pal4.png", 0},
    {"pal8.bmp", "pal8.png", 0},          {"pal8-0.bmp", "pal8.png", 0},
    {"pal8gs.bmp", "pal8gs.png", 0},      {"pal8rle.bmp", "pal8.png", 0},
    {"pal8w126.bmp", "pal8w126.png", 0},  {"pal8w125.bmp", "pal8w125.png", 0},
    {"pal8w124.bmp", "pal8w124.png", 0},  {"pal8topdown.bmp", "pal8.png", 0},
    {"pal8nonsquare.bmp", "pal8nonsquare-e.png", 0},  // its pixels, not stretched to its aspect
    {"pal8os2.bmp", "pal8.png", 0},
    {"pal8v4.bmp", "pal8.png", 0},        {"pal8v5.bmp", "pal8.png", 0},
    {"rgb16.bmp", "rgb16.png", kFiveBit}, {"rgb16bfdef.bmp", "rgb16.png", kFiveBit},
    {"rgb16-565.bmp", "rgb16-565.png", kFiveBit}, {"rgb16-565pal.bmp", "rgb16-565.png", kFiveBit},
    {"rgb24.bmp", "rgb24.png", 0},        {"rgb24pal.bmp", "rgb24.png", 0},
    {"rgb32.bmp", "rgb24.png", 0},        {"rgb32bfdef.bmp", "rgb24.png", 0},
    {"rgb32bf.bmp", "rgb24.png", 0},
};

bool reference_picture(const std::string& png, Picture* out) {
  return conformance::tool_decode("{im} {in} -alpha off -depth 8 ppm:{out}", png, out);
}

TEST(BmpSuite, GoodFilesDecodeToTheReferencePictures) {
  REQUIRE_SUITE();
  if (conformance::imagemagick().empty()) GTEST_SKIP() << "ImageMagick is needed for the PNGs";
  long blocks = testsupport::live_blocks();
  for (const GoodFile& g : kGood) {
    SCOPED_TRACE(g.file);
    Picture ours, reference;
    ASSERT_GE(conformance::imgkit_decode(dir + "/g/" + g.file, &ours), 0);
    ASSERT_TRUE(reference_picture(dir + "/html/" + g.reference, &reference));
    EXPECT_TRUE(conformance::same_within(reference, ours, g.tolerance, g.file));
  }
  EXPECT_EQ(testsupport::live_blocks(), blocks);
}

// Every file in b/ with what it does. Files whose only fault is a field that the format's
// rules ignore (sizes, planes, densities, a palette index past the used colours) decode;
// run-length data that overrun a row are clipped, so those files decode as well.
struct BadFile {
  const char* file;
  int result;  // expected error, or 0 for "decodes"
};
constexpr BadFile kBad[] = {
    {"badbitcount.bmp", IMG_ERR_HEADER}, {"badbitssize.bmp", 0},   {"baddens1.bmp", 0},
    {"baddens2.bmp", 0},                 {"badfilesize.bmp", 0},   {"badheadersize.bmp", 0},
    {"badpalettesize.bmp", 0},           {"badplanes.bmp", 0},     {"badrle.bmp", 0},
    {"badrle4.bmp", 0},                  {"badrle4bis.bmp", 0},    {"badrle4ter.bmp", 0},
    {"badrlebis.bmp", 0},                {"badrleter.bmp", 0},     {"badwidth.bmp", IMG_ERR_HEADER},
    {"pal8badindex.bmp", 0},             {"reallybig.bmp", IMG_ERR_MEMORY},
    {"rgb16-880.bmp", 0},                {"rletopdown.bmp", IMG_ERR_HEADER},
    {"shortfile.bmp", IMG_ERR_READ},
};

TEST(BmpSuite, BadFilesFailOrDecodeHarmlesslyWithoutLeaks) {
  REQUIRE_SUITE();
  std::map<std::string, int> expected;
  for (const BadFile& b : kBad) expected[b.file] = b.result;
  for (const auto& entry : std::filesystem::directory_iterator(dir + "/b")) {
    std::string name = entry.path().filename().string();
    SCOPED_TRACE(name);
    ASSERT_TRUE(expected.count(name)) << "a b/ file this table does not know";
    long blocks = testsupport::live_blocks();
    int handle = IMG_decompress_bitmap(entry.path().c_str());
    if (expected[name] < 0) {
      EXPECT_EQ(handle, expected[name]);
    } else {
      EXPECT_GE(handle, 0);
    }
    if (handle >= 0) IMG_delete_bitmap(handle);
    EXPECT_EQ(testsupport::live_blocks(), blocks);
  }
}

// Questionable files: those we decode must match their reference where the suite gives the
// picture a correct decoder makes; the rest must fail cleanly. No reference is compared for
// files with alpha (the references are composited, we drop alpha), for channels of 1 to 3
// bits (widened by shifting, so far from the references' scaling), and for run-length files
// that skip pixels (the references show them transparent, we keep the previous line's).
struct QuestionableFile {
  const char* file;
  const char* reference;  // null: no single right picture, or we fail it
  int result;             // 0 decodes, else the error
  int tolerance;
};
constexpr QuestionableFile kQuestionable[] = {
    {"pal1huffmsb.bmp", nullptr, IMG_ERR_HEADER, 0},  // OS/2 Huffman 1-D
    {"pal1p1.bmp", "pal1p1.png", 0, 0},
    {"pal2.bmp", nullptr, IMG_ERR_HEADER, 0},          // 2 bits per pixel
    {"pal2color.bmp", nullptr, IMG_ERR_HEADER, 0},
    {"pal4rlecut.bmp", nullptr, 0, 0},
    {"pal4rletrns.bmp", nullptr, 0, 0},
    {"pal8offs.bmp", "pal8.png", 0, 0},
    {"pal8os2-hs.bmp", "pal8.png", 0, 0},
    {"pal8os2-sz.bmp", "pal8.png", 0, 0},
    {"pal8os2sp.bmp", "pal8.png", 0, 0},
    {"pal8os2v2-16.bmp", "pal8.png", 0, 0},
    {"pal8os2v2-40sz.bmp", "pal8.png", 0, 0},
    {"pal8os2v2-sz.bmp", "pal8.png", 0, 0},
    {"pal8os2v2.bmp", "pal8.png", 0, 0},
    {"pal8oversizepal.bmp", "pal8.png", 0, 0},
    {"pal8rlecut.bmp", nullptr, 0, 0},
    {"pal8rletrns.bmp", nullptr, 0, 0},
    {"rgb16-231.bmp", nullptr, 0, 0},
    {"rgb16-3103.bmp", nullptr, 0, 0},
    {"rgb16faketrns.bmp", "rgb16.png", 0, kFiveBit},
    {"rgb24jpeg.bmp", nullptr, IMG_ERR_HEADER, 0},     // JPEG body
    {"rgb24largepal.bmp", "rgb24.png", 0, 0},
    {"rgb24lprof.bmp", "rgb24.png", 0, 0},
    {"rgb24png.bmp", nullptr, IMG_ERR_HEADER, 0},      // PNG body
    {"rgb24prof.bmp", "rgb24.png", 0, 0},
    {"rgb24prof2.bmp", nullptr, 0, 0},  // its colour profile swaps red and green
    {"rgb24rle24.bmp", nullptr, IMG_ERR_HEADER, 0},    // OS/2 24-bit run-length
    {"rgb32-111110.bmp", "rgb24.png", 0, 1},  // 10- and 11-bit channels lose their low bits
    {"rgb32-7187.bmp", "rgb32-7187.png", 0, 1},
    {"rgb32-xbgr.bmp", "rgb24.png", 0, 0},
    {"rgb32fakealpha.bmp", "rgb24.png", 0, 0},
    {"rgb32h52.bmp", "rgb24.png", 0, 0},
    {"rgba16-1924.bmp", nullptr, 0, 0},
    {"rgba16-4444.bmp", nullptr, 0, 0},
    {"rgba16-5551.bmp", nullptr, 0, 0},
    {"rgba32-1.bmp", nullptr, 0, 0},
    {"rgba32-1010102.bmp", nullptr, 0, 0},
    {"rgba32-2.bmp", nullptr, 0, 0},
    {"rgba32-61754.bmp", nullptr, 0, 0},
    {"rgba32-81284.bmp", nullptr, 0, 0},
    {"rgba32abf.bmp", nullptr, 0, 0},
    {"rgba32h56.bmp", nullptr, 0, 0},
    {"rgba64.bmp", nullptr, IMG_ERR_HEADER, 0},        // 64 bits per pixel
};

TEST(BmpSuite, QuestionableFilesDecodeSensiblyOrFailCleanly) {
  REQUIRE_SUITE();
  std::map<std::string, const QuestionableFile*> known;
  for (const QuestionableFile& q : kQuestionable) known[q.file] = &q;
  for (const auto& entry : std::filesystem::directory_iterator(dir + "/q")) {
    std::string name = entry.path().filename().string();
    SCOPED_TRACE(name);
    ASSERT_TRUE(known.count(name)) << "a q/ file this table does not know";
    const QuestionableFile& q = *known[name];
    long blocks = testsupport::live_blocks();
    Picture ours;
    int r = conformance::imgkit_decode(entry.path().string(), &ours);
    if (q.result < 0) {
      EXPECT_EQ(r, q.result);
    } else {
      EXPECT_GE(r, 0);
    }
    EXPECT_EQ(testsupport::live_blocks(), blocks);
    if (r >= 0 && q.reference && !conformance::imagemagick().empty()) {
      Picture reference;
      ASSERT_TRUE(reference_picture(dir + "/html/" + q.reference, &reference));
      EXPECT_TRUE(conformance::same_within(reference, ours, q.tolerance, name));
    }
  }
}

}  // namespace
