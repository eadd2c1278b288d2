// The JPEG encoder's forward transform and quantisation: a fixed-point separable transform
// whose passes each compute twice the one-dimensional DCT of T.81 with 10-bit fractions, and
// division by the quantisation table truncated toward zero.
#pragma once

#include <cstddef>
#include <cstdint>

namespace imgkit {

// Divisors of one quantisation table in the forms the two paths divide by. Each is exact for
// every 16-bit coefficient (the unit tests check every value against every divisor).
struct JpegQuantiser {
  uint8_t divisor[64];      // natural order
  uint64_t reciprocal[64];  // ceil(2^32 / divisor): floor(n * r / 2^32) = floor(n / divisor)
  float reciprocal_up[64];  // the least float >= 1 / divisor
  // reciprocal_up of row k, columns 4h .. 4h + 3 twice, at [h][8k]: the order the paired
  // transform holds two blocks' coefficients in.
  alignas(32) float reciprocal_halves[2][64];
};
void jpeg_quantiser_init(const uint8_t table[64], JpegQuantiser* q);
// |value| / divisor truncated toward zero, as the scalar path divides.
int16_t jpeg_quantise(int16_t value, const JpegQuantiser& q, int index);

// Transforms the 8 x 8 samples at `samples` (row stride `stride` samples) into coefficients in
// natural order (row = vertical frequency), unquantised. The reference the vector path
// must match bit for bit.
void jpeg_fdct_reference(const int16_t* samples, size_t stride, int16_t coefficients[64]);

// Transform and quantisation of one block, by the vector path when it is allowed and the
// processor has it, else by the reference path. AC coefficients beyond what the Annex K tables
// can code are clamped to +-kJpegMaxAc (jpeg_huffman_encode.h); DC is left to the coder. Returns the mask of non-zero coefficients in
// zigzag order, as jpeg_nonzero_mask gives it.
uint64_t jpeg_fdct_quantise(const int16_t* samples, size_t stride, const JpegQuantiser& q,
                        int16_t coefficients[64]);
// The same for two blocks with the same stride and table (the two luminance blocks of a colour
// MCU, two grey MCUs side by side, or the two colour differences at one place), faster than two
// calls. coefficients[i] and nonzero[i] belong to block i.
void jpeg_fdct_quantise_pair(const int16_t* first, const int16_t* second, size_t stride, const JpegQuantiser& q,
                             int16_t coefficients[2][64], uint64_t nonzero[2]);

}  // namespace imgkit
