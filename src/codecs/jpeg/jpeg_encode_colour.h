// The JPEG encoder's colour conversion: blue, green, red bytes to level-shifted luminance and
// the two colour differences with the encoder's own integer weights (luminance weights sum to
// 1031 / 1024, so white gives 128; every shift is a floor division).
#pragma once

#include <cstdint>

namespace imgkit {

inline int16_t jpeg_luminance(int b, int g, int r) {
  return static_cast<int16_t>(((603 * g + 120 * b + 308 * r) >> 10) - 128);
}
inline int16_t jpeg_blue_difference(int b, int g, int r) {
  return static_cast<int16_t>((512 * b - 339 * g - 178 * r) >> 10);
}
inline int16_t jpeg_red_difference(int b, int g, int r) {
  return static_cast<int16_t>((512 * r - 429 * g - 83 * b) >> 10);
}

// Converts pixels 0 .. width - 1 of a row: y[x] for every pixel, cb[x / 2] and cr[x / 2] for the
// even ones (the left pixel of each pair). May read up to 16 bytes past the row's 3 * width.
// Vector and scalar paths give the same samples; use_vector_paths chooses.
void jpeg_convert_bgr_row(const uint8_t* bgr, int32_t width, int16_t* y, int16_t* cb, int16_t* cr);

}  // namespace imgkit
