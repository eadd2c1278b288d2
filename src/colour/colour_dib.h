// What every colour operation shares: the handle's current image as a source, the new DIB it
// builds, the row expansion to blue, green, red and luminance, and the swap into the slot.
#pragma once

#include <cstdint>
#include <vector>

#include "core/dib.h"
#include "core/slots.h"

namespace imgkit {

// The grey level of the grey conversion and the 16-colour reductions.
inline int grey_level(int r, int g, int b) { return (38 * r + 75 * g + 14 * b) >> 7; }
// The luminance the 1-bit reductions threshold and diffuse.
inline int mono_level(int r, int g, int b) { return (30 * r + 59 * g + 11 * b) / 100; }

// Expands `width` pixels of a 1-, 4-, 8- or 24-bit row to four bytes each: blue, green, red
// and the grey level, through the colour table for palette images.
void expand_row_bgri(const uint8_t* row, int32_t width, int bits, const IMG_RGBQUAD* palette, uint8_t* out);

// The image of a handle, locked for the length of one operation.
class ColourSource {
 public:
  // 0, or -13 for an invalid handle, -1 when the DIB cannot be locked, -3 for a DIB whose
  // header does not describe a picture the slot can hold.
  int open(int handle);
  BitmapSlot* slot() const { return slot_; }
  const IMG_BITMAPINFOHEADER* header() const { return header_; }
  const IMG_RGBQUAD* palette() const { return palette_of(header_); }
  int bits() const { return header_->biBitCount; }
  int32_t width() const { return slot_->width; }
  int32_t height() const { return slot_->height; }
  // Stored row y (0 is the bottom row); rows past the last reuse the last.
  const uint8_t* row(int64_t y) const;
  // Row y expanded by expand_row_bgri into `out` (4 x width bytes).
  void expand(int64_t y, uint8_t* out) const { expand_row_bgri(row(y), width(), bits(), palette(), out); }

  ColourSource() = default;
  ColourSource(const ColourSource&) = delete;
  ColourSource& operator=(const ColourSource&) = delete;
  ~ColourSource();

 private:
  BitmapSlot* slot_ = nullptr;
  uint8_t* dib_ = nullptr;
  const IMG_BITMAPINFOHEADER* header_ = nullptr;
  const uint8_t* pixels_ = nullptr;
};

// The DIB an operation builds: the old header with a new bit count, a full colour table, and
// rows written bottom-up. It is freed unless installed.
class ResultDib {
 public:
  // -1 when the size overflows or the memory cannot be had.
  int create(const ColourSource& source, int bits);
  IMG_BITMAPINFOHEADER* header() { return header_; }
  IMG_RGBQUAD* palette() { return palette_of(header_); }
  uint32_t row_bytes() const { return row_size_; }
  uint8_t* row(int64_t y) { return pixels_ + static_cast<size_t>(y) * row_size_; }
  // The status report that precedes every stored row: 0, or the callback's negative value.
  static int report(int32_t total);
  // Stores `row` (row_bytes() bytes) as row y after the status report.
  int put(int64_t y, const uint8_t* row, int32_t total);
  // Frees the source's old DIB and puts this one in its place; the source's lock passes to it.
  void install(ColourSource& source);

  ResultDib() = default;
  ResultDib(const ResultDib&) = delete;
  ResultDib& operator=(const ResultDib&) = delete;
  ~ResultDib();

 private:
  PLAT_HGLOBAL memory_ = 0;
  IMG_BITMAPINFOHEADER* header_ = nullptr;
  uint8_t* pixels_ = nullptr;
  uint32_t row_size_ = 0;
};

// Guard for the width limits of the accumulator-row reductions: (8-bit row size + pad) x
// bytes per pixel below 64000.
inline bool accumulators_fit(int32_t width, uint32_t pad, uint32_t bytes_per_pixel) {
  return (row_size64(width, 8) + pad) * bytes_per_pixel < 64000;
}

}  // namespace imgkit
