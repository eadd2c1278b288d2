// Size rules of the packed DIB, the library's one in-memory image format: a 40-byte bitmap
// header, the full palette, then the rows bottom-up, each padded to a multiple of 4 bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "imgkit.h"

namespace imgkit {

constexpr uint32_t kHeaderSize = 40;
constexpr uint32_t kMaxPaletteBytes = 1024;
constexpr uint32_t kImageHeaderBytes = kHeaderSize + kMaxPaletteBytes;  // 1064
// Slack after a DIB the library builds: room for the 1024-byte palette of a 24 -> 8 reduction.
constexpr uint32_t kDibSlack = 2040;

inline bool valid_bit_count(int bits) { return bits == 1 || bits == 4 || bits == 8 || bits == 24; }

// Bytes per row (0 for a width below 1 or an unknown bit count), in 64 bits so that hostile
// widths cannot wrap.
inline uint64_t row_size64(int64_t width, int bits) {
  if (width < 1) return 0;
  uint64_t w = static_cast<uint64_t>(width);
  uint64_t bytes;
  switch (bits) {
    case 1: bytes = (w + 7) / 8; break;
    case 4: bytes = (w + 1) / 2; break;
    case 8: bytes = w; break;
    case 24: bytes = 3 * w; break;
    default: return 0;
  }
  return (bytes + 3) & ~uint64_t{3};
}

inline uint32_t row_size(int32_t width, int bits) {
  uint64_t r = row_size64(width, bits);
  return r > UINT32_MAX ? 0 : static_cast<uint32_t>(r);
}

// 4 << bits bytes for 1, 4 and 8 bits; none for 24 (the used-colour count is never consulted).
inline uint32_t palette_bytes(int bits) { return bits == 24 ? 0 : bits >= 1 && bits <= 8 ? 4u << bits : 0; }
inline uint32_t palette_size(const IMG_BITMAPINFOHEADER* h) { return palette_bytes(h->biBitCount); }

inline IMG_RGBQUAD* palette_of(IMG_BITMAPINFOHEADER* h) {
  return reinterpret_cast<IMG_RGBQUAD*>(reinterpret_cast<uint8_t*>(h) + kHeaderSize);
}
inline const IMG_RGBQUAD* palette_of(const IMG_BITMAPINFOHEADER* h) {
  return reinterpret_cast<const IMG_RGBQUAD*>(reinterpret_cast<const uint8_t*>(h) + kHeaderSize);
}
inline uint8_t* dib_pixels(IMG_BITMAPINFOHEADER* h) {
  return reinterpret_cast<uint8_t*>(h) + kHeaderSize + palette_size(h);
}

// Fills a header record as readers hand it to the header callback.
inline void header_init(IMG_BITMAPINFOHEADER* h, int32_t width, int32_t height, int bits,
                        int32_t dpi_x = 0, int32_t dpi_y = 0) {
  std::memset(h, 0, sizeof *h);
  h->biSize = kHeaderSize;
  h->biWidth = width;
  h->biHeight = height;
  h->biPlanes = 1;
  h->biBitCount = static_cast<uint16_t>(bits);
  h->biSizeImage = static_cast<uint32_t>(row_size64(width, bits) * static_cast<uint64_t>(height > 0 ? height : 0));
  h->biXPelsPerMeter = dpi_x;
  h->biYPelsPerMeter = dpi_y;
}

}  // namespace imgkit
