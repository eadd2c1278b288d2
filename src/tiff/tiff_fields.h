// The tag values of one TIFF image file directory, as the reader collects them and as the strip
// decoders (fax, LZW, JPEG) and the facsimile containers receive them.
#pragma once

#include <cstdint>

#include "coding/ccitt_decode.h"

namespace imgkit {

// Compression values. 45 is not a TIFF value: the reader records Group 3 with two-dimensional
// coding (T4Options bit 0) under it so that the decoders need only this one field.
constexpr uint32_t kCompressionNone = 1;
constexpr uint32_t kCompressionHuffman = 2;  // modified Huffman, rows byte-aligned
constexpr uint32_t kCompressionG3 = 3;       // Group 3 one-dimensional
constexpr uint32_t kCompressionG4 = 4;
constexpr uint32_t kCompressionLzw = 5;
constexpr uint32_t kCompressionJpeg = 6;        // tables in tags, or a whole interchange stream
constexpr uint32_t kCompressionJpegTables = 7;  // a JPEG stream per strip, shared JPEGTables
constexpr uint32_t kCompressionG3_2d = 45;
constexpr uint32_t kCompressionPackBits = 32773;
constexpr uint32_t kCompressionDeflate = 8;
constexpr uint32_t kCompressionDeflateOld = 32946;  // the number before Deflate was registered

inline bool tiff_is_fax(uint32_t compression) {
  return compression == kCompressionHuffman || compression == kCompressionG3 ||
         compression == kCompressionG4 || compression == kCompressionG3_2d;
}

// Tag numbers, for the reader and the writer alike.
enum TiffTag : uint16_t {
  kTagNewSubfileType = 254, kTagImageWidth = 256, kTagImageLength = 257, kTagBitsPerSample = 258,
  kTagCompression = 259, kTagPhotometric = 262, kTagFillOrder = 266, kTagStripOffsets = 273,
  kTagOrientation = 274, kTagSamplesPerPixel = 277, kTagRowsPerStrip = 278,
  kTagStripByteCounts = 279, kTagXResolution = 282, kTagYResolution = 283,
  kTagPlanarConfiguration = 284, kTagGrayResponseUnit = 290, kTagGrayResponseCurve = 291,
  kTagT4Options = 292, kTagResolutionUnit = 296, kTagDateTime = 306, kTagArtist = 315,
  kTagPredictor = 317, kTagColorMap = 320, kTagTileWidth = 322, kTagTileLength = 323,
  kTagTileOffsets = 324, kTagTileByteCounts = 325, kTagExtraSamples = 338, kTagSampleFormat = 339,
  kTagJpegTables = 347, kTagJpegInterchangeFormat = 513, kTagJpegQTables = 519,
  kTagJpegDcTables = 520, kTagJpegAcTables = 521, kTagYCbCrSubSampling = 530,
  kTagReferenceBlackWhite = 532,
};

constexpr uint32_t kPhotometricWhiteIsZero = 0;
constexpr uint32_t kPhotometricBlackIsZero = 1;
constexpr uint32_t kPhotometricPalette = 3;
constexpr uint32_t kPhotometricSeparated = 5;  // CMYK
constexpr uint32_t kPhotometricYCbCr = 6;
constexpr uint32_t kFillOrderLsbFirst = 2;
constexpr uint32_t kExtraAssociatedAlpha = 1;
constexpr uint32_t kExtraUnassociatedAlpha = 2;

// Field order and defaults are those of a freshly parsed directory. The fields marked "not reset"
// keep an earlier directory's value of the same file; every file starts from the defaults.
struct tiff_fields {
  uint32_t length = 0;                      // ImageLength
  uint32_t width = 0;                       // ImageWidth
  uint32_t rows_per_strip = 0xFFFFFFFEu;    // larger than any image: one strip
  uint32_t first_strip_offset = 0;          // first StripOffsets or TileOffsets value
  uint32_t strip_byte_count = 0;            // first StripByteCounts (TileByteCounts) value; fax: first segment
  uint32_t samples_per_pixel = 1;
  uint32_t bits_per_sample = 1;             // first value, low 16 bits
  uint32_t compression = kCompressionNone;
  uint32_t photometric = kPhotometricWhiteIsZero;
  uint32_t colour_map_offset = 0;           // 0 when absent
  uint32_t x_resolution = 0;                // dots per inch, whole; not reset between directories
  uint32_t y_resolution = 0;
  uint32_t fill_order = 1;
  uint32_t planar_configuration = 1;
  uint32_t predictor = 1;
  uint32_t sample_format = 1;  // 1 unsigned integers; 2 signed and 3 floating point are not read
  uint32_t gray_response_curve_offset = 0;  // 0 when absent
  uint32_t gray_response_unit = 0;
  uint32_t jpeg_interchange_offset = 0;
  uint32_t jpeg_q_tables_offset = 0;        // not reset between directories
  uint32_t jpeg_dc_tables_offset = 0;       // not reset
  uint32_t jpeg_ac_tables_offset = 0;       // not reset
  uint32_t ycbcr_subsampling = 0;           // first SHORT in the low half, second in the high; YCbCr only
  uint32_t extra_samples = 0;               // first ExtraSamples value: 1 associated, 2 unassociated alpha
  uint32_t reference_bw_offset = 0;         // ReferenceBlackWhite (six RATIONALs); 0 when absent
  uint32_t jpeg_tables_offset = 0;          // JPEGTables of compression 7
  uint32_t jpeg_tables_count = 0;
  uint32_t dib_row_size = 0;                // computed with the image header
  uint32_t tile_width = 0;                  // TileWidth, TileLength: 0 when absent
  uint32_t tile_length = 0;
};

// CIELab (L* unsigned, a* and b* signed) to blue, green, red.
void lab_to_bgr(const uint8_t lab[3], uint8_t bgr[3]);

// The fax decoder's parameters for a directory's fax compression: false for any other.
inline bool tiff_fax_params(const tiff_fields& f, FaxParams* params) {
  switch (f.compression) {
    case kCompressionHuffman: params->coding = FaxCoding::kModifiedHuffman; break;
    case kCompressionG3: params->coding = FaxCoding::kG3OneD; break;
    case kCompressionG3_2d: params->coding = FaxCoding::kG3TwoD; break;
    case kCompressionG4: params->coding = FaxCoding::kG4; break;
    default: return false;
  }
  params->width = f.width;
  params->rows = f.length;
  params->lsb_first = f.fill_order == kFillOrderLsbFirst;
  params->complement = f.photometric == kPhotometricWhiteIsZero;
  params->first_segment = 0;
  return true;
}

}  // namespace imgkit
