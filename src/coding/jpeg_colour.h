// JPEG colour output shared by JPEG/JFIF streams and the TIFF JPEG strips: component rows of
// signed samples in, one row of 8-bit grey or blue-green-red bytes out.
#pragma once

#include <cstdint>

namespace imgkit {

enum class JpegColourModel {
  kGrey,           // one component
  kYcc,            // YCbCr
  kRgb,            // samples stored as red, green, blue (Adobe transform 0, TIFF photometric RGB)
  kFourComponent,  // four components of no declared kind: the fourth minus the YCbCr colour
  kInvertedCmyk,   // Adobe CMYK, stored as 255 - ink
  kInvertedYcck,   // Adobe YCCK: YCbCr of the inverted C, M, Y, then K as stored
  kCmyk,           // ink as stored (TIFF photometric separated): 255 - ink - black, floor 0
};

// One row's geometry: rows[0] (and a fourth component) hold a sample per output pixel, the
// second and third components one per h_ratio pixels.
struct JpegRowLayout {
  JpegColourModel model = JpegColourModel::kGrey;
  int h_ratio = 1;
  int columns = 0;  // pixels converted (bytes for grey); the vector paths may compute a few more
  int row_bytes = 0;
};

// The colour terms of one chroma row, replicated to every pixel column: blue and red are added
// to Y, green subtracted. Rebuilt when the chroma row changes; set source to null when the
// planes are rewritten.
struct JpegChromaTerms {
  int16_t* blue = nullptr;
  int16_t* green = nullptr;
  int16_t* red = nullptr;
  const void* source = nullptr;
};

// Converts one row. The component rows need 32 samples of slack past g.columns / h_ratio, the
// output 48 bytes past 3 x g.columns, the terms g.columns + 32 entries each.
void jpeg_convert_row(const JpegRowLayout& g, const int8_t* const rows[4], JpegChromaTerms* terms, uint8_t* out);

// The colour tables, indexed by a chroma sample's byte read as unsigned: trunc(c * 1.402),
// trunc(c * 0.34414), trunc(c * 0.71414), trunc(c * 1.772).
struct JpegColourTables {
  int16_t cr_to_red[256];
  int16_t cb_to_green[256];
  int16_t cr_to_green[256];
  int16_t cb_to_blue[256];
};
extern const JpegColourTables kJpegColour;
// x + 128 limited to 0..255.
uint8_t jpeg_clamp(int x);

}  // namespace imgkit
