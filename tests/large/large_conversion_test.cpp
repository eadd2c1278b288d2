// Conversions of pictures far larger than the memory the tool may use, and larger than a bitmap
// handle can hold: `imgkit convert` takes them from the reader to the writer a band of rows at
// a time. They take tens of seconds (900 million pixels encoded and read back), so they carry
// their area's label, `large`: `ctest -LE large` leaves them out of a quick run.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>

#include "imgkit.h"
#include "support/address_limit.h"
#include "support/row_pictures.h"
#include "support/test_support.h"
#include "support/tool_runner.h"

namespace {

namespace fs = std::filesystem;
using testsupport::grey_header;
using testsupport::read_back;
using testsupport::Reading;
using testsupport::run_in;
using testsupport::save_to;
using testsupport::Squares;
using testsupport::squares_row;
using testsupport::ToolResult;

// The address space the tool may use for the large conversions, in KiB for `ulimit -v`.
constexpr int kLimitKiB = 256 * 1024;

// The 30000 x 30000 JPEG, made once by our own encoder for the cases that run.
class LargeConversion : public ::testing::Test {
 protected:
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  void SetUp() override {
    if (testsupport::kAddressSanitizer) GTEST_SKIP() << testsupport::kNoCapUnderSanitizer;
  }
  static const testsupport::TempDir& made() {
    if (!dir_) {
      dir_ = new testsupport::TempDir;
      fs::create_directories(dir_->file("run"));
      Squares squares{30000, 30000};
      IMG_IMAGEHEADER h = grey_header(squares.width, squares.height, 8);
      EXPECT_GE(save_to(dir_->file("run/big.jpg"), h, IMG_TYPE_JPEG, Squares::fetch, &squares), 0);
    }
    return *dir_;
  }
  static testsupport::TempDir* dir_;
};
testsupport::TempDir* LargeConversion::dir_ = nullptr;

// 900 million pixels, a 900 MB bitmap, converted in a quarter of that.
TEST_F(LargeConversion, A30000SquareGreyJpegToTiffFitsIn256MB) {
  const testsupport::TempDir& dir = made();
  ToolResult r = run_in("ulimit -v " + std::to_string(kLimitKiB) + " && $IMGKIT convert big.jpg big.tif --code 9", dir);
  ASSERT_EQ(r.status, 0) << r.err;
  Reading back = read_back(dir.file("run/big.tif"), squares_row);
  EXPECT_EQ(back.header.biWidth, 30000);
  EXPECT_EQ(back.header.biHeight, 30000);
  EXPECT_EQ(back.header.biBitCount, 8);
  EXPECT_EQ(back.lines, 30000);
  EXPECT_EQ(back.bad, 0);
  fs::remove(dir.file("run/big.tif"));
}

TEST_F(LargeConversion, A30000SquareGreyJpegToPngFitsIn256MB) {
  const testsupport::TempDir& dir = made();
  ToolResult r = run_in("ulimit -v " + std::to_string(kLimitKiB) + " && $IMGKIT convert big.jpg big.png", dir);
  ASSERT_EQ(r.status, 0) << r.err;
  Reading back = read_back(dir.file("run/big.png"), squares_row);
  EXPECT_EQ(back.header.biWidth, 30000);
  EXPECT_EQ(back.header.biHeight, 30000);
  EXPECT_EQ(back.lines, 30000);
  EXPECT_EQ(back.bad, 0);
  fs::remove(dir.file("run/big.png"));
}

// A black and white page whose bitmap would be over 2 GiB (70000 x 250000 at one bit): the
// whole-image path refuses it, a band converts it. White with black rows among those read back.
struct Page {
  static bool black(int row) { return row % 9998 == 4999; }  // every other sampled row
  static int fetch(void*, uint8_t* buffer, int line, int bytes) {
    std::memset(buffer, black(line) ? 0x00 : 0xFF, static_cast<size_t>(bytes));
    return 0;
  }
};
bool page_row(const uint8_t* line, int row, int width) {
  const uint8_t want = Page::black(row) ? 0x00 : 0xFF;
  return line[0] == want && line[width / 16] == want && line[width / 8 - 1] == want;
}

TEST(BitmapLimit, APageOverItConverts) {
  if (testsupport::kAddressSanitizer) GTEST_SKIP() << testsupport::kNoCapUnderSanitizer;
  testsupport::TempDir dir;
  fs::create_directories(dir.file("run"));
  IMG_IMAGEHEADER h = grey_header(70000, 250000, 1);
  ASSERT_GE(save_to(dir.file("run/page.tif"), h, IMG_TYPE_TIFF_G4, Page::fetch, nullptr), 0);
  ToolResult r = run_in("ulimit -v " + std::to_string(kLimitKiB) + " && $IMGKIT convert page.tif out.tif", dir);
  ASSERT_EQ(r.status, 0) << r.err;
  Reading back = read_back(dir.file("run/out.tif"), [](const uint8_t* line, int row, int width) {
    return page_row(line, row, width);
  });
  EXPECT_EQ(back.header.biWidth, 70000);
  EXPECT_EQ(back.header.biHeight, 250000);
  EXPECT_EQ(back.lines, 250000);
  EXPECT_EQ(back.bad, 0);
  // A step that needs the whole picture still meets the limit, and says so.
  r = run_in("$IMGKIT convert page.tif flipped.tif --flip y", dir);
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.err.find("over the 2 GiB bitmap limit"), std::string::npos) << r.err;
}

}  // namespace
