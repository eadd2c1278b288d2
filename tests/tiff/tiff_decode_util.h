// Decoding a TIFF file in memory through the low-level entry, keeping what the line sink saw.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <vector>

#include "imgkit.h"
#include "support/test_support.h"

namespace tifftest {

// What a decode delivered through the line sink.
struct Decoded {
  int rc = 0;
  bool header_seen = false;
  IMG_BITMAPINFOHEADER header{};
  IMG_RGBQUAD palette[256]{};
  std::map<int, std::vector<uint8_t>> rows;
  int fail_at_row = -1;  // the line callback answers -5 there
};

inline int on_header(IMG_BITMAPINFOHEADER* h, void* user) {
  auto* d = static_cast<Decoded*>(user);
  d->header_seen = true;
  d->header = *h;
  std::memcpy(d->palette, reinterpret_cast<uint8_t*>(h) + 40, h->biBitCount <= 8 ? 4u << h->biBitCount : 0);
  return 0;
}

inline int on_line(uint8_t* line, void* user, int n, int bytes) {
  auto* d = static_cast<Decoded*>(user);
  if (n == d->fail_at_row) return -5;
  d->rows[n] = std::vector<uint8_t>(line, line + bytes);
  return 0;
}

inline Decoded decode(const std::vector<uint8_t>& file, int page = 0, int fail_at_row = -1) {
  Decoded d;
  d.fail_at_row = fail_at_row;
  void* mem = testsupport::global_copy(file);
  long blocks = testsupport::live_blocks();
  d.rc = IMGLOW_decompress_bitmap_mem(mem, page, on_line, &d, on_header);
  EXPECT_EQ(testsupport::live_blocks(), blocks) << "a decode left memory behind";
  testsupport::free_global(mem);
  return d;
}

}  // namespace tifftest
