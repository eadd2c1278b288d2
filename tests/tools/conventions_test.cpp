// What a new user meets: errors that name their reason, the depth following the output
// format, GNU-style options, help that lists the formats, and the endings people type.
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

// Builds the input files once for each test, since GoogleTest makes a new fixture object per
// TEST_F. Tests can therefore leave files behind in run/ without disturbing one another.
class ToolConventions : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip in SetUp keeps the test body from running, so the tests need no check of their own.
    if (!conformance::have_tools("{im} ppmtobmp pnmtopng")) GTEST_SKIP() << "ImageMagick or netpbm missing";
    fs::create_directories(dir_.file("run"));
    // The size matters to the error cases: 40x30 is quoted in the message that refuses --size
    // 50x50.
    ASSERT_TRUE(conformance::write_ppm(dir_.file("run/src.ppm"), conformance::make_picture(40, 30, 0)));
    // A bitmap header that claims 60000 x 60000 at 24 bits, and a WordPerfect graphics
    // header with no records after it.
    const std::string im = "'" + conformance::imagemagick() + "'";
    // The steps are chained with &&, so one failing tool fails the whole setup. The backslashes
    // are doubled to reach the shell's printf as octal escapes. The huge bitmap needs only a few
    // bytes on disk: its claimed size, 60000 x 60000 x 3 or 10.8 billion bytes, is what has to
    // trip the 2 GiB limit.
    ToolResult made = run_in(
        "ppmtobmp src.ppm > rgb.bmp 2>/dev/null && pnmtopng src.ppm > rgb.png && " + im +
            " src.ppm -monochrome mono.pbm && " + im + " src.ppm -colors 16 -type Palette bmp3:c16.bmp && "
            "printf 'BM\\066\\000\\000\\000\\000\\000\\000\\000\\066\\000\\000\\000\\050\\000\\000\\000"
            "\\140\\352\\000\\000\\140\\352\\000\\000\\001\\000\\030\\000' > huge.bmp && head -c 60 /dev/zero >> huge.bmp && "
            "printf '\\377WPC\\020\\000\\000\\000\\001\\026\\001\\000\\000\\000\\000\\000' > drawing.wpg",
        dir_);
    ASSERT_EQ(made.status, 0) << made.err;
  }
  testsupport::TempDir dir_;
};

// Status 2 stands for a command line that is refused, status 1 for a failure that depends on the
// files. So --reduce 3 gives 2, while --size 50x50 gives 1, because it is wrong only for an image
// of 40x30.
TEST_F(ToolConventions, ErrorsNameTheirReason) {
  struct Case {
    const char* command;
    int status;
    const char* err;  // part of standard error
  } cases[] = {
      {"$IMGKIT convert drawing.wpg out.bmp", 1, "imgkit: drawing.wpg: bad or unsupported header (-3)"},
      {"$IMGKIT info drawing.wpg", 1, "imgkit: drawing.wpg: bad or unsupported header (-3)"},
      {"$IMGKIT convert rgb.bmp out.gx2 --code 22", 2, "GX2: not a save code"},
      {"$IMGKIT convert huge.bmp out.bmp", 1, "over the 2 GiB bitmap limit; --size WxH decodes it smaller"},
      {"$IMGKIT convert rgb.bmp out.bmp --size 50x50", 1, "--size only shrinks (the image is 40x30); --resize enlarges"},
      {"$IMGKIT convert rgb.bmp out.bmp --quality 80", 2, "--quality applies to JPEG output only, not to Windows bitmap"},
      {"$IMGKIT convert rgb.bmp out.bmp --append", 2, "--append adds pages to TIFF and DCX files only"},
      {"$IMGKIT convert rgb.bmp out.bmp --reduce 3", 2, "bad value '3' for --reduce: it takes 1, 4 or 8"},
      {"$IMGKIT convert rgb.bmp out.bmp --to xyz", 2, "it takes a writable format's ending"},
      {"$IMGKIT convert rgb.bmp . ", 2, "'.' is a directory"},
      {"$IMGKIT convert . out.bmp", 1, "imgkit: .: Is a directory"},
      {"$IMGKIT info rgb.bmp rgb.png --page=1", 1, "imgkit: rgb.bmp: page not found (-11)\nimgkit: rgb.png: page not found (-11)"},
      {"$IMGKIT convert mono.pbm out.bmp --page 1", 1, "imgkit: mono.pbm: page not found (-11)"},
      {"$IMGKIT render rgb.bmp out.png", 2, "render writes Windows bitmaps"},
      {"$IMGKIT print rgb.bmp out.txt", 2, "print writes PostScript (OUT.ps) or one PBM file per page"},
      {"$IMGKIT pages src.ppm drawing.wpg no-such", 1, "imgkit: no-such: No such file or directory"},
      {"$IMGKIT convert rgb.bmp out.bmp -j 2", 2, "-r and -j belong to a batch: give -o DIR"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    ToolResult r = run_in(c.command, dir_);
    EXPECT_EQ(r.status, c.status) << r.err;
    // The expected text may span lines. The info case with two files wants both messages in a row,
    // so the second file has to be tried after the first has failed.
    EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
  }
  // The cases share one directory and nothing is removed between them, so one look at the end
  // covers all those that name out.bmp.
  EXPECT_FALSE(fs::exists(dir_.file("run/out.bmp"))) << "no failed command left an output";
  // drawing.wpg counts as one page here although convert and info refuse it above. With several
  // files, each count is preceded by its file name.
  EXPECT_EQ(run_in("$IMGKIT pages src.ppm drawing.wpg", dir_).out, "src.ppm: 1\ndrawing.wpg: 1\n")
      << "counting pages does not read the records";
}

// Each case converts a file and asks imgkit info for the depth of the result. The cases without
// options show the depth the tool picks by itself; --reduce and --grey show the user's choice
// winning.
TEST_F(ToolConventions, TheDepthFollowsTheOutputFormat) {
  struct Case {
    const char* convert;  // arguments after the input and output
    const char* input;
    const char* output;
    int bits;  // of the output, as imgkit info reads it
  } cases[] = {
      // 24-bit to GIF: the octree palette; 1-bit to JPEG: grey; 4-bit to JPEG: through a
      // palette of 256, written (and read back) in colour; 1-bit to GIF: the nearest depth up.
      {"", "rgb.bmp", "out.gif", 8},       {"", "mono.pbm", "out.jpg", 8}, {"", "c16.bmp", "out.jpg", 24},
      {"", "mono.pbm", "out.gif", 4},      {"", "c16.bmp", "out.png", 4},  {"--reduce 4", "rgb.bmp", "out.bmp", 4},
      {"--grey", "rgb.bmp", "out.jpg", 8}, {"", "rgb.bmp", "out.bmp", 24},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.input) + " -> " + c.output + " " + c.convert);
    // info runs only after a successful convert, so an output left by an earlier case, such as
    // out.jpg, cannot stand in for a failed one.
    ToolResult r = run_in(std::string("$IMGKIT convert ") + c.input + " " + c.output + " " + c.convert +
                              " && $IMGKIT info --json " + c.output,
                          dir_);
    ASSERT_EQ(r.status, 0) << r.err;
    // The comma ends the number, so an expected 4 is not found at the start of a longer value.
    EXPECT_NE(r.out.find("\"bits\": " + std::to_string(c.bits) + ","), std::string::npos) << r.out;
  }
  // The octree reduction keeps a photo close to what ImageMagick sees in the original.
  testsupport::Picture theirs, ours;
  ASSERT_EQ(run_in("$IMGKIT convert rgb.bmp photo.gif", dir_).status, 0);
  // ImageMagick reads both files, so a mistake shared by imgkit's GIF writer and reader would
  // still show.
  ASSERT_TRUE(conformance::tool_decode("{im} {in} -depth 8 ppm:{out}", dir_.file("run/rgb.bmp"), &theirs));
  ASSERT_TRUE(conformance::tool_decode("{im} {in} -depth 8 ppm:{out}", dir_.file("run/photo.gif"), &ours));
  EXPECT_TRUE(conformance::same_within(theirs, ours, 255, "24 to 8 bits", 12));
  // A depth the user chose is kept, and refused when the format cannot hold it.
  ToolResult chosen = run_in("$IMGKIT convert rgb.bmp chosen.jpg --mono diffusion", dir_);
  EXPECT_EQ(chosen.status, 1);
  EXPECT_NE(chosen.err.find("chosen.jpg: JPEG takes images of 8 or 24 bits per pixel, and this one has 1 (-21)"), std::string::npos)
      << chosen.err;
}

TEST_F(ToolConventions, GnuStyleOptionsHelpAndEndings) {
  struct Case {
    const char* command;
    // Empty marks the case that is meant to fail, which is checked by its status and message
    // instead.
    const char* out;
  } cases[] = {
      {"$IMGKIT convert --code=12 -- c16.bmp rle.bmp && $IMGKIT type rle.bmp", "12 Windows bitmap, run-length encoded\n"},
      {"cp rgb.bmp ./-dash.bmp && $IMGKIT convert -q -- -dash.bmp -out.jpeg && $IMGKIT type -- -out.jpeg",
       "13 JPEG\n"},
      {"$IMGKIT convert rgb.png out.dib && $IMGKIT type out.dib", "1 Windows bitmap\n"},
      {"$IMGKIT convert rgb.png out.JPEG --quality=60 -v && $IMGKIT type out.JPEG", "13 JPEG\n"},
      {"$IMGKIT type rgb.png -- --json", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    ToolResult r = run_in(c.command, dir_);
    if (*c.out) {
      EXPECT_EQ(r.status, 0) << r.err;
      // An exact match also shows that convert keeps standard output clear, even with -v: the line
      // from type is all there is.
      EXPECT_EQ(r.out, c.out);
    } else {
      EXPECT_EQ(r.status, 1) << "after --, --json is a file";
      // The file is named with ./ in front, so that the message cannot be taken for one about the
      // option.
      EXPECT_NE(r.err.find("./--json: No such file or directory"), std::string::npos) << r.err;
    }
  }
  // Here -v stands before the command; in the table above it comes after the file names. Both
  // places are accepted.
  ToolResult verbose = run_in("$IMGKIT -v convert rgb.png v.bmp", dir_);
  EXPECT_EQ(verbose.err, "rgb.png -> v.bmp\n");

  ToolResult help = run_in("$IMGKIT --help", dir_);
  EXPECT_EQ(help.status, 0);
  // Samples of the text, one or more from each section, so that wording elsewhere can change
  // freely.
  for (const char* part : {"Pages count from 0", "readable formats", "PNG (png)", "TIFF (tif)", "JPEG (jpg)",
                           "writable formats, by save code", "   1  Windows bitmap (.bmp)", "  44  PNG (.png)",
                           "default: --type 3", "--opt=VALUE"}) {
    EXPECT_NE(help.out.find(part), std::string::npos) << part;
  }
  ToolResult one = run_in("$IMGKIT help convert", dir_);
  EXPECT_EQ(one.status, 0);
  // Both ways of asking must give the same text, so the checks below need only one of them.
  EXPECT_EQ(one.out, run_in("$IMGKIT convert --help", dir_).out);
  EXPECT_EQ(one.out.rfind("usage: imgkit convert INPUT OUTPUT", 0), 0u) << one.out;
  EXPECT_NE(one.out.find("  13  JPEG (.jpg)"), std::string::npos);
  // An unknown command is a usage error for help too.
  EXPECT_EQ(run_in("$IMGKIT help frobnicate", dir_).status, 2);
}

}  // namespace
