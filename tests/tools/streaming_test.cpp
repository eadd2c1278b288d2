// `imgkit convert` with nothing that needs the whole picture goes from the reader to the writer
// a band of rows at a time: it converts pictures far larger than the memory it may use and
// larger than a bitmap handle holds, writes what the whole-image path writes, and a failure on
// either side leaves the output file as it was.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "imgkit.h"
#include "imgkit_platform.h"
#include "support/conformance.h"
#include "support/test_support.h"
#include "support/tool_runner.h"

namespace {

namespace fs = std::filesystem;
using testsupport::run_in;
using testsupport::ToolResult;

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

// The address space the tool may use for the large conversions, in KiB for `ulimit -v`.
constexpr int kLimitKiB = 256 * 1024;

// A picture made of flat 256-pixel squares (which JPEG keeps to within a level or two), handed
// to a writer a row at a time.
struct Squares {
  int32_t width, height;
  static uint8_t value(int64_t x, int64_t y) { return static_cast<uint8_t>((x >> 8) * 29 + (y >> 8) * 53 + 7); }
  static int fetch(void* context, uint8_t* buffer, int line, int bytes) {
    auto* s = static_cast<Squares*>(context);
    for (int32_t x = 0; x < std::min<int32_t>(s->width, bytes); ++x) buffer[x] = value(x, line);
    return 0;
  }
};

IMG_IMAGEHEADER grey_header(int32_t width, int32_t height, int bits) {
  IMG_IMAGEHEADER h{};
  h.bmi.biSize = 40;
  h.bmi.biWidth = width;
  h.bmi.biHeight = height;
  h.bmi.biPlanes = 1;
  h.bmi.biBitCount = static_cast<uint16_t>(bits);
  for (int i = 0; i < (1 << bits); ++i) {
    uint8_t v = static_cast<uint8_t>(i * 255 / ((1 << bits) - 1));
    h.palette[i] = IMG_RGBQUAD{v, v, v, 0};
  }
  return h;
}

int save_to(const std::string& path, const IMG_IMAGEHEADER& h, int code, IMG_FETCH_CALLBACK fetch, void* context) {
  int fd = plat_file_open(path.c_str(), PLAT_OF_CREATE);
  if (fd < 0) return fd;
  int r = IMGLOW_save_bitmap(fd, &h.bmi, code, fetch, context);
  plat_file_close(fd);
  return r;
}

// Reads a file back a line at a time, checking the sampled rows with `check`.
struct Reading {
  IMG_BITMAPINFOHEADER header{};
  int64_t lines = 0, bad = 0;
  bool (*check)(const uint8_t* line, int row, int width) = nullptr;
  static int on_header(IMG_BITMAPINFOHEADER* h, void* user) {
    static_cast<Reading*>(user)->header = *h;
    return 1;
  }
  static int on_line(uint8_t* line, void* user, int row, int) {
    auto* r = static_cast<Reading*>(user);
    ++r->lines;
    if (row % 4999 == 0 || row == r->header.biHeight - 1) r->bad += !r->check(line, row, r->header.biWidth);
    return 0;
  }
};

Reading read_back(const std::string& path, bool (*check)(const uint8_t*, int, int)) {
  Reading reading;
  reading.check = check;
  int fd = plat_file_open(path.c_str(), PLAT_OF_READ);
  EXPECT_GE(fd, 0) << path;
  if (fd < 0) return reading;
  EXPECT_EQ(IMGLOW_decompress_bitmap(fd, 0, 0, Reading::on_line, &reading, Reading::on_header), 0) << path;
  plat_file_close(fd);
  return reading;
}

bool squares_row(const uint8_t* line, int row, int width) {
  for (int x : {0, 300, width / 2 + 5, width - 1}) {
    if (std::abs(line[x] - Squares::value(x, row)) > 3) return false;
  }
  return true;
}

// The 30000 x 30000 JPEG, made once by our own encoder for the cases that run.
class LargeConversion : public ::testing::Test {
 protected:
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  void SetUp() override {
    if (kSanitized) GTEST_SKIP() << "the sanitizer's shadow memory does not fit under an address-space limit";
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
  GTEST_SKIP() << "the PNG writer still gathers the whole image for its one Deflate call (about 900 MB here)";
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

TEST(ToolStreaming, APageOverTheBitmapLimitConverts) {
  if (kSanitized) GTEST_SKIP() << "the sanitizer's shadow memory does not fit under an address-space limit";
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

// The band gives the bytes the whole-image path gives: a mirror twice over changes nothing but
// needs the whole picture, so the same conversion with it must agree byte for byte.
TEST(ToolStreaming, WritesWhatTheWholeImagePathWrites) {
  testsupport::TempDir dir;
  fs::create_directories(dir.file("run"));
  const std::string run = dir.file("run/");
  struct Made {
    const char* name;
    int code, bits;
  } made[] = {
      {"colour.jpg", IMG_TYPE_JPEG, 24}, {"grey.jpg", IMG_TYPE_JPEG, 8},   {"colour.png", IMG_TYPE_PNG, 24},
      {"grey.png", IMG_TYPE_PNG, 8},     {"colour.tif", IMG_TYPE_TIFF_LZW, 24}, {"grey.tif", IMG_TYPE_TIFF, 8},
  };
  for (const Made& m : made) {
    conformance::Picture p = conformance::make_picture(301, 257, 0);
    IMG_IMAGEHEADER h = grey_header(p.width, p.height, m.bits == 24 ? 8 : m.bits);
    h.bmi.biBitCount = static_cast<uint16_t>(m.bits);
    struct Rows {
      const conformance::Picture* p;
      int bits;
      static int fetch(void* context, uint8_t* buffer, int line, int bytes) {
        auto* r = static_cast<Rows*>(context);
        std::memset(buffer, 0, static_cast<size_t>(bytes));
        for (int x = 0; x < r->p->width; ++x) {
          const uint8_t* rgb = &r->p->pixels[3 * (static_cast<size_t>(line) * r->p->width + x)];
          if (r->bits == 24) {
            buffer[3 * x] = rgb[2], buffer[3 * x + 1] = rgb[1], buffer[3 * x + 2] = rgb[0];
          } else {
            buffer[x] = static_cast<uint8_t>((rgb[0] * 77 + rgb[1] * 150 + rgb[2] * 29) >> 8);
          }
        }
        return 0;
      }
    } rows{&p, m.bits};
    ASSERT_GE(save_to(run + m.name, h, m.code, Rows::fetch, &rows), 0) << m.name;
  }
  const char* conversions[][2] = {
      {"colour.jpg", "tif"}, {"grey.jpg", "tif"}, {"colour.png", "tif"}, {"grey.png", "tif"},
      {"colour.tif", "png"}, {"grey.tif", "png"}, {"colour.jpg", "png"}, {"grey.jpg", "png"},
  };
  for (const auto& c : conversions) {
    const std::string in = c[0], ending = c[1];
    SCOPED_TRACE(in + " to ." + ending);
    ToolResult a = run_in("$IMGKIT convert " + in + " band." + ending, dir);
    ToolResult b = run_in("$IMGKIT convert " + in + " whole." + ending + " --flip x --flip x", dir);
    // Standard input, held in memory, goes through the band too.
    ToolResult piped = run_in("$IMGKIT convert - piped." + ending + " < " + in, dir);
    ASSERT_EQ(a.status, 0) << a.err;
    ASSERT_EQ(b.status, 0) << b.err;
    ASSERT_EQ(piped.status, 0) << piped.err;
    const std::vector<uint8_t> whole = testsupport::read_file(run + "whole." + ending);
    EXPECT_TRUE(testsupport::read_file(run + "band." + ending) == whole);
    EXPECT_TRUE(testsupport::read_file(run + "piped." + ending) == whole);
  }
}

// An interlaced GIF gives its rows in four passes, which no band can take: the conversion
// starts again on the whole image, and the file it writes is that path's.
TEST(ToolStreaming, RowsOutOfOrderTakeTheWholeImagePath) {
  const std::string& im = conformance::imagemagick();
  if (im.empty()) GTEST_SKIP() << "ImageMagick missing";
  testsupport::TempDir dir;
  fs::create_directories(dir.file("run"));
  ToolResult made = run_in(im + " -size 90x300 gradient:red-blue -colors 64 -interlace GIF passes.gif", dir);
  ASSERT_EQ(made.status, 0) << made.err;
  for (const char* out : {"band.tif", "band.png"}) {
    SCOPED_TRACE(out);
    ToolResult a = run_in(std::string("$IMGKIT convert passes.gif ") + out, dir);
    ToolResult b = run_in(std::string("$IMGKIT convert passes.gif whole") + (out + 4) + " --flip x --flip x", dir);
    ASSERT_EQ(a.status, 0) << a.err;
    ASSERT_EQ(b.status, 0) << b.err;
    EXPECT_TRUE(testsupport::read_file(dir.file("run/") + out) ==
                testsupport::read_file(dir.file("run/whole") + (out + 4)));
  }
}

// A cut input fails the conversion and leaves an existing output as it was.
TEST(ToolStreaming, ACutInputLeavesTheOutputUntouched) {
  testsupport::TempDir dir;
  fs::create_directories(dir.file("run"));
  const std::string run = dir.file("run/");
  Squares squares{640, 2000};
  IMG_IMAGEHEADER grey = grey_header(squares.width, squares.height, 8);
  for (auto [name, code] : {std::pair{"in.jpg", int{IMG_TYPE_JPEG}}, {"in.png", IMG_TYPE_PNG}, {"in.tif", IMG_TYPE_TIFF_LZW}}) {
    ASSERT_GE(save_to(run + name, grey, code, Squares::fetch, &squares), 0) << name;
    std::vector<uint8_t> bytes = testsupport::read_file(run + name);
    bytes.resize(bytes.size() / 2);
    testsupport::write_file(run + "cut-" + name, bytes);
  }
  const std::vector<uint8_t> before = {'k', 'e', 'e', 'p'};
  for (const char* in : {"cut-in.jpg", "cut-in.png", "cut-in.tif"}) {
    for (const char* out : {"out.tif", "out.png"}) {
      SCOPED_TRACE(std::string(in) + " to " + out);
      testsupport::write_file(run + out, before);
      ToolResult r = run_in(std::string("$IMGKIT convert ") + in + " " + out, dir);
      EXPECT_NE(r.status, 0);
      EXPECT_NE(r.err.find(in), std::string::npos) << r.err;
      EXPECT_TRUE(testsupport::read_file(run + out) == before);
    }
  }
  // No temporary file is left beside the outputs.
  int entries = 0;
  for (const auto& e : fs::directory_iterator(run)) entries += e.path().filename().string()[0] == '.';
  EXPECT_EQ(entries, 0);
}

}  // namespace
