// State of one TIFF read, shared by the reader, the row converter and the strip decoders.
#pragma once

#include <cstdint>
#include <vector>

#include "core/stream.h"
#include "imgkit.h"
#include "tiff/tiff_fields.h"

namespace imgkit {

// One directory entry in native order: the value field as the entry-order rules leave it.
struct TiffEntry {
  uint16_t tag = 0;
  uint16_t type = 0;
  uint32_t count = 0;
  uint32_t value = 0;
};

struct TiffRead {
  int fd = -1;
  int64_t base = 0;
  bool big_endian = false;
  uint32_t page = 0;
  tiff_fields fields;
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

// The read in progress (tiff_emit_row has no context argument).
TiffRead* tiff_current();

// Bytes in the stream (the memory stream's block size), for bounding what a file may declare.
uint64_t tiff_stream_size(int fd);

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

// Strip decoders. Each returns 0 or a negative code.
int tiff_decode_uncompressed(TiffRead& r);
int tiff_decode_packbits(TiffRead& r);
int tiff_decode_lzw(TiffRead& r);
int tiff_decode_jpeg_tags(TiffRead& r);     // compression 6, tables in tags
int tiff_decode_jpeg_streams(TiffRead& r);  // compression 7, a JPEG stream per strip

// Sets up the row converter for rows of raw_bytes (allocating its buffers).
void tiff_emit_setup(TiffRead& r, uint32_t raw_bytes);

}  // namespace imgkit
