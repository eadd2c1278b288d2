// The TIFF tag record of the directory being read, and the row converter every TIFF strip
// decoder (uncompressed, PackBits, CCITT, LZW) delivers its rows through.
#pragma once

#include <cstdint>

namespace imgkit {

// Compression codes of the Compression tag, plus the reader's own 45 for Group 3 with
// two-dimensional coding (T4Options bit 0), so that one number selects the strip decoder.
constexpr uint32_t kTiffNone = 1;
constexpr uint32_t kTiffHuffman = 2;
constexpr uint32_t kTiffG3 = 3;
constexpr uint32_t kTiffG4 = 4;
constexpr uint32_t kTiffLzw = 5;
constexpr uint32_t kTiffOldJpeg = 6;
constexpr uint32_t kTiffJpeg = 7;
constexpr uint32_t kTiffG3TwoD = 45;
constexpr uint32_t kTiffPackBits = 32773;

inline bool tiff_is_fax(uint32_t compression) {
  return compression == kTiffHuffman || compression == kTiffG3 || compression == kTiffG4 ||
         compression == kTiffG3TwoD;
}

// Tag values of one directory. Every directory starts from the defaults below; the fields
// marked "kept" keep the value of an earlier directory of the same file when a directory
// lacks the tag (they are reset for every file).
struct tiff_fields {
  uint32_t length = 0;                  // ImageLength, or TileLength
  uint32_t width = 0;                   // ImageWidth, or TileWidth
  uint32_t rows_per_strip = 0xFFFFFFFEu;  // larger than any image: one strip
  uint32_t first_strip_offset = 0;      // first value of StripOffsets or TileOffsets
  uint32_t strip_byte_count = 0;        // first value of StripByteCounts
  uint32_t samples_per_pixel = 1;
  uint32_t bits_per_sample = 1;         // first value, low 16 bits
  uint32_t compression = kTiffNone;
  uint32_t photometric = 0;
  uint32_t colour_map_offset = 0;
  uint32_t x_resolution = 0;            // dots per inch, kept
  uint32_t y_resolution = 0;            // dots per inch, kept
  uint32_t fill_order = 1;
  uint32_t planar_configuration = 1;
  uint32_t predictor = 1;
  uint32_t gray_response_curve_offset = 0;
  uint32_t gray_response_unit = 0;
  uint32_t jpeg_interchange_offset = 0;
  uint32_t jpeg_q_tables_offset = 0;    // kept
  uint32_t jpeg_dc_tables_offset = 0;   // kept
  uint32_t jpeg_ac_tables_offset = 0;   // kept
  uint32_t ycbcr_subsampling = 0;       // both SHORTs: first in the low half, second in the high; kept
  uint32_t jpeg_tables_offset = 0;      // JPEGTables of compression 7
  uint32_t jpeg_tables_count = 0;
  uint32_t dib_row_size = 0;            // of the output width and bit count
  uint32_t tile_selector = 0;           // 0 stripped; the page (tile) number of a tiled image
};

// Converts one decoded row (raw samples in file order) and passes it on: to the line sink,
// or, for separate planes, to the plane file. Fax rows pass unchanged with their length; for
// every other compression the length is ignored (the decoder's row size is known). Returns
// the line callback's answer, 0 for the plane file, or a negative code.
int tiff_emit_row(const uint8_t* row, uint32_t index, int length);

// The row sink type the strip decoders take.
using TiffRowSink = int (*)(const uint8_t* row, uint32_t index, int length);

// CIELab (L* unsigned, a* and b* signed) to blue, green, red.
void lab_to_bgr(const uint8_t lab[3], uint8_t bgr[3]);

}  // namespace imgkit
