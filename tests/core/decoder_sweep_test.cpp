// Every reader that has a writer, fed its own output cut short and read a few bytes at a time.
// The files come from our writers so that each format gets a sweep without a checked-in
// fixture; readers without a writer run the same checks in their own suites.
#include <gtest/gtest.h>

#include <vector>

#include "imgkit.h"
#include "support/decoder_checks.h"
#include "support/dib_fixture.h"

namespace {

using testsupport::TestDib;

TestDib picture(int bits) {
  TestDib dib(37, 23, bits);
  int colours = bits == 24 ? 0 : 1 << bits;
  for (int i = 0; i < colours && i < 256; ++i) dib.set_palette(i, i * 255 / (colours - 1), i * 37 % 256, 255 - i);
  for (int y = 0; y < dib.height(); ++y) {
    for (int x = 0; x < dib.width(); ++x) {
      uint32_t v = bits == 24 ? testsupport::rgb(x * 7, y * 11, (x ^ y) * 5) : static_cast<uint32_t>((x / 3 + y / 2) % colours);
      dib.set(x, y, v);
    }
  }
  return dib;
}

std::vector<uint8_t> saved(int bits, int save_code) {
  int handle = picture(bits).make_handle();
  std::vector<uint8_t> bytes;
  int size = IMG_save_bitmap_size(handle, save_code);
  if (size > 0) {
    bytes.resize(static_cast<size_t>(size));
    int n = IMG_save_bitmap_mem_len(handle, bytes.data(), static_cast<uint32_t>(bytes.size()), save_code);
    bytes.resize(n > 0 ? static_cast<size_t>(n) : 0);
  }
  IMG_delete_bitmap(handle);
  return bytes;
}

struct SweepCase {
  const char* name;
  int save_code;
  int bits;
  bool fills;  // the format's rule fills what a short file lacks and reports success
};

// Some formats decode what a short file holds by rule and fill the rest: JPEG with grey, TIFF
// strips that end early or lie past the end, run-length bitmaps without their end marker, GIF
// image data that stops before its end code, PNG data whose checksum is cut off, a PICT whose
// end-of-picture opcode is cut off, and the C text of the X formats, whose last value or row
// cut short still reads.
constexpr SweepCase kSweeps[] = {
    {"tiff_none", 0, 8, true},         {"tiff_packbits", 7, 1, true},  {"tiff_lzw", 9, 24, true},
    {"tiff_g4", 10, 1, true},          {"bmp", 1, 8, false},           {"bmp_rle", 12, 4, true},
    {"pcx", 2, 24, false},             {"targa", 3, 24, false},        {"gif", 4, 8, true},
    {"jpeg", 13, 24, true},            {"png", 44, 24, true},          {"pnm", 46, 8, false},
    {"dcx", 11, 1, false},             {"psd", 41, 24, false},         {"psd_mono", 41, 1, false},
    {"xbm", 20, 1, true},              {"xpm", 35, 8, true},           {"pict", 15, 24, true},
    {"pam", 47, 24, false},            {"pam_bilevel", 47, 1, false},
};

class Sweep : public ::testing::TestWithParam<SweepCase> {};

TEST_P(Sweep, CutFilesFailCleanly) {
  const SweepCase& c = GetParam();
  std::vector<uint8_t> file = saved(c.bits, c.save_code);
  ASSERT_FALSE(file.empty()) << "save code " << c.save_code << " wrote nothing";
  EXPECT_TRUE(testsupport::truncation_sweep(file, c.fills));
}

TEST_P(Sweep, SmallReadsGiveTheWholeFilesPicture) {
  const SweepCase& c = GetParam();
  std::vector<uint8_t> file = saved(c.bits, c.save_code);
  ASSERT_FALSE(file.empty());
  EXPECT_TRUE(testsupport::slices_match_whole(file));
}

INSTANTIATE_TEST_SUITE_P(Writers, Sweep, ::testing::ValuesIn(kSweeps),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
