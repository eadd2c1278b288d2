// State of one TIFF read, made per call and passed down to the directory parser, the strip walk,
// the strip decoders and the row converter.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "core/stream.h"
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

  IMG_LINE_CALLBACK line = nullptr;
  void* user = nullptr;
  int out_bits = 0;                  // bit count of the image header

  // Row conversion: the decoder's raw row size, a work copy and a new-row buffer.
  uint32_t raw_row_bytes = 0;
  std::vector<uint8_t> work;
  std::vector<uint8_t> fresh;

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
// Parses directories 0 .. r.page into r.fields (stopping at the first tiled one). -3 for a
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

// Positions the stream at strip k (the tile of the page for a tiled image). Returns 0, or a
// negative code when k lies beyond the offsets entry or the seek fails.
int tiff_seek_strip(TiffRead& r, uint32_t k);

// Rows per strip as the decoders use it: 0 and values beyond the image mean the whole image.
inline uint32_t tiff_strip_rows(const tiff_fields& f) {
  return f.rows_per_strip == 0 || f.rows_per_strip > f.length ? f.length : f.rows_per_strip;
}

// Rows the strip decoders deliver in all: one image's rows, or each plane's rows in turn.
inline uint32_t tiff_plane_count(const tiff_fields& f) {
  return f.planar_configuration == 2 ? f.samples_per_pixel : 1;
}

// Raw bytes of one row as the strip decoders produce it (one plane's row for separate planes).
inline uint32_t tiff_raw_row_bytes(const tiff_fields& f) {
  uint64_t samples = f.planar_configuration == 2 ? 1 : f.samples_per_pixel;
  return static_cast<uint32_t>((samples * f.width * f.bits_per_sample + 7) / 8);
}

// One strip as the walk hands it to a strip decoder, the stream at the strip's first byte.
struct TiffStrip {
  uint32_t index;      // strip (or tile) number
  uint32_t first_row;  // index of its first row, counted on through the planes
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

// The one walk over planes x strips x rows, for every compression.
int tiff_walk_strips(TiffRead& r, const TiffStripFn& decode, TiffDamage damage = TiffDamage::kFatal);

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

// ---- Rows (tiff_emit.cpp) ----------------------------------------------------------------

// Sets up the row converter for rows of raw_bytes (allocating its buffers).
void tiff_emit_setup(TiffRead& r, uint32_t raw_bytes);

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

// Separate planes, once all of them are in the plane file: one combined row per image row.
int tiff_combine_planes(TiffRead& r);

// Closes and removes the plane file on every way out of the read.
struct TiffPlaneFile {
  TiffRead& r;
  ~TiffPlaneFile();
};

}  // namespace imgkit
