// GIF writer: 4- and 8-bit images as single-image GIF87a files (save code 4).
#include <cstring>
#include <new>

#include "codecs/gif/gif_lzw.h"
#include "codecs/gif/gif_reader.h"
#include "core/dib.h"
#include "core/errors.h"
#include "core/save.h"
#include "core/stream.h"

namespace imgkit {

using namespace gif;

namespace {

// Writes a 4- or 8-bit image to a descriptor as one GIF, in strict sequence: header block, LZW
// sub-blocks, trailer byte. gif_write() checks depth and size, has build_file_header() fill a
// stack buffer, then fetches rows one at a time and feeds them to the encoder. The encoder sends
// its output back through write_to_stream(), which counts a short write as failure. An error
// midway leaves the bytes already written in the stream.
bool write_to_stream(void* context, const uint8_t* data, size_t size) {
  int fd = *static_cast<int*>(context);
  return stream_write(fd, data, static_cast<int>(size)) == static_cast<int>(size);
}

// Low byte first: 300 (0x012C) is stored as 2C 01.
void put_u16(uint8_t* p, int32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}

// Screen header with a global table of 2^bits entries, the table, and the image descriptor
// (no local table, not interlaced) with its LZW minimum code size.
size_t build_file_header(const IMG_BITMAPINFOHEADER* header, uint8_t* out) {
  const int bits = header->biBitCount;
  const size_t colours = size_t{1} << bits;
  std::memcpy(out, "GIF87a", 6);
  put_u16(out + 6, header->biWidth);
  put_u16(out + 8, header->biHeight);
  // The size code is one less than the bit count: 4 bits give 0x83, and table_entries(3) is 16.
  out[10] = static_cast<uint8_t>(kTablePresent | (bits - 1));
  out[11] = 0;  // background
  out[12] = 0;  // aspect ratio not given
  size_t n = kScreenHeaderSize;
  const IMG_RGBQUAD* palette = palette_of(header);
  for (size_t i = 0; i < colours; ++i) {
    out[n++] = palette[i].rgbRed;
    out[n++] = palette[i].rgbGreen;
    out[n++] = palette[i].rgbBlue;
  }
  out[n++] = kImageSeparator;
  put_u16(out + n, 0);
  put_u16(out + n + 2, 0);
  put_u16(out + n + 4, header->biWidth);
  put_u16(out + n + 6, header->biHeight);
  // At most 7, so neither kTablePresent nor kInterlaced is set.
  out[n + 8] = static_cast<uint8_t>(bits - 1);
  out[n + 9] = static_cast<uint8_t>(bits);
  return n + 10;
}

}  // namespace

int gif_write(int fd, const IMG_BITMAPINFOHEADER* header, IMG_FETCH_CALLBACK fetch,
              void* context) {
  const int bits = header->biBitCount;
  if (bits != 4 && bits != 8) return kErrDepth;
  const int32_t width = header->biWidth;
  const int32_t height = header->biHeight;
  // GIF stores both sizes in 16 bits.
  if (width < 1 || height < 1 || width > 0xFFFF || height > 0xFFFF) return kErrBadHeader;

  // Sized for 8 bits, which fill it exactly: 13 + 768 + 1 + 10 = 792 bytes; 4 bits use 72. The
  // depth check above keeps larger tables out.
  uint8_t file_header[kScreenHeaderSize + 3 * 256 + 1 + 10];
  const size_t header_bytes = build_file_header(header, file_header);
  if (stream_write(fd, file_header, static_cast<int>(header_bytes)) != static_cast<int>(header_bytes)) {
    return kErrWrite;
  }

  const uint32_t row_bytes = row_size(width, bits);
  void* encoder_block = tracked_alloc(sizeof(GifLzwEncoder));
  auto* table = static_cast<uint16_t*>(
      tracked_alloc(GifLzwEncoder::table_entries(bits) * sizeof(uint16_t)));
  auto* row = static_cast<uint8_t*>(tracked_alloc(row_bytes));
  auto* pixels = static_cast<uint8_t*>(tracked_alloc(static_cast<size_t>(width)));
  if (!encoder_block || !table || !row || !pixels) return kErrWrite;
  auto* encoder = new (encoder_block) GifLzwEncoder;

  // The encoder keeps the address of fd until finish(), so it must not outlive this call.
  if (!encoder->start(bits, table, write_to_stream, &fd)) return kErrWrite;
  for (int32_t y = 0; y < height; ++y) {
    int r = fetch(context, row, y, static_cast<int>(row_bytes));
    if (r < 0) return r;
    const uint8_t* line = row;
    if (bits == 4) {
      // The high nibble is the left pixel: 0x3A becomes 3, then 10.
      for (int32_t x = 0; x < width; ++x) pixels[x] = x & 1 ? row[x / 2] & 15 : row[x / 2] >> 4;
      line = pixels;
    }
    // Passing width rather than row_bytes keeps row padding out of the codes.
    if (!encoder->add(line, static_cast<size_t>(width))) return kErrWrite;
  }
  // Output still buffered is flushed here, so the trailer can only follow this call.
  if (!encoder->finish()) return kErrWrite;
  const uint8_t trailer = kTrailer;
  return stream_write(fd, &trailer, 1) == 1 ? kOk : kErrWrite;
}

}  // namespace imgkit
