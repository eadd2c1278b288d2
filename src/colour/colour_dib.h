// What every colour operation shares beside the DIB editing of core/dib_edit.h: the row
// expansion to blue, green, red and luminance, and the grey levels.
#pragma once

#include <cstdint>
#include <vector>

#include "core/dib.h"
#include "core/dib_edit.h"

namespace imgkit {

// The grey level of the grey conversion and the 16-colour reductions.
inline int grey_level(int r, int g, int b) { return (38 * r + 75 * g + 14 * b) >> 7; }
// The luminance the 1-bit reductions threshold and diffuse.
inline int mono_level(int r, int g, int b) { return (30 * r + 59 * g + 11 * b) / 100; }

// Expands `width` pixels of a 1-, 4-, 8- or 24-bit row to four bytes each: blue, green, red
// and the grey level, through the colour table for palette images.
void expand_row_bgri(const uint8_t* row, int32_t width, int bits, const IMG_RGBQUAD* palette, uint8_t* out);

// Row y of a handle's image expanded by expand_row_bgri into `out` (4 x width bytes).
inline void expand_row_bgri(const SlotDib& source, int64_t y, uint8_t* out) {
  expand_row_bgri(source.row(y), source.width(), source.bits(), source.palette(), out);
}

// Guard for the width limits of the accumulator-row reductions: (8-bit row size + pad) x
// bytes per pixel below 64000.
inline bool accumulators_fit(int32_t width, uint32_t pad, uint32_t bytes_per_pixel) {
  return (row_size64(width, 8) + pad) * bytes_per_pixel < 64000;
}

}  // namespace imgkit
