// The ordered dithers' rules, in one place for the decode reduction, the low-colour display and
// the fixed-palette reduction. A threshold m (a multiple of 4 from the 8 x 8 matrix) stands for
// the fraction (m + 2) / 256 of one palette step, the middle of its sixty-fourth, and a level takes the step above it when its own
// fraction of the step passes the threshold; so over the matrix a uniform field comes out at
// its own mean level (within a fraction of a step), and black and white stay exact. Levels
// that lowered the value by the whole threshold and then truncated came out about half a step
// dark (a level of 128 at about 110).
#pragma once

#include <algorithm>
#include <cstdint>

namespace imgkit {

// One channel onto `steps` + 1 equal levels 0 ... 255 (k * 255 / steps).
inline int ordered_level_index(int value, int steps, int m) {
  return (value * steps + ((m + 2) * 255 >> 8)) / 255;
}

// The 3-3-2 palette: red and green in eight levels, blue in four.
inline uint8_t ordered_332(int r, int g, int b, int m) {
  return static_cast<uint8_t>(ordered_level_index(r, 7, m) << 5 | ordered_level_index(g, 7, m) << 2 |
                              ordered_level_index(b, 3, m));
}

// The 16-colour palettes: bits 1 red, 2 green, 4 blue at level `low`, and bit 8 lifting every
// set channel to 255. The lift is decided by the brightest channel between `low` and 255,
// each channel between 0 and its level (low, or 255 when lifted), on the same threshold: a
// grey or a primary of any level keeps its mean.
inline int ordered_sixteen(int r, int g, int b, int m, int low) {
  const int brightest = std::max(r, std::max(g, b));
  const int t = m + 2;
  const bool lifted = (brightest - low) * 256 > t * (255 - low);
  auto bit = [&](int c) {
    if (lifted) return c * 256 > t * 255;
    return c >= low || c * 256 > t * low;
  };
  return (lifted ? 8 : 0) | (bit(b) ? 4 : 0) | (bit(g) ? 2 : 0) | (bit(r) ? 1 : 0);
}

}  // namespace imgkit
