// `imgkit info` and `imgkit convert` on bitmap files the library writes for the test.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/dib.h"
#include "support/test_support.h"

namespace {

using testsupport::run;

// What one run of the tool left behind: its status and the full text of both output streams.
struct ToolResult {
  int status;
  std::string out, err;
};

// Runs the tool inside dir, so args can use bare file names. Both streams go to files there, which
// the next call overwrites; the texts are read before returning, so earlier results stay valid.
// The shell splits args, so one string can carry several options.
ToolResult imgkit(const std::string& args, const testsupport::TempDir& dir) {
  std::string out = dir.file("stdout"), err = dir.file("stderr");
  int status = run("cd '" + dir.path() + "' && " + IMGKIT_TOOL_PATH + " " + args + " >" + out + " 2>" + err);
  auto text = [](const std::string& p) {
    auto b = testsupport::read_file(p);
    return std::string(b.begin(), b.end());
  };
  return ToolResult{status, text(out), text(err)};
}

int fetch_pattern(void*, uint8_t* buffer, int line, int bytes) {
  for (int i = 0; i < bytes; ++i) buffer[i] = static_cast<uint8_t>(i * 5 + line);
  return 0;
}

// Writes a bitmap file with the library's own writer.
void write_bmp(const std::string& path, int32_t width, int32_t height, int bits, int32_t dpi = 0) {
  IMG_IMAGEHEADER header{};
  imgkit::header_init(&header.bmi, width, height, bits, dpi, dpi);
  // A grey ramp: in an 8-bit file, pixel value i shows as grey level i.
  for (int i = 0; i < 256; ++i) header.palette[i] = IMG_RGBQUAD{uint8_t(i), uint8_t(i), uint8_t(i), 0};
  // Room for the rows plus 1100 bytes for what precedes them. At 8 bits a BMP file has 14 bytes of
  // file header, 40 of info header and 1024 of palette, 1078 in all.
  std::vector<uint8_t> file(1100 + static_cast<size_t>(imgkit::row_size(width, bits)) * height);
  int n = IMGLOW_save_bitmap_mem_len(file.data(), static_cast<uint32_t>(file.size()), &header.bmi, 1,
                                     fetch_pattern, nullptr);
  // A failure here leaves only this helper. The calling test goes on, without the file, and fails
  // further on as well.
  ASSERT_GT(n, 0);
  // The buffer was sized generously, so it is cut to the length the writer reported before it goes
  // to disk.
  file.resize(static_cast<size_t>(n));
  testsupport::write_file(path, file);
}

TEST(ToolInfo, PrintsSizeDepthResolutionAndType) {
  testsupport::TempDir dir;
  // BMP stores resolution in pixels per metre. 300 dpi becomes 11811, and 11811 x 0.0254 is
  // 299.9994, so the way back has to round to print 300 again.
  write_bmp(dir.file("a.bmp"), 30, 20, 24, 300);
  ToolResult r = imgkit("info a.bmp", dir);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "width: 30\nheight: 20\nbits per pixel: 24\nresolution: 300 x 300 dpi\n"
            "type: 1 Windows bitmap\n");
}

TEST(ToolConvert, SaveCodeComesFromTheEndingUnlessGiven) {
  testsupport::TempDir dir;
  // A width of 31 is deliberate company for the pixel check: BMP rows are padded to a multiple of
  // 4 bytes, so each row here ends in one byte that is not a pixel.
  write_bmp(dir.file("a.bmp"), 31, 9, 8);
  struct Case {
    const char* args;
    const char* type;
  } cases[] = {{"convert a.bmp b.bmp", "1 Windows bitmap"},
               {"convert a.bmp b.BMP --code 12", "12 Windows bitmap, run-length encoded"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    ToolResult r = imgkit(c.args, dir);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "") << "nothing on standard error when it is not a terminal";
    // The upper-case ending occurs in the second case alone, so it tells which output name the
    // command used.
    std::string out = std::string(c.args).find("BMP") != std::string::npos ? "b.BMP" : "b.bmp";
    EXPECT_EQ(imgkit("type " + out, dir).out, std::string(c.type) + "\n");
    testsupport::Picture before, after;
    // The library itself reads both files. Its handles are numbers from 0 up, with negative values
    // for errors, and each has to be deleted after its picture is taken.
    int h1 = IMG_decompress_bitmap(dir.file("a.bmp").c_str());
    int h2 = IMG_decompress_bitmap(dir.file(out).c_str());
    ASSERT_GE(h1, 0);
    ASSERT_GE(h2, 0);
    testsupport::picture_of_handle(h1, &before);
    testsupport::picture_of_handle(h2, &after);
    IMG_delete_bitmap(h1);
    IMG_delete_bitmap(h2);
    EXPECT_EQ(before.pixels, after.pixels);
  }
}

TEST(ToolConvert, SizeAndReductionApplyToTheDecode) {
  testsupport::TempDir dir;
  write_bmp(dir.file("a.bmp"), 40, 30, 24);
  // 40x30 is 4:3 and 10x5 is 2:1, so this also shows that --size takes both numbers as given and
  // does not keep the proportions.
  ASSERT_EQ(imgkit("convert a.bmp small.bmp --size 10x5", dir).status, 0);
  EXPECT_NE(imgkit("info small.bmp", dir).out.find("width: 10\nheight: 5\nbits per pixel: 24\n"), std::string::npos);
  ASSERT_EQ(imgkit("convert a.bmp mono.bmp --reduce 1", dir).status, 0);
  EXPECT_NE(imgkit("info mono.bmp", dir).out.find("width: 40\nheight: 30\nbits per pixel: 1\n"), std::string::npos);
}

// Status 1 goes with files that are missing or do not suit the request, status 2 with a command
// line that is wrong in itself. In the --code 12 case, --mono has brought the image down to 1 bit,
// which the run-length format does not take.
TEST(ToolConvert, ErrorsNameTheFileAndTheLibraryCode) {
  testsupport::TempDir dir;
  write_bmp(dir.file("a.bmp"), 8, 8, 24);
  struct Case {
    const char* args;
    int status;
    const char* message;  // part of standard error
  } cases[] = {
      {"info missing.bmp", 1, "imgkit: missing.bmp: No such file or directory"},
      {"info a.bmp --page 1", 1, "imgkit: a.bmp: page not found (-11)"},
      {"convert a.bmp b.bmp --code 12 --mono diffusion", 1, "imgkit: b.bmp: Windows bitmap, run-length encoded takes images of 4 or 8 bits per pixel, and this one has 1 (-21)"},
      {"convert a.bmp b.xyz", 2, "'b.xyz': its ending names no writable format"},
      {"convert missing.bmp b.bmp", 1, "imgkit: missing.bmp: No such file or directory"},
      {"convert a.bmp", 2, "convert needs INPUT and OUTPUT"},
      {"convert a.bmp b.bmp --size 0x3", 2, "bad value '0x3' for --size"},
      {"convert a.bmp b.bmp --reduce 3", 2, "bad value '3' for --reduce"},
      {"convert a.bmp b.bmp --quality", 2, "--quality needs a number from 0 to 100"},
      {"convert a.bmp b.bmp --colour 3", 2, "unknown option '--colour'"},
      {"info a.bmp --page x", 2, "--page needs a page number"},
      {"info", 2, "info needs a FILE"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    ToolResult r = imgkit(c.args, dir);
    EXPECT_EQ(r.status, c.status);
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  }
}

TEST(ToolConvert, ProgressBarOnlyOnATerminal) {
  if (!testsupport::have_program("script")) GTEST_SKIP() << "script(1) is needed for a terminal";
  testsupport::TempDir dir;
  write_bmp(dir.file("big.bmp"), 2000, 2000, 8);
  write_bmp(dir.file("small.bmp"), 200, 200, 8);
  // script runs the command on a pseudo-terminal and copies what it shows to its output.
  auto on_terminal = [&](const std::string& args) {
    std::string log = dir.file("terminal.log");
    std::string command = std::string(IMGKIT_TOOL_PATH) + " " + args;
    // The command sits inside double quotes, so args must not contain any. /dev/null takes the
    // place of script's own log file; the terminal's contents come from its standard output.
    run("cd '" + dir.path() + "' && script -qec \"" + command + "\" /dev/null >" + log + " 2>&1");
    auto b = testsupport::read_file(log);
    return std::string(b.begin(), b.end());
  };
  std::string big = on_terminal("convert big.bmp out.bmp");
  EXPECT_NE(big.find("decode"), std::string::npos) << big;
  EXPECT_NE(big.find("save"), std::string::npos) << big;
  EXPECT_NE(big.find("100%"), std::string::npos) << big;
  // A small image draws no bar even on a terminal: 200 x 200 is a hundredth of the big picture's
  // pixels.
  EXPECT_EQ(on_terminal("convert small.bmp out.bmp"), "");
  // The big picture again, now with standard error going to a file: size alone does not bring up
  // the bar.
  EXPECT_EQ(imgkit("convert big.bmp out.bmp", dir).err, "");
}

}  // namespace
