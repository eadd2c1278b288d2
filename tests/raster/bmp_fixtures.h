// Bitmap files as other programs write them, built field by field, and the fixture of the BMP
// reader and writer tests: every test leaves no handle, tracked block or global block behind.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "core/settings.h"
#include "core/slots.h"
#include "core/stream.h"
#include "imgkit.h"
#include "support/test_support.h"

using Bytes = std::vector<uint8_t>;

struct BmpFields {
  bool file_header = true;
  uint32_t header_size = 40;  // 12: OS/2 1.x
  int32_t width = 4, height = 2;
  uint16_t bits = 8;
  uint32_t compression = 0;
  int32_t x_ppm = 0, y_ppm = 0;
  uint32_t colours_used = 0;
  std::vector<uint32_t> masks;  // at offset 40 of the header (after a 40-byte one)
  Bytes palette;                // as stored
  Bytes body;
};
Bytes bmp_bytes(const BmpFields& s);

// Grey ramp palette entries (4 bytes, or 3 after an OS/2 header).
Bytes grey_palette(int entries, int entry_bytes = 4);

class Bmp : public ::testing::Test {
 protected:
  void SetUp() override {
    imgkit::settings_reset();
    blocks_ = testsupport::live_blocks();
  }
  void TearDown() override {
    EXPECT_EQ(imgkit::slot_table_count(), 0) << "handles left behind";
    EXPECT_EQ(imgkit::tracked_count(), 0);
    EXPECT_EQ(testsupport::live_blocks(), blocks_) << "blocks leaked";
  }
  static int decode(const Bytes& file, testsupport::Picture* out = nullptr) {
    int h = IMG_decompress_bitmap_mem_len(file.data(), static_cast<uint32_t>(file.size()), 0);
    if (h >= 0 && out) testsupport::picture_of_handle(h, out);
    if (h >= 0) IMG_delete_bitmap(h);
    return h;
  }
  long blocks_ = 0;
};

