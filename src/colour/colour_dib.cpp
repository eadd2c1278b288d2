/*
 * Brings packed DIB pixels of each depth to one four-byte layout, so callers loop the same way
 * whatever the source.
 */
#include "colour/colour_dib.h"

#include <algorithm>
#include <cstring>

#include "core/errors.h"
#include "core/settings.h"

namespace imgkit {

void expand_row_bgri(const uint8_t* row, int32_t width, int bits, const IMG_RGBQUAD* palette, uint8_t* out) {
  auto put = [&out](int b, int g, int r) {
    out[0] = static_cast<uint8_t>(b);
    out[1] = static_cast<uint8_t>(g);
    out[2] = static_cast<uint8_t>(r);
    // The weights add up to 127, so white gives 32385 >> 7 = 253, not 255.
    out[3] = static_cast<uint8_t>(grey_level(r, g, b));
    out += 4;
  };
  auto put_index = [&](int i) { put(palette[i].rgbBlue, palette[i].rgbGreen, palette[i].rgbRed); };
  switch (bits) {
    case 24:
      for (int32_t x = 0; x < width; ++x, row += 3) put(row[0], row[1], row[2]);
      break;
    case 8:
      for (int32_t x = 0; x < width; ++x) put_index(row[x]);
      break;
    case 4:
      // The high nibble is the left pixel: 0x3A gives entries 3, then 10.
      for (int32_t x = 0; x < width; ++x) put_index((x & 1) ? row[x >> 1] & 0x0F : row[x >> 1] >> 4);
      break;
    default:
      // Any other depth is read as 1-bit, top bit leftmost: x = 10 takes bit 5 of row[1].
      for (int32_t x = 0; x < width; ++x) put_index((row[x >> 3] >> (7 - (x & 7))) & 1);
      break;
  }
}

}  // namespace imgkit
