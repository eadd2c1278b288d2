// `imgkit convert --append` adds pages to a DCX file; without it the target is replaced whole.
#include <gtest/gtest.h>

#include <string>

#include "support/conformance.h"
#include "support/test_support.h"
#include "support/tool_runner.h"

namespace {

// Sends one target through four conversions and asks a separate pages run for the count after
// each, then decodes the last appended page to see that it holds the input's pixels.
TEST(ToolAppend, AppendAddsPagesAndAPlainConvertReplacesTheFile) {
  testsupport::TempDir dir;
  std::string ppm = dir.file("in.ppm");
  conformance::write_ppm(ppm, conformance::make_picture(13, 7, 0));
  std::string bmp = dir.file("in.bmp");
  ASSERT_EQ(testsupport::run("ppmtobmp '" + ppm + "' > '" + bmp + "' 2>/dev/null"), 0);
  const std::string in = "'" + bmp + "'", out = "'" + dir.file("out.dcx") + "'";
  struct Step {
    const char* options;
    const char* pages;
  } steps[] = {{"", "1\n"}, {" --append", "2\n"}, {" --append", "3\n"}, {"", "1\n"}};
  // Each step works on the file the previous one left, so the order matters: the first run creates
  // it with 1 page, two appends make 2 and 3, and the last plain convert takes 3 back to 1.
  for (const Step& s : steps) {
    SCOPED_TRACE(s.options);
    testsupport::ToolResult r = testsupport::run_imgkit("convert " + in + " " + out + s.options, dir);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(testsupport::run_imgkit("pages " + out, dir).out, s.pages);
  }
  // The loop leaves 1 page and this makes it 2. Pages count from 0, so --page 1 below reads the
  // page just appended, not the one it was added to.
  testsupport::run_imgkit("convert " + in + " " + out + " --append", dir);
  testsupport::ToolResult page =
      testsupport::run_imgkit("convert " + out + " '" + dir.file("page1.bmp") + "' --page 1", dir);
  ASSERT_EQ(page.status, 0) << page.err;
  testsupport::Picture a, b;
  ASSERT_GE(conformance::imgkit_decode(bmp, &a), 0);
  ASSERT_GE(conformance::imgkit_decode(dir.file("page1.bmp"), &b), 0);
  EXPECT_TRUE(conformance::same_within(a, b, 0, "page 1"));
  // The file now holds pages 0 and 1, so page 9 does not exist and the run fails with status 1.
  EXPECT_EQ(testsupport::run_imgkit("convert " + out + " '" + dir.file("page9.bmp") + "' --page 9", dir).status, 1);
}

// A file no page can be added to (another format under the name, a big-endian TIFF) is left as
// it is when asked to append: the library would replace it.
TEST(ToolAppend, AppendKeepsAFileThatTakesNoPage) {
  if (!testsupport::have_program("tiffcp")) GTEST_SKIP() << "libtiff's tools missing";
  testsupport::TempDir dir;
  std::string ppm = dir.file("in.ppm");
  conformance::write_ppm(ppm, conformance::make_picture(13, 7, 0));
  ASSERT_EQ(testsupport::run_imgkit("convert '" + ppm + "' '" + dir.file("le.tif") + "'", dir).status, 0);
  // tiffcp -B writes the same image in big-endian byte order, which gives the first target that
  // cannot take a page.
  ASSERT_EQ(testsupport::run("tiffcp -B '" + dir.file("le.tif") + "' '" + dir.file("be.tif") + "'"), 0);
  // The second target has PNM content under a .dcx name, so a tool that went by the ending alone
  // would take it for a DCX file.
  ASSERT_EQ(testsupport::run("cp '" + ppm + "' '" + dir.file("ppm.dcx") + "'"), 0);
  for (const char* name : {"be.tif", "ppm.dcx"}) {
    const std::string target = dir.file(name);
    // The bytes are read before the run because the check is on the whole content: a target
    // rewritten with an equally valid image would fail it too.
    const std::vector<uint8_t> before = testsupport::read_file(target);
    testsupport::ToolResult r = testsupport::run_imgkit("convert '" + ppm + "' '" + target + "' --append", dir);
    EXPECT_EQ(r.status, 1) << name;
    EXPECT_NE(r.err.find("not a file a page can be added to"), std::string::npos) << name << ": " << r.err;
    EXPECT_EQ(testsupport::read_file(target), before) << name;
  }
}

}  // namespace
