// PCX writer (save code 2) and the run-length line encoder: 1 and 8 bits as one plane, 4 bits
// as four 1-bit planes, 24 bits as red, green and blue planes; version 5 for 8 and 24 bits,
// version 2 with the 16-colour header palette for 1 and 4 bits.
#include <algorithm>
#include <cstring>
#include <vector>

#include "core/byte_order.h"
#include "core/dib.h"
#include "core/errors.h"
#include "core/stream.h"
#include "raster/pcx.h"

namespace imgkit {

namespace {

constexpr int kMaxRun = 63;
// The box fields are 16 bits.
constexpr int32_t kMaxSide = 65536;


uint32_t plane_bytes(int32_t width, int bits) {
  switch (bits) {
    case 1:
    case 4: return static_cast<uint32_t>((width + 7) / 8);
    case 8: return static_cast<uint32_t>(width);
    default: return static_cast<uint32_t>(width);  // 24 bits: one byte per pixel and plane
  }
}

void build_header(const IMG_BITMAPINFOHEADER* h, uint8_t out[kPcxHeaderBytes]) {
  const int bits = h->biBitCount;
  const bool deep = bits == 8 || bits == 24;
  std::memset(out, 0, kPcxHeaderBytes);
  out[0] = 10;
  out[1] = deep ? 5 : 2;
  out[2] = 1;
  out[3] = deep ? 8 : 1;
  store_u16le(out + 8, static_cast<uint16_t>(h->biWidth - 1));
  store_u16le(out + 10, static_cast<uint16_t>(h->biHeight - 1));
  store_u16le(out + 12, static_cast<uint16_t>(std::clamp<int32_t>(h->biXPelsPerMeter, 0, 65535)));
  store_u16le(out + 14, static_cast<uint16_t>(std::clamp<int32_t>(h->biYPelsPerMeter, 0, 65535)));
  if (!deep) {
    const IMG_RGBQUAD* pal = palette_of(h);
    for (int i = 0; i < (1 << bits); ++i) {
      out[16 + 3 * i] = pal[i].rgbRed;
      out[16 + 3 * i + 1] = pal[i].rgbGreen;
      out[16 + 3 * i + 2] = pal[i].rgbBlue;
    }
  }
  out[65] = bits == 4 ? 4 : bits == 24 ? 3 : 1;
  store_u16le(out + 66, static_cast<uint16_t>(plane_bytes(h->biWidth, bits)));
  store_u16le(out + 68, bits == 24 ? 0 : 1);
}

}  // namespace

int pcx_encode_line(int fd, const uint8_t* bytes, int count) {
  if (count <= 0) return kOk;
  std::vector<uint8_t> out;
  out.reserve(2 * static_cast<size_t>(count));
  for (int i = 0; i < count;) {
    int run = 1;
    while (run < kMaxRun && i + run < count && bytes[i + run] == bytes[i]) ++run;
    // A byte with both top bits set would read as a count: it always goes as a run.
    if (run > 1 || (bytes[i] & 0xC0) == 0xC0) out.push_back(static_cast<uint8_t>(0xC0 | run));
    out.push_back(bytes[i]);
    i += run;
  }
  return stream_write_all(fd, out.data(), out.size()) ? kOk : kErrWrite;
}

int pcx_write_limits(const IMG_BITMAPINFOHEADER* h) {
  return h->biWidth < 1 || h->biHeight < 1 || h->biWidth > kMaxSide || h->biHeight > kMaxSide ? kErrBadHeader : kOk;
}

int pcx_write(int fd, const IMG_BITMAPINFOHEADER* h, IMG_FETCH_CALLBACK fetch, void* context) {
  const int bits = h->biBitCount;
  if (!valid_bit_count(bits)) return kErrDepth;
  if (int r = pcx_write_limits(h)) return r;
  uint8_t head[kPcxHeaderBytes];
  build_header(h, head);
  if (!stream_write_all(fd, head, sizeof head)) return kErrWrite;

  const uint32_t row_bytes = row_size(h->biWidth, bits);
  const uint32_t bpl = plane_bytes(h->biWidth, bits);
  const size_t width = static_cast<size_t>(h->biWidth);
  std::vector<uint8_t> row(row_bytes + 64), plane(std::max<size_t>(bpl, row_bytes) + 64);
  for (int32_t n = 0; n < h->biHeight; ++n) {
    if (int r = fetch(context, row.data(), n, static_cast<int>(row_bytes)); r < 0) return r;
    int r = kOk;
    if (bits == 1 || bits == 8) {
      r = pcx_encode_line(fd, row.data(), static_cast<int>(bpl));
    } else if (bits == 4) {
      // Plane k holds bit k of every pixel's nibble, eight pixels a byte, first pixel highest.
      for (int k = 0; k < 4 && r >= 0; ++k) {
        std::fill(plane.begin(), plane.begin() + bpl, 0);
        for (size_t x = 0; x < width; ++x) {
          int nibble = (row[x / 2] >> (x % 2 ? 0 : 4)) & 0x0F;
          if (nibble >> k & 1) plane[x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
        }
        r = pcx_encode_line(fd, plane.data(), static_cast<int>(bpl));
      }
    } else {
      // Red, green and blue planes from blue-green-red pixels.
      for (int c = 2; c >= 0 && r >= 0; --c) {
        for (size_t x = 0; x < width; ++x) plane[x] = row[3 * x + static_cast<size_t>(c)];
        r = pcx_encode_line(fd, plane.data(), static_cast<int>(bpl));
      }
    }
    if (r < 0) return kErrWrite;
  }
  if (bits == 8) {
    uint8_t tail[1 + 768];
    tail[0] = 12;
    const IMG_RGBQUAD* pal = palette_of(h);
    for (int i = 0; i < 256; ++i) {
      tail[1 + 3 * i] = pal[i].rgbRed;
      tail[2 + 3 * i] = pal[i].rgbGreen;
      tail[3 + 3 * i] = pal[i].rgbBlue;
    }
    if (!stream_write_all(fd, tail, sizeof tail)) return kErrWrite;
  }
  return kOk;
}

}  // namespace imgkit
