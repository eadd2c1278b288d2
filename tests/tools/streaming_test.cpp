// `imgkit convert` with nothing that needs the whole picture goes from the reader to the writer
// a band of rows at a time: it writes what the whole-image path writes, falls back to that path
// for rows that come out of order, and a failure on either side leaves the output file as it
// was. (The pictures too large for memory or for a bitmap are in tests/large.)
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "imgkit.h"
#include "support/conformance.h"
#include "support/row_pictures.h"
#include "support/test_support.h"
#include "support/tool_runner.h"

namespace {

namespace fs = std::filesystem;
using testsupport::grey_header;
using testsupport::run_in;
using testsupport::save_to;
using testsupport::Squares;
using testsupport::ToolResult;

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
