// Text files through `imgkit convert`: every page of the text becomes a Group 4 page of a TIFF,
// and the layout options reach the text import.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "imgkit.h"
#include "support/test_support.h"
#include "support/tool_runner.h"

namespace {

std::string lines(int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += "Line " + std::to_string(i) + " of the notes\n";
  return s;
}

TEST(TextConvert, EveryTextPageBecomesAGroup4Page) {
  testsupport::TempDir dir;
  const std::string in = dir.file("notes.txt");
  // Starts like a bitmap file: the ending, not the content, makes it text.
  std::string text = "BM " + lines(130);
  testsupport::write_file(in, std::vector<uint8_t>(text.begin(), text.end()));
  auto r = testsupport::run_imgkit("convert " + in + " " + dir.file("notes.tif"), dir);
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string out = dir.file("notes.tif");
  EXPECT_EQ(IMGLOW_get_pages(out.c_str()), 3);
  EXPECT_EQ(IMGLOW_get_filetype(out.c_str()), IMG_TYPE_TIFF_G4);
  IMG_BITMAPINFOHEADER h{};
  ASSERT_EQ(IMGLOW_get_fileinfo(out.c_str(), &h), 0);
  EXPECT_EQ(h.biWidth, 1700);
  EXPECT_EQ(h.biHeight, 2200);
  EXPECT_EQ(h.biBitCount, 1);
}

TEST(TextConvert, LayoutOptions) {
  testsupport::TempDir dir;
  const std::string in = dir.file("n.txt");
  std::string text = lines(130);
  testsupport::write_file(in, std::vector<uint8_t>(text.begin(), text.end()));
  struct Case {
    const char* options;
    int width, height, pages;
  } cases[] = {
      // 100 dpi letter pages: cells of 15 pixels (from the page) give 61 lines a page still.
      {"--dpi 100", 850, 1100, 3},
      // Cells of 36 points at 100 dpi: 50 pixels; a page ends once a line would start at
      // 1100 - 50 - 75 or below: 18 lines from the top margin of 75, 19 from one of 50.
      {"--dpi 100 --font-size 36", 850, 1100, 8},
      {"--dpi 100 --margins 0.5 --font-size 36", 850, 1100, 7},
      {"--font 'Liberation Mono' --dpi 72", 612, 792, 3},
  };
  for (const Case& c : cases) {
    const std::string out = dir.file("out.tif");
    auto r = testsupport::run_imgkit(std::string("convert ") + in + " " + out + " " + c.options, dir);
    ASSERT_EQ(r.status, 0) << c.options << ": " << r.err;
    IMG_BITMAPINFOHEADER h{};
    ASSERT_EQ(IMGLOW_get_fileinfo(out.c_str(), &h), 0);
    EXPECT_EQ(h.biWidth, c.width) << c.options;
    EXPECT_EQ(h.biHeight, c.height) << c.options;
    EXPECT_EQ(IMGLOW_get_pages(out.c_str()), c.pages) << c.options;
  }
  for (const char* bad : {"--dpi 0", "--font-size 0", "--margins 1,2", "--margins x"}) {
    auto r = testsupport::run_imgkit(std::string("convert ") + in + " " + dir.file("never.tif") + " " + bad, dir);
    EXPECT_EQ(r.status, 2) << bad;
  }
}

// Where a font library cannot be loaded (here: a file under its name that is no library, found
// first through LD_LIBRARY_PATH), the tool still starts; text import fails with an error and
// writes nothing.
TEST(TextConvert, AnUnloadableFontLibraryFailsOnlyTheText) {
  for (const char* soname : {"libfreetype.so.6", "libfontconfig.so.1"}) {
    SCOPED_TRACE(soname);
    testsupport::TempDir dir;
    testsupport::write_file(dir.file(soname), std::vector<uint8_t>{'n', 'o', 't', ' ', 'E', 'L', 'F'});
    const std::string env = "LD_LIBRARY_PATH='" + dir.path() + "' ";
    auto version = testsupport::run_in(env + "\"$IMGKIT\" --version", dir);
    EXPECT_EQ(version.status, 0) << version.err;
    const std::string text = "Line one\n";
    testsupport::write_file(dir.file("n.txt"), std::vector<uint8_t>(text.begin(), text.end()));
    auto r = testsupport::run_in(env + "\"$IMGKIT\" convert '" + dir.file("n.txt") + "' '" + dir.file("n.tif") + "'", dir);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_FALSE(std::filesystem::exists(dir.file("n.tif")));
  }
}

}  // namespace
