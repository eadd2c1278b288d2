// Small packed DIBs built pixel by pixel, as raw bytes for the graphics layer or adopted as
// bitmap handles, and a device-pixel reader for comparisons.
#pragma once

#include <cstdint>
#include <vector>

#include "imgkit.h"
#include "imgkit_platform.h"

namespace testsupport {

class TestDib {
 public:
  TestDib(int width, int height, int bits);
  // Index (1, 4, 8 bits) or 0xRRGGBB (24 bits) at x, y counted from the top.
  void set(int x, int y, uint32_t value);
  uint32_t get(int x, int y) const;
  void set_palette(int index, uint8_t r, uint8_t g, uint8_t b);
  // The colour a pixel stands for, as 0xRRGGBB.
  uint32_t colour(int x, int y) const;

  int width() const { return width_; }
  int height() const { return height_; }
  int bits() const { return bits_; }
  // Header, table and rows, bottom-up.
  const std::vector<uint8_t>& bytes() const { return bytes_; }
  const PLAT_BITMAPINFOHEADER* info() const { return reinterpret_cast<const PLAT_BITMAPINFOHEADER*>(bytes_.data()); }
  const uint8_t* pixels() const { return bytes_.data() + 40 + table_bytes_; }
  // A new bitmap handle holding a copy (gamma set to 100 so that levels pass unchanged).
  int make_handle() const;

 private:
  uint8_t* row(int y) { return bytes_.data() + 40 + table_bytes_ + stride_ * static_cast<size_t>(height_ - 1 - y); }
  const uint8_t* row(int y) const {
    return bytes_.data() + 40 + table_bytes_ + stride_ * static_cast<size_t>(height_ - 1 - y);
  }
  int width_, height_, bits_;
  size_t stride_, table_bytes_;
  std::vector<uint8_t> bytes_;
};

// The colour of a device pixel as 0xRRGGBB.
uint32_t device_rgb(PLAT_HDC dc, int x, int y);
inline uint32_t rgb(int r, int g, int b) { return static_cast<uint32_t>(r << 16 | g << 8 | b); }

}  // namespace testsupport
