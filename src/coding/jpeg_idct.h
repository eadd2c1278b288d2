// The JPEG inverse transform shared by JPEG/JFIF streams and the TIFF JPEG strips.
#pragma once

#include <cstdint>

namespace imgkit {

// Transposed dequantised coefficients (see jpeg_transposed) with their row mask from
// jpeg_decode_block in, 8 x 8 signed samples (-127..127, level shift not applied) out at `out`
// with a row stride of `stride` bytes. A bias of 0x80 writes them level-shifted instead, as
// bytes 1..255 (grey output straight from the planes).
void jpeg_idct_rows(const int16_t coef[64], int rows, int8_t* out, int stride, uint8_t bias);

// The same from 64 coefficients in natural order.
void jpeg_idct_block(const int16_t coefficients[64], int8_t* out, int stride);

}  // namespace imgkit
