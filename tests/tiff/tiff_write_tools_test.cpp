// Our TIFF files read by libtiff's tools, Pillow and ImageMagick: every save code at every
// depth it takes passes tiffinfo and tiffdump without an error and decodes to the source
// pixels (the lossless codes exactly, JPEG close); a file grown page by page has all its pages.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "imgkit.h"
#include "imgkit_platform.h"
#include "support/conformance.h"
#include "tiff_write_fixtures.h"

using testsupport::Picture;
using testsupport::TempDir;
using tiffwrite::Palette;

namespace {

// Pillow's decode of page k of a file, as a tool pattern writing {out}.
std::string pillow_page(const std::string& in, int k) {
  // The result is still a pattern: {out}, and a placeholder passed as in, are left for tool_decode
  // to fill. Since convert('RGB') turns bilevel, palette and grey pages into three-channel PPM,
  // one comparison serves every depth. Page numbers count from 0, and a k past the last page makes
  // seek raise, so the command fails.
  return "/usr/bin/python3 -c \"import sys; from PIL import Image; im = Image.open(sys.argv[1]); "
         "im.seek(int(sys.argv[3])); im.convert('RGB').save(sys.argv[2], 'PPM')\" " + in + " {out} " + std::to_string(k);
}

// Gradients with small steps between neighbours, which a lossy code can keep close. The palette is
// set for 8 bits only, and its largest blue is 255 / 2 + 60 = 187, so no entry wraps.
testsupport::TestDib smooth_image(int width, int height, int bits, Palette palette) {
  testsupport::TestDib dib(width, height, bits);
  for (int i = 0; i < 256 && bits == 8; ++i) {
    if (palette == Palette::kGreyRamp) dib.set_palette(i, uint8_t(i), uint8_t(i), uint8_t(i));
    else dib.set_palette(i, uint8_t(i), uint8_t(255 - i), uint8_t(i / 2 + 60));
  }
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      // At 263 by 41 the blue term runs from 118 to 193, inside a byte. The index below stays
      // under 255 because x + 2y is less than width + 2 * height: the last pixel gives 342 * 255 /
      // 345 = 252.
      if (bits == 24) dib.set(x, y, testsupport::rgb(x * 255 / width, y * 255 / height, 128 + (x - y) / 4));
      else dib.set(x, y, static_cast<uint32_t>((x + 2 * y) * 255 / (width + 2 * height)));
    }
  }
  return dib;
}

// The shell discards the output, so only the exit status tells whether the import worked. Each
// call starts a new interpreter.
bool have_pillow() { return testsupport::run("/usr/bin/python3 -c 'import PIL' >/dev/null 2>&1") == 0; }

// libtiff's tools exit 0 and say nothing, not even a warning, but the one libtiff gives every
// old-style JPEG file.
::testing::AssertionResult libtiff_accepts(const std::string& tool, const std::string& path, const TempDir& dir,
                                           const std::string& after = "") {
  std::string err = dir.file("err.txt");
  int status = testsupport::run(tool + " '" + path + "' " + after + " > /dev/null 2> '" + err + "'");
  std::vector<uint8_t> said = testsupport::read_file(err);
  std::string text(said.begin(), said.end());
  // The status is checked first, but a zero status is not enough: warnings leave it at zero, so
  // the captured error text is also read line by line.
  if (status != 0) return ::testing::AssertionFailure() << tool << " exited " << status << ": " << text;
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find('\n', at);
    std::string line = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
    if (!line.empty() && line.find("Deprecated and troublesome old-style JPEG") == std::string::npos) {
      return ::testing::AssertionFailure() << tool << " said: " << line;
    }
    // The last line may lack a newline. Without this test npos + 1 would wrap to 0 and the loop
    // would start over for ever.
    at = end == std::string::npos ? text.size() : end + 1;
  }
  return ::testing::AssertionSuccess();
}

// Pictures with different sample counts score 0 and fail any positive threshold; identical ones
// score 99, which avoids dividing by zero. An error of 10 in every sample gives 10 * log10(65025 /
// 100), about 28.1, so the limit of 28 used below allows a root mean square error of about 10
// levels.
double psnr(const Picture& a, const Picture& b) {
  if (a.pixels.size() != b.pixels.size()) return 0;
  double sum = 0;
  for (size_t i = 0; i < a.pixels.size(); ++i) sum += (double(a.pixels[i]) - b.pixels[i]) * (double(a.pixels[i]) - b.pixels[i]);
  return sum == 0 ? 99 : 10 * std::log10(255.0 * 255.0 * double(a.pixels.size()) / sum);
}

struct Case {
  int code, bits;
  Palette palette;
};

TEST(TiffWriteTools, EveryCodeDecodesToTheSource) {
  if (!testsupport::have_program("tiffinfo") || !testsupport::have_program("tifftopnm")) GTEST_SKIP() << "libtiff tools missing";
  const Case cases[] = {
      {0, 1, Palette::kColour},  {0, 1, Palette::kWhiteFirst}, {0, 4, Palette::kColour},
      {0, 8, Palette::kColour},  {0, 8, Palette::kGreyRamp},   {0, 8, Palette::kGreyLevels},
      {0, 24, Palette::kColour}, {16, 1, Palette::kColour},    {16, 1, Palette::kWhiteFirst},
      {9, 1, Palette::kWhiteFirst}, {9, 4, Palette::kColour},  {9, 8, Palette::kColour},
      {9, 8, Palette::kGreyRamp}, {9, 24, Palette::kColour},
      {40, 8, Palette::kGreyRamp}, {40, 8, Palette::kColour},  {40, 24, Palette::kColour},
      {7, 1, Palette::kColour},  {7, 1, Palette::kWhiteFirst}, {8, 1, Palette::kColour},
      {8, 1, Palette::kWhiteFirst}, {10, 1, Palette::kColour}, {10, 1, Palette::kWhiteFirst},
  };
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE("code " + std::to_string(c.code) + ", " + std::to_string(c.bits) + " bits, palette " +
                 std::to_string(static_cast<int>(c.palette)));
    // 263 is not a multiple of 8 and is odd, so a 1-bit row ends in a byte holding 7 pixels and a
    // 4-bit row in a byte holding one.
    testsupport::TestDib dib = tiffwrite::sample_image(263, 41, c.bits, c.palette);
    Picture expected = tiffwrite::picture_of(dib);
    std::string path = dir.file("out.tif");
    // Saving to an existing file adds a page, as FivePagesByAppending relies on. Without the
    // removal the tools would decode the first case's page again. On the first pass there is
    // nothing to remove, and the result is ignored.
    std::remove(path.c_str());
    ASSERT_EQ(tiffwrite::save(dib, path, c.code), 0);
    EXPECT_TRUE(libtiff_accepts("tiffinfo -D", path, dir));
    EXPECT_TRUE(libtiff_accepts("tiffdump", path, dir));
    Picture got;
    if (c.code == 40) {
      // Old-style JPEG: libtiff's RGBA interface, and Pillow for colour (it does not take grey
      // old-style JPEG; ImageMagick misreads old-style JPEG). Smooth pictures: the sample's
      // scattered indices would be hard edges everywhere.
      testsupport::TestDib smooth = smooth_image(263, 41, c.bits, c.palette);
      expected = tiffwrite::picture_of(smooth);
      // The sample picture has served for tiffinfo and tiffdump. It must go before the smooth one
      // is saved, or page 0 would still be the sample.
      std::remove(path.c_str());
      ASSERT_EQ(tiffwrite::save(smooth, path, c.code), 0);
      // tiff2rgba does the JPEG decoding into an intermediate TIFF; Pillow then only turns that
      // into the PPM that is compared.
      ASSERT_TRUE(conformance::tool_decode("tiff2rgba {in} {out}.tif && " + pillow_page("{out}.tif", 0), path, &got));
      EXPECT_GE(psnr(expected, testsupport::as_rgb(got)), 28) << "tiff2rgba";
      if (have_pillow() && c.palette == Palette::kColour) {
        ASSERT_TRUE(conformance::tool_decode(pillow_page("{in}", 0), path, &got));
        EXPECT_GE(psnr(expected, testsupport::as_rgb(got)), 28) << "Pillow";
      }
      // The comparisons below allow no difference at all, which a lossy code cannot meet.
      continue;
    }
    ASSERT_TRUE(conformance::tool_decode("tifftopnm {in} > {out}", path, &got));
    EXPECT_TRUE(conformance::same_within(expected, got, 0, "tifftopnm"));
    if (have_pillow()) {
      ASSERT_TRUE(conformance::tool_decode(pillow_page("{in}", 0), path, &got));
      EXPECT_TRUE(conformance::same_within(expected, got, 0, "Pillow"));
    }
  }
}

// Enough noise for many LZW table clears and strips.
TEST(TiffWriteTools, LzwOfNoiseManyClears) {
  if (!testsupport::have_program("tifftopnm")) GTEST_SKIP() << "tifftopnm missing";
  TempDir dir;
  // A table has room for 3838 new strings, codes 258 to 4095. Random bytes match only short
  // strings, so 63000 of them fill it many times over.
  testsupport::TestDib dib(700, 90, 8);
  unsigned seed = 9;
  // Red alone makes every entry distinct, so one wrongly decoded index shows as a wrong colour.
  for (int i = 0; i < 256; ++i) dib.set_palette(i, uint8_t(i), uint8_t(255 - i), uint8_t(i * 5));
  for (int y = 0; y < 90; ++y)
    for (int x = 0; x < 700; ++x) {
      // The fixed seed repeats the same picture on every run. The index comes from bits 16 to 23,
      // as the low bits of such a generator repeat after short periods.
      seed = seed * 1103515245u + 12345u;
      dib.set(x, y, (seed >> 16) & 255);
    }
  std::string path = dir.file("noise.tif");
  ASSERT_EQ(tiffwrite::save(dib, path, 9), 0);
  Picture got;
  ASSERT_TRUE(conformance::tool_decode("tifftopnm {in} > {out}", path, &got));
  EXPECT_TRUE(conformance::same_within(tiffwrite::picture_of(dib), got, 0, "tifftopnm"));
}

// libtiff reads strips that end at each code width boundary (the strict decoder of the LZW
// unit test checks the End of Information width itself).
TEST(TiffWriteTools, LzwEndOfInformationWidths) {
  if (!testsupport::have_program("tifftopnm")) GTEST_SKIP() << "tifftopnm missing";
  TempDir dir;
  for (uint32_t next : {510u, 511u, 1023u, 2047u, 2048u}) {
    // With no repeated pair, each pixel after the first adds one table entry. For next = 510 the
    // row has 253 pixels and 252 pairs, which take codes 258 to 509 and leave 510 as the next free
    // code.
    int width = static_cast<int>(next - 258 + 1);
    testsupport::TestDib dib(width, 1, 8);
    for (int i = 0; i < 256; ++i) dib.set_palette(i, uint8_t(i), uint8_t(i), uint8_t(i));
    // Within block j of 256 bytes, neighbours differ by the odd step 2j + 1, so no pair repeats.
    for (int x = 0; x < width; ++x) dib.set(x, 0, static_cast<uint32_t>((x % 256) * (2 * (x / 256) + 1)) & 255);
    std::string path = dir.file("eoi.tif");
    std::remove(path.c_str());
    ASSERT_EQ(tiffwrite::save(dib, path, 9), 0);
    Picture got;
    ASSERT_TRUE(conformance::tool_decode("tifftopnm {in} > {out}", path, &got)) << next;
    EXPECT_TRUE(conformance::same_within(tiffwrite::picture_of(dib), got, 0, "tifftopnm")) << next;
  }
}

TEST(TiffWriteTools, FivePagesByAppending) {
  if (!testsupport::have_program("tiffinfo")) GTEST_SKIP() << "tiffinfo missing";
  TempDir dir;
  std::string path = dir.file("pages.tif");
  const Case pages[] = {{0, 24, Palette::kColour}, {9, 8, Palette::kColour}, {10, 1, Palette::kColour},
                        {8, 1, Palette::kWhiteFirst}, {16, 1, Palette::kWhiteFirst}};
  std::vector<Picture> expected;
  for (size_t k = 0; k < 5; ++k) {
    // Sizes run from 50 by 20 to 78 by 24, all different, so a page returned in place of another
    // cannot match. The path is not removed between saves: each one after the first must append.
    testsupport::TestDib dib = tiffwrite::sample_image(50 + int(k) * 7, 20 + int(k), pages[k].bits, pages[k].palette);
    expected.push_back(tiffwrite::picture_of(dib));
    ASSERT_EQ(tiffwrite::save(dib, path, pages[k].code), 0) << k;
  }
  EXPECT_EQ(IMGLOW_get_pages(path.c_str()), 5);
  std::string out = dir.file("count.txt");
  // The pipeline's status is that of grep, which is nonzero when no line matches.
  ASSERT_EQ(testsupport::run("tiffinfo '" + path + "' 2>/dev/null | grep -c 'TIFF Directory' > '" + out + "'"), 0);
  std::vector<uint8_t> count = testsupport::read_file(out);
  EXPECT_EQ(std::string(count.begin(), count.end()), "5\n");
  if (!conformance::imagemagick().empty()) {
    // ImageMagick prints one line per page and wc counts them. std::stoi skips the leading blanks
    // that some versions of wc print.
    ASSERT_EQ(testsupport::run(conformance::imagemagick() + " '" + path + "' -format '%p\\n' info: 2>/dev/null | wc -l > '" + out + "'"), 0);
    count = testsupport::read_file(out);
    EXPECT_EQ(std::stoi(std::string(count.begin(), count.end())), 5);
  }
  if (have_pillow()) {
    for (int k = 0; k < 5; ++k) {
      Picture got;
      ASSERT_TRUE(conformance::tool_decode(pillow_page("{in}", k), path, &got)) << k;
      EXPECT_TRUE(conformance::same_within(expected[k], got, 0, "Pillow page " + std::to_string(k)));
    }
  }
  for (int k = 0; k < 5; ++k) {
    int fd = plat_file_open(path.c_str(), PLAT_OF_READ);
    ASSERT_GE(fd, 0);
    int handle = IMG_decompress_bitmap_fd(fd, 0, k);
    // Closed before the handle is checked, because a failing ASSERT returns from the test and
    // would leave the descriptor open.
    plat_file_close(fd);
    ASSERT_GE(handle, 0) << k;
    Picture ours;
    ASSERT_TRUE(testsupport::picture_of_handle(handle, &ours));
    IMG_delete_bitmap(handle);
    EXPECT_TRUE(conformance::same_within(expected[k], ours, 0, "our reader, page " + std::to_string(k)));
  }
}

}  // namespace
