// Sizes as image tools spell them, for --resize, --fit and the decode-time --size; and the
// operation that refuses an image is the one the message names.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/conformance.h"
#include "support/test_support.h"
#include "support/tool_runner.h"

namespace {

namespace fs = std::filesystem;
using testsupport::run_in;
using testsupport::ToolResult;

// Checks which pixel size each size option leads to, and what convert does when an operation
// cannot take the depth of the image. Each test writes a picture into its own run directory,
// converts it there with shell commands and learns the result from imgkit info or the error text.
// The two tests on depth start from a 4-bit bitmap that ImageMagick makes, so they skip without
// it; the table of sizes needs only the tool itself.
TEST(ToolSizes, EveryFormGivesTheSizeOtherImageToolsGive) {
  testsupport::TempDir dir;
  fs::create_directories(dir.file("run"));
  // Sides of 200 and 100 make a computed side easy to check: 300x gives 300 * 100 / 200 = 150.
  ASSERT_TRUE(conformance::write_ppm(dir.file("run/p.ppm"), conformance::make_picture(200, 100, 0)));
  // A box uses the smaller of its two ratios: '150x30>' allows 150/200 = 0.75 and 30/100 = 0.3, so
  // the result is 60x30. The ending > forbids enlarging, which is why '400x400>' leaves 200x100
  // while --fit 400x400 doubles it. It stands in quotes because the shell would take a bare > as a
  // redirection. For 1x the height would be 0.5, and it must come out as 1.
  struct Case {
    const char* options;
    const char* size;  // "width: W height: H ", or the message of a usage error
  } cases[] = {
      {"--resize 300x", "width: 300 height: 150 "},
      {"--resize x40", "width: 80 height: 40 "},
      {"--resize 50%", "width: 100 height: 50 "},
      {"--resize 150%", "width: 300 height: 150 "},
      {"--resize 30x70", "width: 30 height: 70 "},  // exact: the aspect ratio is the user's
      {"--resize '90x90>'", "width: 90 height: 45 "},
      {"--resize '400x400>'", "width: 200 height: 100 "},  // fits already: left as it is
      {"--fit 400x400", "width: 400 height: 200 "},
      {"--fit 90x90", "width: 90 height: 45 "},
      {"--resize 1x --interp", "width: 1 height: 1 "},  // never a side of 0
      {"--size 50x", "width: 50 height: 25 "},
      {"--size '150x30>'", "width: 60 height: 30 "},
      {"--size 25%", "width: 50 height: 25 "},
      {"--size 400x", "imgkit: p.ppm: --size only shrinks (the image is 200x100); --resize enlarges"},
      {"--resize 80y", "bad value '80y' for --resize: it takes WIDTHxHEIGHT, WIDTHx, xHEIGHT, N%"},
      {"--resize x", "bad value 'x' for --resize"},
      {"--resize 0x5", "bad value '0x5' for --resize"},
      {"--resize 0%", "bad value '0%' for --resize"},
      {"--fit 90x", "bad value '90x' for --fit: it takes WIDTHxHEIGHT"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    // Without this the file of the row before would still be there, and the check that a refused
    // size writes nothing would fail.
    fs::remove(dir.file("run/out.bmp"));
    // The first two lines of info are the width and height; tr joins them with spaces, which is
    // why the expected sizes end in one.
    ToolResult r = run_in("$IMGKIT convert p.ppm out.bmp " + std::string(c.options) +
                              " && $IMGKIT info out.bmp | head -2 | tr '\\n' ' '",
                          dir);
    // The start of the expected text decides the kind of row: "width:" means a conversion that
    // succeeds, anything else a message to look for in standard error.
    if (std::string(c.size).rfind("width:", 0) == 0) {
      EXPECT_EQ(r.out, c.size) << r.err;
    } else {
      // The rows mix values that cannot be parsed with a --size that would enlarge, so only a
      // status other than 0 is asked for.
      EXPECT_NE(r.status, 0);
      EXPECT_NE(r.err.find(c.size), std::string::npos) << r.err;
      EXPECT_FALSE(fs::exists(dir.file("run/out.bmp")));
    }
  }
}

TEST(ToolSizes, AnOperationThatRefusesTheDepthIsNamed) {
  if (!conformance::have_tools("{im}")) GTEST_SKIP() << "ImageMagick missing";
  testsupport::TempDir dir;
  fs::create_directories(dir.file("run"));
  ASSERT_TRUE(conformance::write_ppm(dir.file("run/p.ppm"), conformance::make_picture(20, 10, 16)));
  // ImageMagick chooses the depth from the colours it ends up with, so the grep makes sure that it
  // is 4 bits. The messages below quote that number, and a different depth would fail them for the
  // wrong reason.
  ASSERT_EQ(run_in("'" + conformance::imagemagick() + "' p.ppm -colors 16 -type palette BMP3:four.bmp && "
                   "$IMGKIT info four.bmp | grep -q 'bits per pixel: 4'",
                   dir)
                .status,
            0);
  // The messages that end in a newline pin the complete first line. The last row stops earlier,
  // since what it shows is the order: --sharpen is refused although --promote 24 stands before it
  // on the command line.
  struct Refusal {
    const char* options;
    const char* message;
  } refusals[] = {
      {"--sharpen 40", "imgkit: four.bmp: --sharpen: needs a 24-bit image or a grey one of 4 or 8 bits, and this one "
                       "has 4 bits per pixel (--promote 24 first)\n"},
      {"--filter 7", "imgkit: four.bmp: --filter: needs an image of 8 or 24 bits per pixel, and this one has 4 bits "
                     "per pixel (--promote 24 first)\n"},
      {"--resize 5x5 --interp", "imgkit: four.bmp: --resize --interp: needs a 24-bit image or a grey 8-bit one, and "
                                "this one has 4 bits per pixel (--promote 24 first)\n"},
      // Colour options run after the processing ones.
      {"--promote 24 --sharpen 40", "imgkit: four.bmp: --sharpen: needs a 24-bit image or a grey one"},
  };
  for (const Refusal& c : refusals) {
    SCOPED_TRACE(c.options);
    ToolResult r = run_in("$IMGKIT convert four.bmp out.bmp " + std::string(c.options), dir);
    EXPECT_EQ(r.status, 1);
    // The message has to start standard error, so nothing may be printed ahead of it.
    EXPECT_EQ(r.err.rfind(c.message, 0), 0u) << r.err;
  }
  // Two runs do what one cannot: the first writes a 24-bit file, and the second sharpens it.
  ToolResult promoted = run_in("$IMGKIT convert four.bmp p24.bmp --promote 24 && $IMGKIT convert p24.bmp out.bmp --sharpen 40", dir);
  EXPECT_EQ(promoted.status, 0) << promoted.err;
}

// A picture that already has few colours is not refused by a reduction that counts colours of
// 24-bit pictures: it is widened and reduced, and the octree keeps its colours exactly
// (popularity works on colours of fewer bits, so it moves them).
TEST(ToolSizes, ColourCountingReductionsKeepTheColoursOfFewerBits) {
  if (!conformance::have_tools("{im}")) GTEST_SKIP() << "ImageMagick missing";
  testsupport::TempDir dir;
  fs::create_directories(dir.file("run"));
  ASSERT_TRUE(conformance::write_ppm(dir.file("run/p.ppm"), conformance::make_picture(20, 10, 16)));
  // eight.bmp holds the same picture at 8 bits, as a second source for the popularity method.
  // four.ppm is the reference for the exact rows.
  ASSERT_EQ(run_in("'" + conformance::imagemagick() + "' p.ppm -colors 16 -type palette BMP3:four.bmp && "
                   "$IMGKIT convert four.bmp eight.bmp --promote 8 && $IMGKIT convert four.bmp four.ppm",
                   dir)
                .status,
            0);
  struct Case {
    const char* source;
    const char* options;
    const char* bits;
    // When false, only the depth of the result is checked, not its colours.
    bool exact;
  } cases[] = {
      {"four.bmp", "--colors 16", "4", true},
      {"four.bmp", "--colors 256", "8", true},
      {"four.bmp", "--colors 16 --method octree", "4", true},
      {"four.bmp", "--colors 256 --method octree", "8", true},
      {"four.bmp", "--colors 256 --method popularity", "8", false},
      {"eight.bmp", "--colors 256 --method popularity", "8", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.source) + " " + c.options);
    // The $ in the pattern ends the match at the line's end, so a depth of 4 cannot match a longer
    // number. The exact rows compare PPM files, which hold colours and no palette, so a palette in
    // another order still passes.
    ToolResult r = run_in("$IMGKIT convert " + std::string(c.source) + " out.bmp " + c.options +
                              " && $IMGKIT info out.bmp | grep -q 'bits per pixel: " + c.bits +
                              "$'" + (c.exact ? " && $IMGKIT convert out.bmp out.ppm && cmp -s out.ppm four.ppm" : ""),
                          dir);
    // The commands are joined by &&, so this one status covers the conversion, the depth and, for
    // exact rows, the comparison.
    EXPECT_EQ(r.status, 0) << r.err;
  }
}

}  // namespace
