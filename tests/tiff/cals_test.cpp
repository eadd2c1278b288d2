// CALS raster against ImageMagick, which writes and reads it: its files decode to the source
// picture, ours read back exactly in ImageMagick; and the size record, read leniently.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/errors.h"
#include "fax_container_util.h"
#include "support/test_support.h"

using namespace faxtest;

namespace {

using Bytes = std::vector<uint8_t>;

TEST(Cals, ImageMagickFilesDecodeToTheSourcePicture) {
  if (!testsupport::have_program("convert-im6.q16")) GTEST_SKIP() << "convert-im6.q16 is missing";
  testsupport::TempDir dir;
  for (const Bilevel& p : {make_picture(Content::kText, 1728, 160), make_picture(Content::kNoise, 333, 40)}) {
    write_pbm(dir.file("in.pbm"), p);
    ASSERT_EQ(testsupport::run("convert-im6.q16 " + dir.file("in.pbm") + " " + dir.file("in.cal") + " 2>/dev/null"), 0);
    Bytes file = testsupport::read_file(dir.file("in.cal"));
    EXPECT_EQ(IMGLOW_get_filetype_mem_len(file.data(), static_cast<uint32_t>(file.size())), IMG_TYPE_CALS);
    Delivered d = read_file_bytes(file);
    ASSERT_GE(d.result, 0);
    EXPECT_EQ(delivered_mismatch(d, p), -1) << p.width;
  }
}

TEST(Cals, OurFilesReadBackInImageMagick) {
  if (!testsupport::have_program("convert-im6.q16")) GTEST_SKIP() << "convert-im6.q16 is missing";
  testsupport::TempDir dir;
  Bilevel p = make_picture(Content::kText, 1728, 2200);
  Bytes file = save_picture(p, IMG_TYPE_CALS);
  ASSERT_GT(file.size(), 2048u);
  // The size record: keyword and "%06d,%06d" at record offset 9, a space after it.
  EXPECT_EQ(std::string(file.begin() + 1024, file.begin() + 1024 + 23), "rpelcnt: 001728,002200 ");
  EXPECT_EQ(std::string(file.begin() + 9 * 128, file.begin() + 9 * 128 + 13), "rdensty: 200 ");
  testsupport::write_file(dir.file("ours.cal"), file);
  ASSERT_EQ(testsupport::run("convert-im6.q16 " + dir.file("ours.cal") + " " + dir.file("back.pbm") + " 2>/dev/null"), 0);
  testsupport::Picture back;
  ASSERT_TRUE(testsupport::read_pnm(dir.file("back.pbm"), &back));
  ASSERT_EQ(back.width, 1728);
  ASSERT_EQ(back.height, 2200);
  int differing = 0;
  for (uint32_t y = 0; y < p.height; ++y) {
    for (uint32_t x = 0; x < p.width; ++x) differing += (back.pixels[size_t{y} * p.width + x] == 0) != p.rows[y][x];
  }
  EXPECT_EQ(differing, 0);
  Delivered d = read_file_bytes(file);
  EXPECT_EQ(delivered_mismatch(d, p), -1);
}

// The size value of other writers' records: spaces and long numbers read, anything else refused.
TEST(Cals, SizeRecordIsReadAsDigits) {
  Bilevel p = make_picture(Content::kText, 64, 10);
  const Bytes ours = save_picture(p, IMG_TYPE_CALS);
  ASSERT_GT(ours.size(), 2048u);
  struct Case {
    const char* value;  // 30 bytes from record offset 9, space-padded
    int result;
  };
  const Case cases[] = {
      {"000064,000010", 0},
      {"64,10", 0},
      {"  64 , 10", 0},
      {"0000000064,0000000010", 0},
      {"64 10", imgkit::kErrBadHeader},                           // no comma
      {"6a4,10", imgkit::kErrBadHeader},                          // not a number
      {",10", imgkit::kErrBadHeader},                             // no width
      {"64,", imgkit::kErrBadHeader},                             // no height
      {"99999999999999999999,10", imgkit::kErrBadHeader},         // capped, then too wide
      {"64,000000000000000000000000010", imgkit::kErrBadHeader},  // digits to the end of the 30
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    Bytes file = ours;
    std::memset(&file[1024 + 9], ' ', 119);
    std::memcpy(&file[1024 + 9], c.value, std::strlen(c.value));
    Delivered d = read_file_bytes(file);
    EXPECT_EQ(d.result < 0 ? d.result : 0, c.result);
    if (c.result == 0) {
      EXPECT_EQ(delivered_mismatch(d, p), -1);
    }
    EXPECT_EQ(d.header_called, c.result == 0);
  }
}

}  // namespace
