// Converting a file of several pages keeps them all where the output format holds pages, and
// says what it left out where it does not.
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

TEST(ToolAllPages, EveryPageGoesWhereTheOutputHoldsPagesElsePageZeroWithANote) {
  if (!conformance::have_tools("tiffcp pnmtotiff {im}")) GTEST_SKIP() << "libtiff tools, netpbm or ImageMagick missing";
  testsupport::TempDir dir;
  fs::create_directories(dir.file("run"));
  ASSERT_TRUE(conformance::write_ppm(dir.file("run/a.ppm"), conformance::make_picture(9, 5, 16)));
  ASSERT_TRUE(conformance::write_ppm(dir.file("run/b.ppm"), conformance::make_picture(7, 6, 0)));
  ASSERT_EQ(run_in("IM='" + conformance::imagemagick() + "' && pnmtotiff a.ppm > a.tif 2>/dev/null && "
                   "pnmtotiff b.ppm > b.tif 2>/dev/null && tiffcp a.tif b.tif a.tif three.tif && "
                   "$IM -delay 10 a.ppm b.ppm frames.gif",
                   dir).status,
            0);
  struct Case {
    const char* command;
    const char* output;
    int pages;            // in the output afterwards
    const char* note;     // on standard error, or ""
  } cases[] = {
      {"$IMGKIT convert three.tif out.tif", "out.tif", 3, ""},
      {"$IMGKIT convert three.tif out.dcx", "out.dcx", 3, ""},
      {"$IMGKIT convert frames.gif frames.tif", "frames.tif", 2, ""},
      {"$IMGKIT convert three.tif --code 9 - > piped.tif", "piped.tif", 3, ""},
      {"$IMGKIT convert three.tif one.tif --page 1", "one.tif", 1, ""},
      {"$IMGKIT convert three.tif out.png", "out.png", 1,
       "imgkit: three.tif: 3 pages; PNG holds one, so page 0 was written (--pages all writes every page"},
      {"$IMGKIT -q convert three.tif quiet.png", "quiet.png", 1, ""},
      // Added to an existing file, and into one file with --pages all --append.
      {"cp a.tif grown.tif && $IMGKIT convert three.tif grown.tif --append", "grown.tif", 4, ""},
      {"$IMGKIT convert three.tif joined.tif --pages all --append", "joined.tif", 3, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    ToolResult r = run_in(c.command, dir);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err.find(c.note), 0u) << r.err;
    if (!*c.note) {
      EXPECT_EQ(r.err, "");
    }
    ToolResult pages = run_in("$IMGKIT pages " + std::string(c.output), dir);
    EXPECT_EQ(pages.out, std::to_string(c.pages) + "\n");
  }
  EXPECT_FALSE(fs::exists(dir.file("run/joined-000.tif")));
  // The pages are the input's, in order.
  ToolResult sizes = run_in("for p in 0 1 2; do $IMGKIT info out.tif --page $p | head -2 | tr '\\n' ' '; done", dir);
  EXPECT_EQ(sizes.out, "width: 9 height: 5 width: 7 height: 6 width: 9 height: 5 ");

}

}  // namespace
