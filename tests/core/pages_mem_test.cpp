// The page count of a file held in memory agrees with the count of the same bytes in a file.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "imgkit.h"
#include "support/test_support.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A little-endian TIFF header and a chain of `count` one-entry directories.
Bytes tiff_chain(int count) {
  Bytes b = {'I', 'I', 42, 0, 8, 0, 0, 0};
  for (int i = 0; i < count; ++i) {
    uint32_t next = i + 1 < count ? 8 + 18 * static_cast<uint32_t>(i + 1) : 0;
    Bytes d = {1, 0, 0x00, 0x01, 3, 0, 1, 0, 0, 0, 8, 0, 0, 0};
    d.insert(d.end(), {uint8_t(next), uint8_t(next >> 8), 0, 0});
    b.insert(b.end(), d.begin(), d.end());
  }
  return b;
}

TEST(PagesInMemory, CountLikeTheFileQuery) {
  testsupport::TempDir dir;
  Bytes cut = tiff_chain(3);
  cut.resize(30);  // the second directory's count, then the end: the memory stream stops where the file does
  const Bytes cases[] = {tiff_chain(1), tiff_chain(3), cut, Bytes{'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0, 0, 0}};
  for (const Bytes& b : cases) {
    std::string path = dir.file("p");
    testsupport::write_file(path, b);
    EXPECT_EQ(IMGLOW_get_pages_mem_len(b.data(), static_cast<uint32_t>(b.size())), IMGLOW_get_pages(path.c_str()));
  }
}

TEST(PagesInMemory, DataOfNoKnownFormatHaveNoPages) {
  const Bytes junk(32, 0x5A);
  EXPECT_EQ(IMGLOW_get_pages_mem_len(junk.data(), static_cast<uint32_t>(junk.size())), IMG_ERR_FORMAT);
  EXPECT_EQ(IMGLOW_get_pages_mem_len(junk.data(), 0), IMG_ERR_FORMAT);
  EXPECT_EQ(IMGLOW_get_pages_mem_len(nullptr, 10), IMG_ERR_OPEN);
}

}  // namespace
