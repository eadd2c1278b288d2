// State of one TIFF read, made per call and passed down to the directory parser, the strip walk,
// the strip decoders and the row converter.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "coding/bit_reversal.h"
#include "core/stream.h"
#include "core/work_buffer.h"
#include "imgkit.h"
#include "tiff/tiff_fields.h"

namespace imgkit {

// One directory entry in native order: the value field as the entry-order rules leave it.
// In a BigTIFF file the value field is 8 bytes: `in_entry` says the values lie there (kept in
// `field`, in the file's order), otherwise `value` is their offset; an offset or count beyond
// 32 bits becomes 0xFFFFFFFF, which no read reaches.
struct TiffEntry {
  uint16_t tag = 0;
  uint16_t type = 0;
  uint32_t count = 0;
  uint32_t value = 0;
  bool in_entry = false;  // BigTIFF only
  uint8_t field[8] = {};
};

enum TiffType : uint16_t {
  kTiffByte = 1,
  kTiffAscii = 2,
  kTiffShort = 3,
  kTiffLong = 4,
  kTiffRational = 5,
  kTiffUndefined = 7,
  kTiffLong8 = 16,  // BigTIFF
  kTiffSlong8 = 17,
  kTiffIfd8 = 18,
};

// Bytes of one value of a type, 0 for types the reader does not read.
inline uint32_t tiff_type_size(uint16_t type) {
  switch (type) {
    case kTiffByte: case kTiffAscii: case kTiffUndefined: return 1;
    case kTiffShort: return 2;
    case kTiffLong: return 4;
    case kTiffRational: case kTiffLong8: case kTiffSlong8: case kTiffIfd8: return 8;
    default: return 0;
  }
}

// What one call of a strip decoder decodes: a strip of the image's width, or one tile. The
// decoders count rows in the image either way (a tile's first row is the image row it lies at).
struct TiffUnit {
  uint32_t width = 0;      // pixels of a decoded row
  uint32_t rows = 0;       // image rows a strip or tile holds
  uint32_t across = 1;     // strips or tiles side by side: 1 for strips
  uint32_t row_bytes = 0;  // DIB row size of `width` pixels at the header's bit count
  // Image rows one raw row gives: YCbCr samples subsampled vertically come as rows of data
  // units that each cover this many image rows; 1 for every other layout.
  uint32_t lines = 1;
};

struct TiffRead {
  int fd = -1;
  int64_t base = 0;
  bool big_endian = false;
  bool bigtiff = false;  // version 43: 8-byte offsets and counts
  uint32_t page = 0;
  // The page query and the subtype probe parse directories too, but leave the bitmap name and
  // date alone: only a decode takes them from Artist and DateTime.
  bool take_text = true;
  tiff_fields fields;
  // YCbCrSubSampling as the last directory that had it gave it, for YCbCr images after it.
  uint32_t ycbcr_subsampling = 0;
  bool ycbcr_subsampling_seen = false;
  TiffEntry offsets_entry;           // StripOffsets or TileOffsets as it stood in the directory
  std::vector<uint8_t> strip_table;  // the offsets array, loaded on first use
  bool strip_table_loaded = false;

  // Where the decoders' finished rows go: the caller's line sink, the plane file (separate
  // planes), or the band that assembles a row of tiles; and the caller's sink itself.
  IMG_LINE_CALLBACK line = nullptr;
  void* user = nullptr;
  IMG_LINE_CALLBACK sink_line = nullptr;
  void* sink_user = nullptr;
  int out_bits = 0;                  // bit count of the image header
  // Samples of 12 and 32 bits (integer or floating point), and 16-bit samples with alpha, are
  // narrowed to 8 bits as each row comes in; the rest of the row converter sees 8-bit rows.
  uint32_t narrow_bits = 0;          // the stored sample size, or 0
  bool narrow_float = false;         // 32-bit IEEE samples, 0..1
  // Palette indices with alpha: the colours they stand for, composited over white into
  // 24-bit rows (empty otherwise).
  std::vector<IMG_RGBQUAD> alpha_palette;
  bool tiled = false;                // the directory has TileOffsets
  TiffUnit unit;

  // Row conversion: the decoder's raw row size, a work copy and a new-row buffer.
  uint32_t raw_row_bytes = 0;
  WorkBuffer<uint8_t> work;
  WorkBuffer<uint8_t> fresh;

  // Separate planes: rows go to this file at their plane position.
  int plane_fd = -1;
  uint32_t plane_row_bytes = 0;
  char plane_path[kTempPathSize] = {};
};

// ---- Directories (tiff_directory.cpp) -----------------------------------------------------

// Reads the header at r.base (8 bytes, 16 for BigTIFF): sets the byte order and the layout and
// gives the first directory's offset. -3 when the header is not all there, -7 for a byte-order
// field that is neither.
int tiff_read_file_header(TiffRead& r, uint32_t* first_ifd);
// Parses directories 0 .. r.page into r.fields. -3 for a
// directory the entry buffer cannot hold, -11 when the chain ends before the page.
int tiff_read_directories(TiffRead& r, uint32_t first_ifd);
// Directories along the chain from the first (until offset 0, a loop, or a count that cannot
// be read).
int tiff_count_directories(TiffRead& r, uint32_t first_ifd);
// The RATIONAL-free value of an entry, read from the file when it does not lie in the entry.
uint32_t tiff_entry_value(TiffRead& r, const TiffEntry& e);
// `count` SHORT values at an offset (colour maps, grey response curves); zeros past the end.
std::vector<uint16_t> tiff_read_shorts(TiffRead& r, uint32_t offset, uint32_t count);

// The format's services to detection (tiff_probe.cpp), for the stream at a TIFF header: the
// file type code of the first directory's compression (or -7, or the reader's code for a
// header or directory it refuses), and the number of directories.
int tiff_subtype_probe(int fd);
int tiff_page_count(int fd);
// For a TIFF whose first directory is sound but whose compression the reader does not decode
// (the subtype probe's -7), that compression, so that a user can be told what the file is;
// 0 for every other stream.
uint32_t tiff_unread_compression(int fd);

// Bytes in the stream (the memory stream's block size), for bounding what a file may declare.
uint64_t tiff_stream_size(int fd);

// ---- Strips (tiff_strips.cpp) ------------------------------------------------------------

// FillOrder 2 stores every byte of the strips least significant bit first, whatever the
// compression: the decoders that read bytes (none, PackBits, LZW, Deflate) turn them round as
// they come in, before anything else looks at them. The fax decoders take the order themselves.
inline bool tiff_bytes_reversed(const tiff_fields& f) { return f.fill_order == kFillOrderLsbFirst; }
inline void tiff_reverse_bytes(uint8_t* p, size_t n) {
  for (size_t i = 0; i < n; ++i) p[i] = kReversedBits[p[i]];
}

// Positions the stream at strip (or tile) k. Returns 0, or a negative code when k lies beyond
// the offsets entry or the seek fails.
int tiff_seek_strip(TiffRead& r, uint32_t k);

// Rows per strip as the decoders use it: 0 and values beyond the image mean the whole image.
inline uint32_t tiff_strip_rows(const tiff_fields& f) {
  return f.rows_per_strip == 0 || f.rows_per_strip > f.length ? f.length : f.rows_per_strip;
}

// Tiles side by side and one above the other (the caller has checked that the sizes are not 0).
inline uint64_t tiff_tiles_across(const tiff_fields& f) {
  return (uint64_t{f.width} + f.tile_width - 1) / f.tile_width;
}
inline uint64_t tiff_tiles_down(const tiff_fields& f) {
  return (uint64_t{f.length} + f.tile_length - 1) / f.tile_length;
}

// Rows the strip decoders deliver in all: one image's rows, or each plane's rows in turn.
inline uint32_t tiff_plane_count(const tiff_fields& f) {
  return f.planar_configuration == 2 ? f.samples_per_pixel : 1;
}

// YCbCr samples of the compressions that store raw samples come in data units (TIFF 6.0
// section 21): h x v luma samples, then one Cb and one Cr for all of them. Absent, the tag
// means 2 x 2; other layouts are one pixel a unit.
struct TiffYcbcrUnits {
  uint32_t h = 1, v = 1;
};
inline TiffYcbcrUnits tiff_ycbcr_units(const tiff_fields& f) {
  if (f.photometric != kPhotometricYCbCr || f.planar_configuration == 2 || f.compression == kCompressionJpeg ||
      f.compression == kCompressionJpegTables) {
    return {};
  }
  if (f.ycbcr_subsampling == 0) return {2, 2};
  return {f.ycbcr_subsampling & 0xFFFF, f.ycbcr_subsampling >> 16};
}

// Raw bytes of one row of `width` pixels as the strip decoders produce it: one plane's row
// for separate planes, one row of data units for subsampled YCbCr.
inline uint64_t tiff_raw_row_bytes(const tiff_fields& f, uint32_t width) {
  const TiffYcbcrUnits u = tiff_ycbcr_units(f);
  if (u.h * u.v > 1) return (uint64_t{width} + u.h - 1) / u.h * (u.h * u.v + 2);  // 8-bit samples only
  uint64_t samples = f.planar_configuration == 2 ? 1 : f.samples_per_pixel;
  return (samples * width * f.bits_per_sample + 7) / 8;
}

// One strip or tile as the walk hands it to a strip decoder, the stream at its first byte.
// Rows are raw rows (rows of data units for vertically subsampled YCbCr); for a tile those of
// it that lie inside the image.
struct TiffStrip {
  uint32_t index;      // strip (or tile) number
  uint32_t first_row;  // index of its first raw row, counted on through the planes
  uint32_t rows;
  uint32_t plane;
};
// Decodes one strip, handing its rows to tiff_emit_row. Returns 0 or a negative code.
using TiffStripFn = std::function<int(const TiffStrip&)>;

// What the walk does with a strip that fails on its data (a bad code, or data ending early).
enum class TiffDamage {
  kFatal,      // the decode fails with the strip's code
  kPassOver,   // the strip's rows stay as they are, unless no strip of the image decoded
};

// The one walk over planes x strips, or planes x rows of tiles x tiles, for every compression.
// A row of tiles is put together in a band of the image's width and handed on from there.
int tiff_walk_strips(TiffRead& r, const TiffStripFn& decode, TiffDamage damage = TiffDamage::kFatal);

// ---- Tiles (tiff_tiles.cpp) -------------------------------------------------------------

// One row of tiles put together at the image's width. While it lives, the decoders' finished
// rows (at the tile's width) come to it instead of going on; each is placed at the column of
// the tile being decoded and cut to the image, and flush() hands the whole rows on.
class TiffTileBand {
 public:
  // The band for the read, or null with a negative code (a band the memory cannot hold).
  static std::unique_ptr<TiffTileBand> open(TiffRead& r, int* rc);
  ~TiffTileBand();
  TiffTileBand(const TiffTileBand&) = delete;
  TiffTileBand& operator=(const TiffTileBand&) = delete;

  // A new row of tiles: the index of its first row (counted on through the planes) and the
  // rows of it inside the image. The band starts out zero.
  void start(uint32_t first_index, uint32_t rows);
  // The tile decoded next starts at this pixel of the image's row.
  void column(uint32_t x) { x_ = x; }
  // Hands the band's rows on. Returns 0 or the callback's negative answer.
  int flush();

 private:
  TiffTileBand(TiffRead& r, int bits, uint32_t row_bytes, uint32_t rows, std::unique_ptr<uint8_t[]> memory);
  static int put(uint8_t* row, void* band, int index, int length);

  TiffRead& r_;
  IMG_LINE_CALLBACK next_line_;  // where rows went before the band took them over
  void* next_user_;
  int bits_;            // a pixel's bits in the rows
  uint32_t row_bytes_;  // a row of the image's width
  uint32_t capacity_;   // rows the memory holds
  std::unique_ptr<uint8_t[]> memory_;
  uint32_t first_ = 0, rows_ = 0, x_ = 0;
};

// Strip decoders. Each returns 0 or a negative code.
int tiff_decode_uncompressed(TiffRead& r);
int tiff_decode_packbits(TiffRead& r);
int tiff_decode_fax(TiffRead& r);
int tiff_decode_lzw(TiffRead& r);
int tiff_decode_deflate(TiffRead& r);
int tiff_decode_jpeg_tags(TiffRead& r);     // compression 6, tables in tags
// Compression 6 with an interchange stream of tables, frame and scan header, the data in the
// strips. tiff_jpeg_scan_in_strips tells such a stream (1) from a whole image (0).
int tiff_jpeg_scan_in_strips(TiffRead& r);
int tiff_decode_jpeg_interchange(TiffRead& r);
// Compression 6 with a whole JPEG interchange stream: the read goes to the JPEG reader.
int tiff_decode_jpeg_whole(TiffRead& r, IMG_HEADER_CALLBACK header);
int tiff_decode_jpeg_streams(TiffRead& r);  // compression 7, a JPEG stream per strip

// The one table of the compressions the reader decodes: each one's strip decoder and the file
// type code detection reports for it.
using StripDecoder = int (*)(TiffRead&);
struct TiffCompression {
  uint32_t compression;
  int type;
  StripDecoder decode;
};
const TiffCompression* tiff_compression(uint32_t compression);  // null for one not read

// ---- Rows (tiff_emit.cpp) ----------------------------------------------------------------

// Sets up the row converter for rows of raw_bytes (allocating its buffers).
int tiff_emit_setup(TiffRead& r, uint32_t raw_bytes);  // kErrMemory without its buffers

// Converts one decoded row (raw samples in file order) and passes it on: to the line sink, or,
// for separate planes, to the plane file. Fax rows pass unchanged with their length; for every
// other compression the length is ignored (the decoder's row size is known). Returns the line
// callback's answer, 0 for the plane file, or a negative code.
int tiff_emit_row(TiffRead& r, const uint8_t* row, uint32_t index, int length);

// Whether the sample after the colour samples is alpha to be shown over white (palette indices
// cannot be blended: their alpha is dropped).
inline bool tiff_has_alpha(const tiff_fields& f) {
  return (f.extra_samples == kExtraAssociatedAlpha || f.extra_samples == kExtraUnassociatedAlpha) &&
         f.photometric != kPhotometricPalette;
}
// Alpha over a white background, in place: `count` pixels of one (grey) or three colour bytes,
// `colour_step` and `alpha_step` bytes apart.
void tiff_over_white(uint8_t* colour, const uint8_t* alpha, uint32_t count, uint32_t colour_step,
                     uint32_t alpha_step, uint32_t extra);

// ---- Planes (tiff_planes.cpp) ------------------------------------------------------------

// Bits a pixel of a separate plane's rows in the plane file: 1-bit planes stay packed, other
// samples take a byte.
inline int tiff_plane_bits(const tiff_fields& f) {
  const uint32_t b = f.bits_per_sample;
  return b == 1 || b == 4 || b == 24 ? static_cast<int>(b) : 8;
}

// The line callback that puts a plane row (index counted on through the planes) into the
// plane file; its user is the read.
int tiff_plane_file_line(uint8_t* row, void* read, int index, int length);

// Separate planes, once all of them are in the plane file: one combined row per image row.
int tiff_combine_planes(TiffRead& r);

// Closes and removes the plane file on every way out of the read.
struct TiffPlaneFile {
  TiffRead& r;
  ~TiffPlaneFile();
};

}  // namespace imgkit
