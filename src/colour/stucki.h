// Stucki error diffusion of grey levels to black and white, one row at a time: the 1-bit
// reduction of a handle and the monochrome display path both run this routine.
#pragma once

#include <cstdint>

namespace imgkit {

// Accumulator rows hold width + 4 values, two spare on either side; the pointers given here
// point at pixel 0 of the current row and of the two rows after it.
constexpr int32_t kStuckiSpare = 2;

// Thresholds row `cur` into the 1-bit row `bits` (cleared by the caller; a set bit is white,
// most significant bit first) and spreads each pixel's error over the rest of `cur` and over
// `next` and `after`. Scans left to right when `forward`, else right to left with the weights
// mirrored. `cur` is spent: it is left holding working values, spares included, and is
// loaded afresh before it is used again.
void stucki_diffuse_row(int32_t* cur, int32_t* next, int32_t* after, int32_t width, bool forward, uint8_t* bits);

}  // namespace imgkit
