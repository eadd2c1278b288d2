// Standard input and output as files ("-"), and the JSON records of info and type, read back
// with Python's json module.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "support/conformance.h"
#include "support/test_support.h"
#include "support/tool_runner.h"

namespace {

namespace fs = std::filesystem;
using testsupport::run_in;
using testsupport::ToolResult;

// Holds the inputs for both tests: a GIF, a bitmap with a resolution, a three-page TIFF, a
// truncated GIF and an empty file, made anew for each test.
class ToolPipesAndJson : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!conformance::have_tools("{im} pnmtotiff tiffcp")) GTEST_SKIP() << "ImageMagick, netpbm or libtiff tools missing";
    fs::create_directories(dir_.file("run"));
    ASSERT_TRUE(conformance::write_ppm(dir_.file("run/src.ppm"), conformance::make_picture(19, 11, 0)));
    // The 30 bytes kept in cut.gif include the GIF signature, so its type can still be told
    // although the image cannot be read. Up to 200 colours need an 8-bit palette, the depth the
    // tests expect of src.gif.
    ToolResult made = run_in("'" + conformance::imagemagick() + "' src.ppm -colors 200 src.gif && " + conformance::imagemagick() +
                                 " src.ppm -density 150 -units PixelsPerInch src.bmp && " +
                                 "pnmtotiff src.ppm > one.tif 2>/dev/null && tiffcp one.tif one.tif one.tif three.tif && "
                                 "head -c 30 src.gif > cut.gif && : > empty",
                             dir_);
    ASSERT_EQ(made.status, 0) << made.err;
  }
  testsupport::TempDir dir_;
};

TEST_F(ToolPipesAndJson, StandardInputAndOutputAreFiles) {
  // cat makes standard input a real pipe, which cannot be rewound, while the cases below redirect
  // a regular file. Both ways have to work.
  ToolResult piped = run_in("cat src.gif | $IMGKIT convert - --to png - > piped.png && $IMGKIT type piped.png", dir_);
  ASSERT_EQ(piped.status, 0) << piped.err;
  EXPECT_EQ(piped.out, "44 PNG\n");
  testsupport::Picture theirs, ours;
  ASSERT_TRUE(conformance::tool_decode("{im} {in} -depth 8 ppm:{out}", dir_.file("run/src.gif"), &theirs));
  ASSERT_TRUE(conformance::tool_decode("{im} {in} -depth 8 ppm:{out}", dir_.file("run/piped.png"), &ours));
  EXPECT_TRUE(conformance::same_within(theirs, ours, 0, "ImageMagick"));

  // A lone dash has no ending, so output needs --to or --code, and it can take only one image.
  // Page 2 is the last of three, as pages count from 0. In the case with a pipe the status is that
  // of the final type command.
  struct Case {
    const char* command;
    int status;
    const char* out;
    const char* err;  // part of standard error
  } cases[] = {
      {"$IMGKIT type - < src.gif", 0, "4 GIF\n", ""},
      {"$IMGKIT pages - < three.tif", 0, "3\n", ""},
      {"$IMGKIT info - < src.gif", 0, "width: 19\nheight: 11\nbits per pixel: 8\nresolution: 0 x 0 dpi\ntype: 4 GIF\n", ""},
      {"$IMGKIT convert - --code 1 - < three.tif --page 2 | $IMGKIT type -", 0, "1 Windows bitmap\n", ""},
      {"$IMGKIT convert - - < src.gif", 2, "", "writing standard output needs --to EXT or --code N"},
      {"$IMGKIT convert - --to bmp - < cut.gif", 1, "", "imgkit: -: file ends too soon (-12)"},
      {"$IMGKIT pages - < empty", 1, "", "imgkit: -: empty file"},
      {"$IMGKIT convert - --to bmp --pages all - < three.tif", 2, "", "standard output takes one image"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    ToolResult r = run_in(c.command, dir_);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_EQ(r.out, c.out);
    // An empty err matches any text, so for the successful cases this line checks nothing; their
    // status and output decide.
    EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
  }
}

// Pipes the records through Python's parser and compares the fields it prints, so spacing and
// field order in the JSON itself are left free.
TEST_F(ToolPipesAndJson, InfoAndTypeRecordsParseAsJson) {
  // Each line must be one JSON object; the script prints its fields in a fixed order.
  const char* kCheck = R"py(
import json, sys
for line in sys.stdin:
    r = json.loads(line)
    keys = ["path", "type", "type_name", "width", "height", "bits", "resolution", "pages"]
    print(" ".join(str(r[k]) for k in keys if k in r), r.get("error", ""))
)py";
  // The length comes from strlen, so the string's closing zero byte stays out of the script.
  testsupport::write_file(dir_.file("run/check.py"), std::vector<uint8_t>(kCheck, kCheck + std::strlen(kCheck)));
  ToolResult info = run_in("$IMGKIT info --json src.gif src.bmp three.tif cut.gif 'no such' empty | python3 check.py", dir_);
  // The script prints only the fields a record has: cut.gif keeps its type but has no size, and a
  // missing or empty file has just its path and the error. A record without an error ends in a
  // space, which print puts before the empty text.
  EXPECT_EQ(info.out,
            "src.gif 4 GIF 19 11 8 [0, 0] 1 \n"
            "src.bmp 1 Windows bitmap 19 11 24 [150, 150] 1 \n"
            "three.tif 0 TIFF, uncompressed 19 11 8 [0, 0] 3 \n"
            "cut.gif 4 GIF {'code': -12, 'text': 'file ends too soon (-12)'}\n"
            "no such {'code': -2, 'text': 'No such file or directory'}\n"
            "empty {'code': -7, 'text': 'empty file (-7)'}\n")
      << info.err;
  ToolResult type = run_in("$IMGKIT type --json three.tif src.ppm | python3 check.py", dir_);
  EXPECT_EQ(type.out, "three.tif 0 TIFF, uncompressed \nsrc.ppm 46 PNM \n") << type.err;
  // Run again without the pipe, because a pipeline returns Python's status and would hide the
  // tool's.
  ToolResult status = run_in("$IMGKIT info --json src.gif cut.gif", dir_);
  EXPECT_EQ(status.status, 1) << "a failed file fails the command";
  EXPECT_EQ(status.err, "") << "failures are in the records";
  // The name holds a double quote and a backslash followed by t. Written unescaped, the quote
  // would end the JSON string early and the backslash pair would be read as a tab.
  ToolResult odd = run_in("cp src.gif 'q\"uo\\te.gif' && $IMGKIT type --json 'q\"uo\\te.gif' | python3 check.py", dir_);
  EXPECT_EQ(odd.out, "q\"uo\\te.gif 4 GIF \n") << odd.err;
}

}  // namespace
