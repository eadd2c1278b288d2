/*
 * Checks the error texts and the size query of the public interface. The save tests build a small
 * DIB, turn it into a handle, ask for the size of a save and compare it with what a save to memory
 * returns and touches. Each handle must be deleted by the test that made it. Errors of a save must
 * come out of the size query unchanged.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "imgkit.h"
#include "support/dib_fixture.h"

namespace {

TEST(ErrorString, EveryCodeHasItsOwnText) {
  const int codes[] = {IMG_ERR_MEMORY, IMG_ERR_OPEN,   IMG_ERR_HEADER,      IMG_ERR_CREATE,
                       IMG_ERR_FORMAT, IMG_ERR_DEVICE, IMG_ERR_WRITE,       IMG_ERR_PAGE,
                       IMG_ERR_READ,   IMG_ERR_HANDLE, IMG_ERR_DDB_BITS,    IMG_ERR_SCAN_SOURCE,
                       IMG_ERR_SCAN_MANAGER, IMG_ERR_NO_IMAGE, IMG_ERR_DEPTH};
  // A set keeps one copy of each text, so inserting a text that another code already gave reports
  // false in second.
  std::set<std::string> seen;
  for (int code : codes) {
    const char* text = IMG_error_string(code);
    ASSERT_NE(text, nullptr);
    EXPECT_TRUE(seen.insert(text).second) << code << " shares its text: " << text;
    EXPECT_NE(std::string(text), "unknown error") << code;
  }
  EXPECT_STREQ(IMG_error_string(0), "success");
  EXPECT_STREQ(IMG_error_string(7), "success") << "handles and counts are results, not errors";
  EXPECT_STREQ(IMG_error_string(-4), "unknown error");
  EXPECT_STREQ(IMG_error_string(-100000), "unknown error");
}

// The size query must give exactly what the memory save then writes, for plain and
// compressed writers and with a crop and tone settings that change the bytes.
TEST(SaveSize, MatchesTheBytesASaveToMemoryWrites) {
  testsupport::TestDib dib(37, 23, 8);
  for (int i = 0; i < 256; ++i) dib.set_palette(i, static_cast<uint8_t>(i), static_cast<uint8_t>(i), static_cast<uint8_t>(i));
  for (int y = 0; y < 23; ++y) {
    // Runs of five equal pixels give the run-length writers something to shorten, while y * y
    // makes the lines differ. The mask keeps the index in the palette: at x 36, y 22 the sum 491
    // becomes 235.
    for (int x = 0; x < 37; ++x) dib.set(x, y, static_cast<uint32_t>((x / 5 + y * y) & 0xFF));
  }
  struct Case {
    int code;
    bool crop;
    int brightness;
  };
  const Case cases[] = {{IMG_TYPE_BMP, false, 0}, {IMG_TYPE_BMP_RLE, false, 0}, {IMG_TYPE_BMP_RLE, true, 30},
                        {IMG_TYPE_GIF, false, 0}, {IMG_TYPE_GIF, true, -20}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    // A new handle for each case keeps the crop and tone settings of one from reaching the next.
    int h = dib.make_handle();
    ASSERT_GE(h, 0);
    if (c.crop) {
      ASSERT_EQ(IMG_set_croprect(h, 3, 2, 30, 17), 0);
    }
    if (c.brightness) {
      ASSERT_EQ(IMG_set_lut(h, 0, c.brightness), 0);
    }
    int size = IMG_save_bitmap_size(h, c.code);
    ASSERT_GT(size, 0);
    // The buffer is 64 bytes longer than the size and its full length is passed on, so a save that
    // wrote too much would have room to do so and would overwrite the 0xEE at index size.
    std::vector<uint8_t> target(static_cast<size_t>(size) + 64, 0xEE);
    EXPECT_EQ(IMG_save_bitmap_mem_len(h, target.data(), static_cast<uint32_t>(target.size()), c.code), size);
    EXPECT_EQ(target[static_cast<size_t>(size)], 0xEE) << "nothing written past the size";
    IMG_delete_bitmap(h);
  }
}

TEST(SaveSize, GivesTheSaveError) {
  testsupport::TestDib dib(4, 4, 24);
  int h = dib.make_handle();
  ASSERT_GE(h, 0);
  EXPECT_EQ(IMG_save_bitmap_size(h, IMG_TYPE_BMP_RLE), IMG_ERR_DEPTH);
  EXPECT_EQ(IMG_save_bitmap_size(h, 99), IMG_ERR_FORMAT);
  IMG_delete_bitmap(h);
  // The handle was deleted just above, so its old number must now be refused.
  EXPECT_EQ(IMG_save_bitmap_size(h, IMG_TYPE_BMP), IMG_ERR_HANDLE);
}

}  // namespace
