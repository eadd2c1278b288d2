// The record of what a lenient decode passed over: empty for sound files, the filled rows for
// cut or damaged ones, with the decode's own result unchanged.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/damage.h"
#include "imgkit_platform.h"
#include "support/conformance.h"
#include "support/test_support.h"

namespace {

struct Fixture {
  const char* name;
  const char* pattern;  // writes {out} from {in}, a 160 x 240 PPM
  enum Harm { kCut, kOverwrite } harm;
  double at;  // where the file is cut or overwritten with 0xFF, as a share of its length
  int first_row_at_least, first_row_at_most;  // where the filled rows start
};

// Decodes the file; the handle is freed.
int decode(const std::string& path) {
  int h = IMG_decompress_bitmap(path.c_str());
  if (h >= 0) IMG_delete_bitmap(h);
  return h;
}

TEST(DecodeDamage, SoundFilesLeaveItEmptyAndDamagedOnesNameTheFilledRows) {
  const Fixture fixtures[] = {
      {"baseline JPEG cut", "cjpeg -quality 90 {in} > {out}", Fixture::kCut, 0.5, 60, 180},
      {"JPEG with restarts cut", "cjpeg -restart 1 {in} > {out}", Fixture::kCut, 0.3, 16, 140},
      {"progressive JPEG cut", "cjpeg -progressive {in} > {out}", Fixture::kCut, 0.6, 0, 239},
      {"LZW strips overwritten", "{im} {in} -compress lzw -define tiff:rows-per-strip=8 {out}",
       Fixture::kOverwrite, 0.45, 40, 200},
      {"Deflate strips overwritten", "{im} {in} -compress zip -define tiff:rows-per-strip=8 {out}",
       Fixture::kOverwrite, 0.45, 40, 200},
  };
  testsupport::TempDir dir;
  const testsupport::Picture picture = conformance::make_picture(160, 240, 0);
  for (const Fixture& f : fixtures) {
    SCOPED_TRACE(f.name);
    std::string path = conformance::tool_written(f.pattern, picture, dir, f.pattern[0] == 'c' ? "sound.jpg" : "sound.tif");
    if (path.empty()) {
      std::printf("skipped %s: the tool is missing\n", f.name);
      continue;
    }
    ASSERT_GE(decode(path), 0);
    EXPECT_EQ(imgkit::last_decode_damage().passages, 0);
    EXPECT_EQ(imgkit::last_decode_damage().bad_rows, 0);

    std::vector<uint8_t> bytes = testsupport::read_file(path);
    const size_t at = static_cast<size_t>(bytes.size() * f.at);
    if (f.harm == Fixture::kCut) bytes.resize(at);
    else std::fill(bytes.begin() + at, bytes.begin() + at + 24, 0xFF);
    const std::string harmed = dir.file("harmed");
    testsupport::write_file(harmed, bytes);
    ASSERT_GE(decode(harmed), 0) << "the reader stays lenient";
    const imgkit::DecodeDamage& d = imgkit::last_decode_damage();
    EXPECT_GE(d.passages, 1);
    ASSERT_NE(d.what, nullptr);
    EXPECT_GE(d.first_row, f.first_row_at_least);
    EXPECT_LE(d.first_row, f.first_row_at_most);
    EXPECT_GE(d.last_row, d.first_row);
    EXPECT_LE(d.last_row, 239);

    // The next decode starts a record of its own.
    ASSERT_GE(decode(path), 0);
    EXPECT_EQ(imgkit::last_decode_damage().passages, 0);
  }
}

// Fax rows from other encoders fit their width: none counts as bad.
TEST(DecodeDamage, SoundFaxRowsAreNotBad) {
  testsupport::TempDir dir;
  const testsupport::Picture page = conformance::make_picture(203, 61, 2);  // a width of no whole byte
  for (const char* pattern : {"{im} {in} -monochrome -compress fax {out}", "{im} {in} -monochrome -compress group4 {out}",
                              "{im} {in} -monochrome -define quantum:polarity=min-is-black -compress fax {out}"}) {
    SCOPED_TRACE(pattern);
    std::string path = conformance::tool_written(pattern, page, dir, "fax.tif");
    if (path.empty()) GTEST_SKIP() << "ImageMagick missing";
    ASSERT_GE(decode(path), 0);
    EXPECT_EQ(imgkit::last_decode_damage().passages, 0);
    EXPECT_EQ(imgkit::last_decode_damage().bad_rows, 0);
  }
}

TEST(DecodeDamage, RawFaxOfKnownHeightNotesTheWhiteRowsAfterTheData) {
  testsupport::TempDir dir;
  // Five all-white Group 4 rows of width 16 (V0 over the white reference line, "1", five
  // times), then the end of the block.
  const std::vector<uint8_t> g4 = {0xF8, 0x00, 0x80, 0x08};
  testsupport::write_file(dir.file("fax"), g4);
  int fd = plat_file_open(dir.file("fax").c_str(), PLAT_OF_READ);
  ASSERT_GE(fd, 0);
  int h = IMG_decompress_fax(fd, 16, 12, 4, 1);
  plat_file_close(fd);
  ASSERT_GE(h, 0);
  IMG_delete_bitmap(h);
  const imgkit::DecodeDamage& d = imgkit::last_decode_damage();
  EXPECT_EQ(d.first_row, 5);
  EXPECT_EQ(d.last_row, 11);

  // With the height left to the data, the data's end is the image's end: nothing is filled.
  fd = plat_file_open(dir.file("fax").c_str(), PLAT_OF_READ);
  h = IMG_decompress_fax(fd, 16, 0, 4, 1);
  plat_file_close(fd);
  ASSERT_GE(h, 0);
  int32_t w = 0, height = 0, bits = 0;
  IMG_bitmap_info(h, &w, &height, &bits);
  EXPECT_EQ(height, 5);
  IMG_delete_bitmap(h);
  EXPECT_EQ(imgkit::last_decode_damage().passages, 0);
}

}  // namespace
