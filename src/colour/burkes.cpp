/*
 * Holds the pixels and their carried errors in two rows that swap roles; after advance() the next
 * row still has used values until load_next() replaces them.
 */
#include "colour/burkes.h"

#include <algorithm>

namespace imgkit {

BurkesRows::BurkesRows(int32_t width) : width_(width) {
  for (auto& r : rows_) r.assign(3 * (static_cast<size_t>(width) + 2 * kSpare), 0);
}

void BurkesRows::load_next(const uint8_t* p, int step) {
  // Clears the spare pixels too, which the loop below never writes and which still hold edge
  // shares.
  std::fill(rows_[1].begin(), rows_[1].end(), 0);
  int32_t* a = next();
  for (int32_t x = 0; x < width_; ++x, p += step, a += 3) {
    a[0] = p[0];
    a[1] = p[1];
    a[2] = p[2];
  }
}

void BurkesRows::advance() { std::swap(rows_[0], rows_[1]); }

void burkes_332_row(BurkesRows& rows, const IMG_RGBQUAD* palette, uint8_t* indices) {
  int32_t* cur = rows.current();
  int32_t* next = rows.next();
  for (int32_t x = 0; x < rows.width(); ++x, cur += 3, next += 3) {
    int32_t b = std::clamp(cur[0], 0, 255);
    int32_t g = std::clamp(cur[1], 0, 255);
    int32_t r = std::clamp(cur[2], 0, 255);
    // Red 200, green 100, blue 130 give 192 | 12 | 2 = 206.
    int index = (r & 0xE0) | ((g & 0xE0) >> 3) | (b >> 6);
    indices[x] = static_cast<uint8_t>(index);
    burkes_spread_pixel(cur, next, b, g, r, palette[index]);
  }
}

}  // namespace imgkit
