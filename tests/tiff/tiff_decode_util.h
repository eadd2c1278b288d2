// Decoding a TIFF file in memory through the low-level entry, keeping what the line sink saw.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <vector>

#include "imgkit.h"
#include "support/line_recorder.h"
#include "support/test_support.h"

namespace tifftest {

// What a decode delivered through the line sink.
struct Decoded {
  int rc = 0;
  bool header_seen = false;
  IMG_BITMAPINFOHEADER header{};
  IMG_RGBQUAD palette[256]{};
  std::map<int, std::vector<uint8_t>> rows;
};

// The decode as the tests read it, from what the line sink recorded.
inline Decoded decoded_of(const testsupport::LineRecord& r, int rc) {
  Decoded d;
  d.rc = rc;
  d.header_seen = r.header_seen;
  d.header = r.header.bmi;
  std::memcpy(d.palette, r.header.palette, sizeof d.palette);
  for (size_t i = 0; i < r.order.size(); ++i) d.rows[r.order[i]] = r.lines[i];
  return d;
}

inline Decoded decode(const std::vector<uint8_t>& file, int page = 0, int fail_at_row = -1) {
  testsupport::LineRecord r;
  r.fail_at_row = fail_at_row;
  void* mem = testsupport::global_copy(file);
  long blocks = testsupport::live_blocks();
  int rc = IMGLOW_decompress_bitmap_mem(mem, page, testsupport::record_line, &r, testsupport::record_header);
  EXPECT_EQ(testsupport::live_blocks(), blocks) << "a decode left memory behind";
  testsupport::free_global(mem);
  return decoded_of(r, rc);
}

}  // namespace tifftest
