// Targa writers: save code 3 (8 bits as grey or colour-mapped, 24 bits true colour) and save
// code 32 (true colour in 5 bits a channel). Rows go bottom-up, without padding.
#include <cstring>
#include <vector>

#include "codecs/targa.h"
#include "core/byte_order.h"
#include "core/dib.h"
#include "core/errors.h"
#include "core/stream.h"

namespace imgkit {

namespace {

// fill_header narrows both sides to 16 bits, so a width of 65536 would be stored as 0; size_fits
// refuses it before a header is built.
constexpr int kMaxSide = 65535;  // 16-bit fields


// Tests all 256 entries, used by the image or not: a single coloured one sends the image down the
// colour-mapped path.
bool grey_palette(const IMG_RGBQUAD* pal) {
  for (int i = 0; i < 256; ++i) {
    if (pal[i].rgbRed != pal[i].rgbGreen || pal[i].rgbGreen != pal[i].rgbBlue) return false;
  }
  return true;
}

// Clearing first leaves the unset fields zero; a zero descriptor byte puts the origin at the
// bottom left, which matches the row order of write_rows. Image types are 1 colour-mapped, 2 true
// colour and 3 grey.
void fill_header(uint8_t* h, int map_type, int image_type, int map_length, int map_bits,
                 const IMG_BITMAPINFOHEADER* info, int depth) {
  std::memset(h, 0, 18);
  h[1] = static_cast<uint8_t>(map_type);
  h[2] = static_cast<uint8_t>(image_type);
  store_u16le(h + 5, static_cast<uint16_t>(map_length));
  h[7] = static_cast<uint8_t>(map_bits);
  store_u16le(h + 12, static_cast<uint16_t>(info->biWidth));
  store_u16le(h + 14, static_cast<uint16_t>(info->biHeight));
  h[16] = static_cast<uint8_t>(depth);
}

// Fetches the rows bottom-up and writes each as `convert` makes it.
template <class Convert>
int write_rows(int fd, const IMG_BITMAPINFOHEADER* h, IMG_FETCH_CALLBACK fetch, void* context,
               size_t out_bytes, Convert convert) {
  // The fetched row includes DIB padding, while out_bytes counts pixel data alone: five 24-bit
  // pixels take 16 bytes in and 15 out.
  const uint32_t row_bytes = row_size(h->biWidth, h->biBitCount);
  std::vector<uint8_t> row(row_bytes), out(out_bytes);
  for (int32_t n = h->biHeight - 1; n >= 0; --n) {
    // A negative fetch result is passed on unchanged; the header and earlier rows are already
    // written by then.
    if (int r = fetch(context, row.data(), n, static_cast<int>(row_bytes)); r < 0) return r;
    convert(row.data(), out.data());
    if (!stream_write_all(fd, out.data(), out.size())) return kErrWrite;
  }
  return kOk;
}

// The lower bound also refuses negative heights, and keeps the later casts of the width to size_t
// valid.
bool size_fits(const IMG_BITMAPINFOHEADER* h) {
  return h->biWidth >= 1 && h->biHeight >= 1 && h->biWidth <= kMaxSide && h->biHeight <= kMaxSide;
}

}  // namespace

int targa_write_limits(const IMG_BITMAPINFOHEADER* h) { return size_fits(h) ? kOk : kErrBadHeader; }

// Depth and size are checked before the first write, so a refused image puts nothing in the
// stream.
int targa_write(int fd, const IMG_BITMAPINFOHEADER* h, IMG_FETCH_CALLBACK fetch, void* context) {
  const int bits = h->biBitCount;
  if (bits != 8 && bits != 24) return kErrDepth;
  if (!size_fits(h)) return kErrBadHeader;
  const size_t w = static_cast<size_t>(h->biWidth);
  uint8_t head[18];
  if (bits == 24) {
    fill_header(head, 0, 2, 0, 0, h, 24);
    if (!stream_write_all(fd, head, sizeof head)) return kErrWrite;
    return write_rows(fd, h, fetch, context, 3 * w, [&](const uint8_t* in, uint8_t* out) { std::memcpy(out, in, 3 * w); });
  }
  const IMG_RGBQUAD* pal = palette_of(h);
  if (grey_palette(pal)) {
    // A grey file holds levels: each index goes through the palette, so any grey palette (not
    // only the identity ramp) is written as what it shows.
    fill_header(head, 0, 3, 0, 0, h, 8);
    if (!stream_write_all(fd, head, sizeof head)) return kErrWrite;
    return write_rows(fd, h, fetch, context, w, [&](const uint8_t* in, uint8_t* out) {
      // Red stands for all three channels, which grey_palette found equal.
      for (size_t x = 0; x < w; ++x) out[x] = pal[in[x]].rgbRed;
    });
  }
  // Pixels stay palette indices here, so the map must hold all 256 entries, blue first.
  fill_header(head, 1, 1, 256, 24, h, 8);
  uint8_t map[768];
  for (int i = 0; i < 256; ++i) {
    map[3 * i] = pal[i].rgbBlue;
    map[3 * i + 1] = pal[i].rgbGreen;
    map[3 * i + 2] = pal[i].rgbRed;
  }
  if (!stream_write_all(fd, head, sizeof head) || !stream_write_all(fd, map, sizeof map)) return kErrWrite;
  return write_rows(fd, h, fetch, context, w, [&](const uint8_t* in, uint8_t* out) { std::memcpy(out, in, w); });
}

int targa_write16(int fd, const IMG_BITMAPINFOHEADER* h, IMG_FETCH_CALLBACK fetch, void* context) {
  if (h->biBitCount != 24) return kErrFormat;
  if (!size_fits(h)) return kErrBadHeader;
  const size_t w = static_cast<size_t>(h->biWidth);
  uint8_t head[18];
  // Depth is given as 15 though each pixel takes two bytes; the top bit stays zero.
  fill_header(head, 0, 2, 0, 0, h, 15);
  if (!stream_write_all(fd, head, sizeof head)) return kErrWrite;
  return write_rows(fd, h, fetch, context, 2 * w, [&](const uint8_t* in, uint8_t* out) {
    for (size_t x = 0; x < w; ++x) {
      const uint8_t* p = in + 3 * x;
      // The low three bits of each channel are dropped, not rounded: red 64, green 128, blue 255
      // give 8, 16, 31, packed as 0x221F and stored as 1F 22.
      store_u16le(out + 2 * x, static_cast<uint16_t>((p[2] >> 3) << 10 | (p[1] >> 3) << 5 | p[0] >> 3));
    }
  });
}

}  // namespace imgkit
