// Output names: patterns with the input's stem and the page (counted from 0 as --page counts),
// and batch names that keep the inputs' endings when two inputs would meet.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "support/conformance.h"
#include "support/test_support.h"
#include "support/tool_runner.h"

namespace {

namespace fs = std::filesystem;
using testsupport::run_in;
using testsupport::ToolResult;

std::string listing(const fs::path& root) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& e : fs::recursive_directory_iterator(root, ec)) names.push_back(fs::relative(e.path(), root).string());
  std::sort(names.begin(), names.end());
  std::string out;
  for (const std::string& n : names) out += n + "\n";
  return out;
}

TEST(ToolNames, PatternsAndKeptEndingsNameTheOutputs) {
  if (!conformance::have_tools("tiffcp pnmtotiff")) GTEST_SKIP() << "libtiff tools or netpbm missing";
  testsupport::TempDir dir;
  fs::create_directories(dir.file("run"));
  ASSERT_TRUE(conformance::write_ppm(dir.file("run/photo.ppm"), conformance::make_picture(9, 5, 0)));
  ASSERT_EQ(run_in("pnmtotiff photo.ppm > a.tif 2>/dev/null && tiffcp a.tif a.tif a.tif three.tif && "
                   "$IMGKIT convert photo.ppm photo.pgm --grey",
                   dir)
                .status,
            0);
  struct Case {
    const char* command;
    int status;
    const char* dir;    // listed afterwards
    const char* files;
    const char* err;    // found in standard error, or ""
  } cases[] = {
      {"$IMGKIT -q convert three.tif photo.ppm -o 'p1/%s-%03d.png'", 0, "p1",
       "photo-000.png\nthree-000.png\nthree-001.png\nthree-002.png\n", ""},
      {"$IMGKIT -q convert three.tif -o 'p2/%d of %s.bmp'", 0, "p2", "0 of three.bmp\n1 of three.bmp\n2 of three.bmp\n", ""},
      // Without %d a pattern names one file per input.
      {"$IMGKIT -q convert three.tif photo.ppm -o 'p3/%s.tif'", 0, "p3", "photo.tif\nthree.tif\n", ""},
      {"$IMGKIT -q convert photo.ppm -o 'p4/%s.x' --to gif", 0, "p4", "photo.x\n", ""},
      {"$IMGKIT -q convert photo.ppm -o 'p5/%s-%q.png'", 2, "p5", "", "a name pattern takes %s, %d (as %03d) and %%"},
      {"$IMGKIT -q convert photo.ppm -o 'p6/%s.nothing'", 2, "p6", "", "its ending names no writable format"},
      // Two inputs of one stem: the second fails, unless the names keep their endings.
      {"$IMGKIT -q convert photo.ppm photo.pgm -o k1 --to png", 1, "k1", "photo.png\n",
       "imgkit: photo.pgm: same output as photo.ppm (k1/photo.png); --keep-ext keeps the inputs' endings"},
      {"$IMGKIT -q convert photo.ppm photo.pgm -o k2 --to png --keep-ext", 0, "k2", "photo.pgm.png\nphoto.ppm.png\n", ""},
      {"$IMGKIT -q convert photo.ppm photo.pgm -o 'k3/%s.png' --keep-ext", 0, "k3", "photo.pgm.png\nphoto.ppm.png\n", ""},
      // --pages all numbers its files as --page counts.
      {"mkdir -p n1 && $IMGKIT -q convert three.tif n1/page.png --pages all", 0, "n1",
       "page-000.png\npage-001.png\npage-002.png\n", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    ToolResult r = run_in(c.command, dir);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_EQ(listing(dir.file("run/") + c.dir), c.files);
    EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
  }
  // Page N of the files is page N of the input.
  ToolResult same = run_in("$IMGKIT convert three.tif --page 2 p.bmp && cmp p.bmp 'p2/2 of three.bmp'", dir);
  EXPECT_EQ(same.status, 0) << same.err;
}

}  // namespace
