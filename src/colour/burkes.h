// Burkes error diffusion over two rows of blue, green and red accumulators, with the 3-3-2
// mapping that the 8-bit reduction of a handle and the 256-colour display path share.
#pragma once

#include <cstdint>
#include <vector>

#include "imgkit.h"

namespace imgkit {

// Two accumulator rows, three values per pixel (blue, green, red) with two spare pixels on
// either side, so that the shares of the edge pixels fall inside the rows.
class BurkesRows {
 public:
  static constexpr int32_t kSpare = 2;
  explicit BurkesRows(int32_t width);
  // Loads `width` pixels of `step` bytes each (blue, green, red first) into the next row.
  void load_next(const uint8_t* pixels, int step);
  // The next row becomes the current one; the caller loads a new next row.
  void advance();
  int32_t* current() { return rows_[0].data() + 3 * kSpare; }
  int32_t* next() { return rows_[1].data() + 3 * kSpare; }
  int32_t width() const { return width_; }

 private:
  int32_t width_;
  std::vector<int32_t> rows_[2];
};

// Spreads one channel's error from pixel x of `cur` (values 3 apart) with arithmetic shifts:
// 1/4 and 1/8 ahead on this row, 1/16, 1/8, 1/4, 1/8, 1/16 at offsets -2 ... +2 below.
inline void burkes_spread(int32_t* cur, int32_t* next, int32_t e) {
  cur[3] += e >> 2;
  cur[6] += e >> 3;
  next[-6] += e >> 4;
  next[-3] += e >> 3;
  next[0] += e >> 2;
  next[3] += e >> 3;
  next[6] += e >> 4;
}

// Spreads the errors of pixel `cur` whose values (b, g, r) took palette entry `e`.
inline void burkes_spread_pixel(int32_t* cur, int32_t* next, int32_t b, int32_t g, int32_t r, const IMG_RGBQUAD& e) {
  burkes_spread(cur, next, b - e.rgbBlue);
  burkes_spread(cur + 1, next + 1, g - e.rgbGreen);
  burkes_spread(cur + 2, next + 2, r - e.rgbRed);
}

// Maps the current row to indices of the 3-3-2 palette, left to right: each pixel's channels
// are clamped to 0 ... 255, take the palette entry of their top bits, and pass on the error
// against that entry of `palette` (the "332" default palette).
void burkes_332_row(BurkesRows& rows, const IMG_RGBQUAD* palette, uint8_t* indices);

}  // namespace imgkit
