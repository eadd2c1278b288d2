// Defaults that round-trip: the tool reads its own fax output as it comes, a stream read the
// wrong way is an error rather than a page of noise, and a compressed TIFF stays compressed.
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

// A page of black and white blocks, 64 x 40.
void write_page(const testsupport::TempDir& dir) {
  fs::create_directories(dir.file("run"));
  ASSERT_TRUE(conformance::write_ppm(dir.file("run/page.ppm"), conformance::make_picture(64, 40, 2)));
  ASSERT_EQ(run_in("$IMGKIT convert page.ppm page.bmp --mono diffusion && $IMGKIT convert page.bmp page.g3 --code 33 && "
                   "$IMGKIT convert page.bmp page.g4 --code 34",
                   dir)
                .status,
            0);
}

TEST(ToolDefaults, FaxReadsTheToolsOwnStreamsAndRefusesOnesReadWrongly) {
  testsupport::TempDir dir;
  write_page(dir);
  struct Case {
    const char* command;
    int status;
    const char* err;  // the start of standard error
    bool same;        // back.bmp holds the page
  } cases[] = {
      {"$IMGKIT fax page.g3 back.bmp --width 64", 0, "", true},
      {"$IMGKIT fax page.g4 back.bmp --width 64 --type 4", 0, "", true},
      {"$IMGKIT fax page.g3 back.bmp --width 64 --height 40", 0, "", true},
      // A height past the data: the rows after it are white, which is damage.
      {"$IMGKIT fax page.g3 back.bmp --width 64 --height 50", 1,
       "imgkit: page.g3: damaged: the fax data end early (rows 40\u201349 filled); --allow-damaged writes it anyway", false},
      {"$IMGKIT fax page.g3 back.bmp --width 64 --height 50 --allow-damaged", 0, "", false},
      // The other bit order, the other coding: most of the page does not decode.
      {"$IMGKIT fax page.g3 back.bmp --width 64 --height 40 --fill-order 1", 1, "imgkit: page.g3: only ", false},
      {"$IMGKIT fax page.g4 back.bmp --width 64 --height 40", 1, "imgkit: page.g4: only ", false},
      // With the height left to the data, rows whose codes do not fit the width tell.
      {"$IMGKIT fax page.g3 back.bmp --width 64 --fill-order 1", 1, "imgkit: page.g3: only ", false},
      {"$IMGKIT fax page.g3 back.bmp --width 56", 1, "imgkit: page.g3: only ", false},
      {"$IMGKIT fax page.g3 back.bmp --width 72", 1, "imgkit: page.g3: only ", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    fs::remove(dir.file("run/back.bmp"));
    ToolResult r = run_in(c.command, dir);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_EQ(r.err.rfind(c.err, 0), 0u) << r.err;
    if (c.status != 0) {
      EXPECT_FALSE(fs::exists(dir.file("run/back.bmp")));
    }
    if (!c.same) continue;
    testsupport::Picture page, back;
    ASSERT_GE(conformance::imgkit_decode(dir.file("run/page.bmp"), &page), 0);
    ASSERT_GE(conformance::imgkit_decode(dir.file("run/back.bmp"), &back), 0);
    EXPECT_TRUE(conformance::same_within(page, back, 0, "imgkit fax"));
  }
}

TEST(ToolDefaults, ACompressedTiffStaysCompressed) {
  if (!conformance::have_tools("tiffcp pnmtotiff")) GTEST_SKIP() << "libtiff tools or netpbm missing";
  testsupport::TempDir dir;
  write_page(dir);
  ASSERT_TRUE(conformance::write_ppm(dir.file("run/colour.ppm"), conformance::make_picture(30, 20, 0)));
  ASSERT_EQ(run_in("pnmtotiff colour.ppm > colour.tif 2>/dev/null && tiffcp -c lzw colour.tif lzw.tif && "
                   "tiffcp -c zip colour.tif zip.tif && $IMGKIT convert page.bmp g4.tif --code 10 && "
                   "$IMGKIT convert page.bmp mh.tif --code 7",
                   dir)
                .status,
            0);
  struct Case {
    const char* command;
    const char* type;  // of out.tif
  } cases[] = {
      {"$IMGKIT convert lzw.tif out.tif", "9 TIFF, LZW\n"},
      {"$IMGKIT convert zip.tif out.tif", "9 TIFF, LZW\n"},
      {"$IMGKIT convert g4.tif out.tif", "10 TIFF, CCITT group 4\n"},
      {"$IMGKIT convert mh.tif out.tif", "10 TIFF, CCITT group 4\n"},
      {"$IMGKIT convert g4.tif out.tif --promote 8", "9 TIFF, LZW\n"},
      {"$IMGKIT convert colour.tif out.tif", "0 TIFF, uncompressed\n"},
      {"$IMGKIT convert lzw.tif out.tif --code 0", "0 TIFF, uncompressed\n"},
      {"$IMGKIT convert lzw.tif out.tif --code 45", "45 TIFF, Deflate\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    ToolResult r = run_in(std::string(c.command) + " && $IMGKIT type out.tif", dir);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find(c.type), std::string::npos) << r.out;
  }
}

}  // namespace
