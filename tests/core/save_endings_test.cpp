// IMG_save_bitmap with save code -1 takes the format from the name's ending, the long ones
// people use included.
#include <gtest/gtest.h>

#include <string>

#include "imgkit.h"
#include "support/test_support.h"

namespace {

TEST(SaveEndings, LongEndingsNameTheirFormats) {
  testsupport::TempDir dir;
  // A grey 8-bit picture from a PGM, which every writer below takes.
  const std::string pgm = "P5\n4 3\n255\n";
  std::vector<uint8_t> bytes(pgm.begin(), pgm.end());
  for (int i = 0; i < 12; ++i) bytes.push_back(static_cast<uint8_t>(i * 20));
  testsupport::write_file(dir.file("in.pgm"), bytes);
  int h = IMG_decompress_bitmap(dir.file("in.pgm").c_str());
  ASSERT_GE(h, 0);
  struct Case {
    const char* name;
    int type;  // what the saved file is detected as
  } cases[] = {
      {"x.jpeg", IMG_TYPE_JPEG}, {"x.JPE", IMG_TYPE_JPEG}, {"x.jfif", IMG_TYPE_JPEG}, {"x.jpg", IMG_TYPE_JPEG},
      {"x.tiff", IMG_TYPE_TIFF}, {"x.TIF", IMG_TYPE_TIFF}, {"x.dib", IMG_TYPE_BMP},  {"x.bmp", IMG_TYPE_BMP},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.file(c.name);
    ASSERT_GE(IMG_save_bitmap(h, path.c_str(), -1), 0);
    EXPECT_EQ(IMGLOW_get_filetype(path.c_str()), c.type);
  }
  // An ending that names no format is refused, and writes nothing.
  EXPECT_EQ(IMG_save_bitmap(h, dir.file("x.peg").c_str(), -1), IMG_ERR_FORMAT);
  EXPECT_TRUE(testsupport::read_file(dir.file("x.peg")).empty());
  IMG_delete_bitmap(h);
}

}  // namespace
