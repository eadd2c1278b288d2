// Baseline JPEG/JFIF decoder: the ".jpg" reader, also entered by the readers whose files carry a
// JPEG stream inside (TIFF with an interchange-format offset, PICT, Targa type 156, IOCA).
#pragma once

#include <cstdint>

#include "imgkit.h"

namespace imgkit {

// Reader entry. `start` is where the search for the start-of-image marker begins (it is looked
// for over 1001 positions, so a caller may hand the start of its own record). Delivers 8-bit
// grey rows (one component, "tiff" palette) or 24-bit blue-green-red rows (three or four).
int jpeg_read(uint32_t start, IMG_LINE_CALLBACK line, void* user, IMG_HEADER_CALLBACK header, int fd);

// The fixed-point inverse transform shared with the TIFF JPEG strip decoder: 64 dequantised
// coefficients in natural order in, 8 x 8 signed samples (-127..127, level shift not applied)
// out, written at `out` with a row stride of `stride` bytes.
void jpeg_idct_block(const int16_t coefficients[64], int8_t* out, int stride);

// Three-component streams whose container declares red, green and blue samples (a TIFF with
// photometric RGB) are delivered as stored instead of converted from YCbCr. Returns the previous
// setting; the TIFF reader sets it around each such stream.
bool jpeg_rgb_samples(bool on);

// Whether the transform may use the processor's vector instructions (when it has them); both
// ways give the same samples. Returns the previous setting. For tests and benchmarks.
bool jpeg_use_simd(bool on);

// The colour tables shared with the TIFF JPEG strip decoder, indexed by a chroma sample's byte
// read as unsigned: trunc(c * 1.402), trunc(c * 0.34414), trunc(c * 0.71414), trunc(c * 1.772).
struct JpegColourTables {
  int16_t cr_to_red[256];
  int16_t cb_to_green[256];
  int16_t cr_to_green[256];
  int16_t cb_to_blue[256];
};
extern const JpegColourTables kJpegColour;
// x + 128 limited to 0..255, for x in -384..383.
uint8_t jpeg_clamp(int x);

}  // namespace imgkit
