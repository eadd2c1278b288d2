// Old-style LZW strips (before TIFF 6: codes least significant bit first, no early width
// change), which libtiff still reads. No tool writes them any more, so the strips are coded
// here and libtiff's tiffcp is asked to read them too.
#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "imgkit.h"
#include "support/line_recorder.h"
#include "support/lzw_reference.h"
#include "support/test_support.h"
#include "tiff/tiff_builder.h"

namespace {

using namespace tifftest;

struct Rows {
  int rc = 0;
  std::map<int, std::vector<uint8_t>> rows;
};

Rows decode(const std::vector<uint8_t>& file) {
  testsupport::LineRecord record = testsupport::record_decode(file);
  Rows r;
  r.rc = record.result;
  for (size_t i = 0; i < record.order.size(); ++i) r.rows[record.order[i]] = record.lines[i];
  return r;
}

constexpr uint32_t kWidth = 61, kHeight = 40, kRowsPerStrip = 16;

std::vector<uint8_t> picture() {
  std::vector<uint8_t> p(kWidth * kHeight);
  for (uint32_t i = 0; i < p.size(); ++i) p[i] = static_cast<uint8_t>((i % kWidth) / 8 * 30 + (i * 7919 % 5));
  return p;
}

// An 8-bit grey image whose strips are coded with `coding` (every strip, or only the odd ones
// when `mixed`: each strip names its own coding).
std::vector<uint8_t> lzw_file(const std::vector<uint8_t>& pixels, bool mixed) {
  TiffBuilder b;
  std::vector<uint32_t> offsets, counts;
  uint32_t at = 8;
  for (uint32_t row = 0, k = 0; row < kHeight; row += kRowsPerStrip, ++k) {
    uint32_t rows = std::min(kRowsPerStrip, kHeight - row);
    std::vector<uint8_t> strip(pixels.begin() + row * kWidth, pixels.begin() + (row + rows) * kWidth);
    testsupport::LzwCoding coding;
    if (!mixed || k % 2 == 1) {
      coding.msb_first = false;
      coding.early_change = false;
    }
    std::vector<uint8_t> coded = testsupport::lzw_reference_encode(strip, coding);
    b.blob(coded);
    offsets.push_back(at);
    counts.push_back(static_cast<uint32_t>(coded.size()));
    at += static_cast<uint32_t>(coded.size() + (coded.size() & 1));
  }
  Directory& d = b.directory();
  d.entries = {{256, kLong, {kWidth}}, {257, kLong, {kHeight}}, {258, kShort, {8}}, {259, kShort, {5}},
               {262, kShort, {1}},     {273, kLong, offsets},   {277, kShort, {1}}, {278, kLong, {kRowsPerStrip}},
               {279, kLong, counts}};
  return b.build();
}

TEST(TiffLzwOldStyle, StripsDecodeToTheirPixels) {
  const std::vector<uint8_t> pixels = picture();
  for (bool mixed : {false, true}) {
    SCOPED_TRACE(mixed ? "old-style and TIFF 6 strips in turn" : "old-style strips");
    Rows r = decode(lzw_file(pixels, mixed));
    ASSERT_EQ(r.rc, 0);
    ASSERT_EQ(r.rows.size(), kHeight);
    for (uint32_t y = 0; y < kHeight; ++y) {
      ASSERT_TRUE(std::equal(pixels.begin() + y * kWidth, pixels.begin() + (y + 1) * kWidth, r.rows[static_cast<int>(y)].begin()))
          << "row " << y;
    }
  }
}

// libtiff reads the same file to the same pixels: the fixture is the coding libtiff knows.
TEST(TiffLzwOldStyle, LibtiffReadsTheFixtureAlike) {
  if (!testsupport::have_program("tiffcp")) GTEST_SKIP() << "tiffcp missing";
  testsupport::TempDir dir;
  const std::string old_style = dir.file("old.tif"), plain = dir.file("plain.tif");
  testsupport::write_file(old_style, lzw_file(picture(), false));
  ASSERT_EQ(testsupport::run("tiffcp -c none '" + old_style + "' '" + plain + "' 2>/dev/null"), 0);
  Rows ours = decode(testsupport::read_file(old_style));
  Rows theirs = decode(testsupport::read_file(plain));
  ASSERT_EQ(ours.rc, 0);
  ASSERT_EQ(theirs.rc, 0);
  EXPECT_TRUE(ours.rows == theirs.rows);
}

}  // namespace
