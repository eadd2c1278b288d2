// A DIB inside an icon or clipboard file: its header, palette and rows.
#include "raster/dib_container.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "core/byte_order.h"
#include "core/dib.h"
#include "core/errors.h"
#include "core/stream.h"
#include "raster/bmp.h"

namespace imgkit {

namespace {

constexpr uint32_t kCompressNone = 0, kCompressRle8 = 1, kCompressRle4 = 2;

// Adding 127 before the division rounds to nearest: v = 0 with a = 128 gives (32385 + 127) / 255 =
// 127. An alpha of 255 returns v unchanged and an alpha of 0 returns 255.
inline uint8_t over_white(int v, int a) { return static_cast<uint8_t>((v * a + 255 * (255 - a) + 127) / 255); }

// 32-bit rows with alpha, bottom-up, composited over white into 24-bit rows. Many writers
// leave the fourth byte 0 throughout (no alpha at all): when every one is 0 the pixels are
// opaque, as other readers show them, instead of a picture of solid white. That takes a pass
// over the rows before the one that delivers them.
int decode_alpha_rows(const IMG_BITMAPINFOHEADER* h, int fd, IMG_LINE_CALLBACK line, void* user) {
  const size_t w = static_cast<size_t>(h->biWidth);
  const uint32_t out_row = row_size(h->biWidth, 24);
  // The delivered row can be longer than 3 * w; the loop below fills just the pixels, so its
  // padding stays at this initial 0.
  std::vector<uint8_t> stored(4 * w), row(out_row, 0);
  // The two passes need a stream that can seek back to this position.
  const int32_t rows_at = stream_seek(fd, 0, 1);
  if (rows_at < 0) return kErrRead;
  bool any_alpha = false;
  // The scan stops at the first non-zero alpha. A short read merely ends it, since the second pass
  // meets the same gap and returns the error after delivering the rows before it.
  for (int32_t k = 0; k < h->biHeight && !any_alpha; ++k) {
    if (stream_read_full(fd, stored.data(), static_cast<int>(stored.size())) != static_cast<int>(stored.size())) break;
    for (size_t x = 0; x < w && !any_alpha; ++x) any_alpha = stored[4 * x + 3] != 0;
  }
  if (stream_seek(fd, rows_at, 0) != rows_at) return kErrRead;
  for (int32_t k = 0; k < h->biHeight; ++k) {
    if (stream_read_full(fd, stored.data(), static_cast<int>(stored.size())) != static_cast<int>(stored.size())) {
      return kErrRead;
    }
    for (size_t x = 0; x < w; ++x) {
      const uint8_t* p = stored.data() + 4 * x;
      // Stored and delivered pixels share the same channel order, so the first three bytes carry
      // over without a swap.
      for (int c = 0; c < 3; ++c) row[3 * x + c] = any_alpha ? over_white(p[c], p[3]) : p[c];
    }
    if (int r = line(row.data(), user, h->biHeight - 1 - k, static_cast<int>(out_row)); r < 0) return r;
  }
  return 1;
}

}  // namespace

// A non-zero height overrides the one in the header, for containers whose stored height is not the
// picture's. On success the stream stands just past the palette, where decode_contained_dib
// expects it. The inverted flag is only ever set here, not cleared, so out must arrive freshly
// initialised.
int read_contained_dib(int fd, int64_t at, int32_t height, ContainedDib* out) {
  uint8_t raw[40];
  // The range is checked before the cast, so a large offset cannot wrap into a valid one.
  if (at < 0 || at > INT32_MAX || stream_seek(fd, static_cast<int32_t>(at), 0) != at) return kErrRead;
  if (stream_read_full(fd, raw, 40) != 40) return kErrRead;
  int32_t width = static_cast<int32_t>(load_u32le(raw + 4));
  int32_t stored_height = static_cast<int32_t>(load_u32le(raw + 8));
  int bits = load_u16le(raw + 14);
  uint32_t colours_used = load_u32le(raw + 32);
  int32_t res_x = static_cast<int32_t>(load_u32le(raw + 24)), res_y = static_cast<int32_t>(load_u32le(raw + 28));
  if (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32) return kErrBadHeader;
  if (width < 1) return kErrBadHeader;
  out->compression = load_u32le(raw + 16);
  out->stored_bits = bits;
  const int delivered = bits > 8 ? 24 : bits;
  int32_t rows = height ? height : stored_height;
  // With no height from the caller, this also refuses a negative stored height, the form top-down
  // bitmaps use.
  if (rows < 1) return kErrBadHeader;
  int dpi_x = 0, dpi_y = 0;
  // Both resolutions must be positive, otherwise both stay 0. For example 2835 * 0.0254 = 72.009
  // becomes 72.
  if (res_x > 0 && res_y > 0) {
    // Pixels per metre to dots per inch, truncated; clamped first so that nothing overflows.
    dpi_x = static_cast<int>(std::min(res_x, 100000000) * 0.0254);
    dpi_y = static_cast<int>(std::min(res_y, 100000000) * 0.0254);
  }
  header_init(&out->image.bmi, width, rows, delivered, dpi_x, dpi_y);
  if (bits <= 8) {
    // The palette holds the colours used when that is given, never more than the bit count
    // allows; the rest stays black.
    uint32_t entries = 1u << bits;
    // A count of 0 means the full table; a 4-bit image that claims 20 colours still reads 16.
    if (colours_used && colours_used < entries) entries = colours_used;
    uint8_t pal[1024];
    if (stream_read_full(fd, pal, static_cast<int>(4 * entries)) != static_cast<int>(4 * entries)) return kErrRead;
    for (uint32_t i = 0; i < entries; ++i) {
      out->image.palette[i] = IMG_RGBQUAD{pal[4 * i], pal[4 * i + 1], pal[4 * i + 2], 0};
    }
    const IMG_RGBQUAD& e0 = out->image.palette[0];
    // A light first entry means that stored 0 bits are white. The palette becomes black then
    // white, and the flag makes the decoder invert each byte, so a stored 0 arrives as 1 and still
    // shows white.
    if (bits == 1 && e0.rgbRed && e0.rgbGreen && e0.rgbBlue) {
      out->inverted = true;
      out->image.palette[0] = IMG_RGBQUAD{0, 0, 0, 0};
      out->image.palette[1] = IMG_RGBQUAD{255, 255, 255, 0};
    }
  }
  return kOk;
}

// The depth tested is the stored one, because the image header already holds the delivered depth:
// 24 for 16-bit and 32-bit rows.
int decode_contained_dib(const ContainedDib& dib, int fd, IMG_LINE_CALLBACK line, void* user) {
  const IMG_BITMAPINFOHEADER* h = &dib.image.bmi;
  const int bits = dib.stored_bits;
  if (dib.compression == kCompressNone) {
    if (bits == 32) return decode_alpha_rows(h, fd, line, user);
    int mode = bits == 16 ? kBmpPlainRgb555 : dib.inverted ? kBmpPlainInverted : kBmpPlainNormal;
    return bmp_decode_plain(h, fd, line, user, mode);
  }
  // Run-length data must match its own depth; RLE8 with 4 bits, or any other compression such as
  // bit fields, ends in kErrBadHeader.
  if (dib.compression == kCompressRle4 && bits == 4) return bmp_decode_rle4(h, fd, line, user);
  if (dib.compression == kCompressRle8 && bits == 8) return bmp_decode_rle8(h, fd, line, user);
  return kErrBadHeader;
}

// Fields left at 0 by the memset carry meaning: no compression, and a full palette for the depth.
void contained_dib_header(const IMG_BITMAPINFOHEADER* image, int32_t height, uint32_t size_image, uint8_t out[40]) {
  std::memset(out, 0, 40);
  store_u32le(out, 40);
  store_u32le(out + 4, static_cast<uint32_t>(image->biWidth));
  store_u32le(out + 8, static_cast<uint32_t>(height));
  store_u16le(out + 12, 1);
  store_u16le(out + 14, image->biBitCount);
  store_u32le(out + 20, size_image);
  // The in-memory header holds dots per inch despite the field names, so 96 is stored as 3779,
  // truncated.
  if (image->biXPelsPerMeter > 0 && image->biYPelsPerMeter > 0) {
    store_u32le(out + 24, static_cast<uint32_t>(image->biXPelsPerMeter * 39.37007874015748));
    store_u32le(out + 28, static_cast<uint32_t>(image->biYPelsPerMeter * 39.37007874015748));
  }
}

// Writes the palette and then the rows, so the 40-byte header has to be in the file already.
int write_contained_body(int fd, const IMG_BITMAPINFOHEADER* h, IMG_FETCH_CALLBACK fetch, void* context) {
  auto write_all = [fd](const void* p, size_t n) { return stream_write(fd, p, static_cast<int>(n)) == static_cast<int>(n); };
  const uint32_t palette = palette_bytes(h->biBitCount), row = row_size(h->biWidth, h->biBitCount);
  const IMG_RGBQUAD* pal = palette_of(h);
  // The table starts zeroed, which leaves the fourth byte of each entry 0.
  std::vector<uint8_t> table(palette);
  for (uint32_t i = 0; i < palette / 4; ++i) {
    table[4 * i] = pal[i].rgbBlue;
    table[4 * i + 1] = pal[i].rgbGreen;
    table[4 * i + 2] = pal[i].rgbRed;
  }
  if (!write_all(table.data(), table.size())) return kErrWrite;
  std::vector<uint8_t> buffer(row + 10);
  for (int32_t k = 0; k < h->biHeight; ++k) {
    // Lines are fetched last first to store them bottom-up: a height of 3 asks for 2, 1, 0. A
    // negative result from the callback stops the writing and is returned as it is.
    if (int r = fetch(context, buffer.data(), h->biHeight - 1 - k, static_cast<int>(row)); r < 0) return r;
    if (!write_all(buffer.data(), row)) return kErrWrite;
  }
  return kOk;
}

}  // namespace imgkit
