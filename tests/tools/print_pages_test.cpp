// `imgkit print` as a user expects it: every page of a multi-page file, each fitted to the
// printable area with its aspect ratio kept, or at its own size on request.
#include <gtest/gtest.h>

#include <string>

#include "support/test_support.h"
#include "support/tool_runner.h"

namespace {

using testsupport::Picture;
using testsupport::run_imgkit;
using testsupport::TempDir;

constexpr const char* kMagick = "convert-im6.q16";

// A 70 x 46 picture, black in its top-left quarter (35 x 23), as `pages` copies of one TIFF
// or one BMP; `density` gives it a resolution.
bool make_input(const TempDir& dir, const std::string& name, int pages, const std::string& density = "") {
  if (!testsupport::have_program(kMagick)) return false;
  std::string one = dir.file("one.bmp");
  if (testsupport::run(std::string(kMagick) + " -size 70x46 xc:white -fill black -draw 'rectangle 0,0 34,22' " +
                       density + " -type TrueColor BMP3:" + one) != 0)
    return false;
  std::string copies;
  for (int i = 0; i < pages; ++i) copies += " " + one;
  return name == "one.bmp" || testsupport::run(std::string(kMagick) + copies + " " + dir.file(name)) == 0;
}

Picture page(const TempDir& dir, const std::string& name) {
  Picture p;
  EXPECT_TRUE(testsupport::read_pnm(dir.file(name), &p)) << name;
  return p;
}

bool black(const Picture& p, int x, int y) { return p.pixels[static_cast<size_t>(y * p.width + x) * p.channels] == 0; }

TEST(PrintPages, FitsEachImageToThePageKeepingItsShape) {
  TempDir dir;
  if (!make_input(dir, "one.bmp", 1)) GTEST_SKIP() << "ImageMagick not installed";
  auto r = run_imgkit("print " + dir.file("one.bmp") + " " + dir.file("p-%03d.pbm") + " --dpi 100", dir);
  ASSERT_EQ(r.status, 0) << r.err;
  Picture p = page(dir, "p-001.pbm");
  ASSERT_EQ(p.width, 850);  // letter at 100 dpi
  // 70 x 46 scaled to the page width: 850 x 558, the black quarter 425 x 279.
  EXPECT_TRUE(black(p, 420, 275));
  EXPECT_FALSE(black(p, 430, 275));
  EXPECT_FALSE(black(p, 420, 284));
  EXPECT_FALSE(black(p, 10, 600));
}

TEST(PrintPages, ActualSizeUsesTheImageResolution) {
  TempDir dir;
  if (!make_input(dir, "one.bmp", 1, "-units PixelsPerInch -density 50")) GTEST_SKIP() << "ImageMagick not installed";
  auto r = run_imgkit("print " + dir.file("one.bmp") + " " + dir.file("p-%03d.pbm") + " --dpi 100 --actual-size", dir);
  ASSERT_EQ(r.status, 0) << r.err;
  Picture p = page(dir, "p-001.pbm");
  // 50 dpi on a 100 dpi printer: twice the pixels, black up to 70 x 46.
  EXPECT_TRUE(black(p, 68, 44));
  EXPECT_FALSE(black(p, 72, 44));
  EXPECT_FALSE(black(p, 68, 48));
}

TEST(PrintPages, EveryPageOrTheOneAsked) {
  TempDir dir;
  if (!make_input(dir, "three.tif", 3)) GTEST_SKIP() << "ImageMagick not installed";
  auto r = run_imgkit("print " + dir.file("three.tif") + " " + dir.file("all-%03d.pbm") + " --dpi 50", dir);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "3 pages\n");
  for (const char* name : {"all-001.pbm", "all-002.pbm", "all-003.pbm"}) EXPECT_TRUE(black(page(dir, name), 200, 130)) << name;
  r = run_imgkit("print " + dir.file("three.tif") + " " + dir.file("one-%03d.pbm") + " --dpi 50 --page 2", dir);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "1 page\n");
  EXPECT_TRUE(testsupport::read_file(dir.file("one-002.pbm")).empty());
  r = run_imgkit("print " + dir.file("three.tif") + " " + dir.file("no-%03d.pbm") + " --page 3", dir);
  EXPECT_EQ(r.status, 1);
}

}  // namespace
