// The colour options of `imgkit convert`: each reaches its operation, and combinations that
// cannot run are usage errors before anything is written.
#include <gtest/gtest.h>

#include <string>

#include "colour_fixture.h"
#include "support/test_support.h"
#include "support/tool_runner.h"

namespace {

// Drives the command line on a saved picture and judges it by exit status, error text and the bit
// count of the file written. Set-up saves a uniform 9 x 5 picture at 24 bits as in.bmp in a
// temporary directory, and the cases run `convert` on it with their own options. Status 0 goes
// with a written result, 2 with a usage error and 1 with an operation that refuses the image.
class ConvertColour : public colourtest::ColourTest {
 protected:
  void SetUp() override {
    ColourTest::SetUp();
    int h = adopt(colourtest::uniform24(9, 5, 0x3366CC));
    ASSERT_EQ(IMG_save_bitmap(h, dir_.file("in.bmp").c_str(), -1), 0);
  }
  // Bit count of the file the command wrote, or a negative code.
  int converted_bits(const std::string& options) {
    auto r = testsupport::run_imgkit("convert " + dir_.file("in.bmp") + " " + dir_.file("out.bmp") + " " + options, dir_);
    // EXPECT rather than ASSERT, because the ASSERT macros return no value and cannot be used in a
    // function that returns int.
    EXPECT_EQ(r.status, 0) << options << ": " << r.err;
    IMG_BITMAPINFOHEADER header{};
    int got = IMGLOW_get_fileinfo(dir_.file("out.bmp").c_str(), &header);
    return got < 0 ? got : header.biBitCount;
  }
  testsupport::TempDir dir_;
};

TEST_F(ConvertColour, EachOptionGivesItsDepth) {
  struct Case {
    const char* options;
    int bits;
  };
  // The last step sets the depth: `--grey --mono bayer --promote 8` goes to 8 bits, then 1, then
  // back to 8.
  const Case cases[] = {
      {"--grey", 8},
      {"--mono diffusion", 1},
      {"--mono halftone", 1},
      {"--colors 16", 4},
      {"--colors 16 --method bayer", 4},
      {"--colors 16 --method octree", 4},
      {"--colors 256", 8},
      {"--colors 256 --method 332", 8},
      {"--colors 256 --method popularity", 8},
      {"--colors 16 --promote 24", 24},
      {"--grey --mono bayer --promote 8", 8},
  };
  for (const Case& c : cases) EXPECT_EQ(converted_bits(c.options), c.bits) << c.options;
}

TEST_F(ConvertColour, ImpossibleCombinationsAreUsageErrors) {
  // Popularity is accepted at 256 colours in the case above but not at 16, and octree here lacks
  // its --colors.
  for (const char* options : {"--colors 16 --method popularity", "--method octree", "--colors 12", "--mono dots",
                              "--promote 4", "--colors"}) {
    auto r = testsupport::run_imgkit("convert " + dir_.file("in.bmp") + " " + dir_.file("never.bmp") + " " + options, dir_);
    EXPECT_EQ(r.status, 2) << options;
    EXPECT_FALSE(testsupport::read_file(dir_.file("never.bmp")).size()) << options;
  }
}

TEST_F(ConvertColour, AnOperationThatRefusesTheImageFails) {
  // A 24-bit image cannot be promoted.
  auto r = testsupport::run_imgkit("convert " + dir_.file("in.bmp") + " " + dir_.file("out.bmp") + " --promote 24", dir_);
  // 1 and not 2, because the option is valid in itself and only the depth of the image rules it
  // out.
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("-7"), std::string::npos) << r.err;
}

}  // namespace
