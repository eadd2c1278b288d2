/*
 * Builds a DIB in one byte vector: a 40-byte header, the colour table, then the rows with the
 * bottom one first. The constructor fixes the layout, and the pixel and palette methods edit the
 * bytes in place. Handles are made from a copy, so later edits do not reach them.
 */
#include "support/dib_fixture.h"

#include <cstring>

#include "support/test_support.h"

namespace testsupport {

TestDib::TestDib(int width, int height, int bits) : width_(width), height_(height), bits_(bits) {
  // Rows are padded to 4 bytes: 13 pixels take 4 bytes at 1 bit and 40 at 24 bits.
  stride_ = ((static_cast<size_t>(width) * bits + 31) / 32) * 4;
  table_bytes_ = bits == 24 ? 0 : 4u << bits;
  bytes_.assign(40 + table_bytes_ + stride_ * height, 0);
  IMG_BITMAPINFOHEADER h{};
  h.biSize = 40;
  h.biWidth = width;
  h.biHeight = height;
  h.biPlanes = 1;
  h.biBitCount = static_cast<uint16_t>(bits);
  h.biSizeImage = static_cast<uint32_t>(stride_ * height);
  std::memcpy(bytes_.data(), &h, sizeof h);
  if (bits == 1) set_palette(1, 255, 255, 255);
}

void TestDib::set_palette(int index, uint8_t r, uint8_t g, uint8_t b) {
  uint8_t* q = bytes_.data() + 40 + 4 * index;
  q[0] = b, q[1] = g, q[2] = r, q[3] = 0;
}

void TestDib::set(int x, int y, uint32_t v) {
  uint8_t* p = row(y);
  switch (bits_) {
    // The leftmost pixel is the top bit: x 9 is bit 6 of byte 1.
    case 1: p[x / 8] = static_cast<uint8_t>((p[x / 8] & ~(0x80 >> (x % 8))) | ((v & 1) << (7 - x % 8))); break;
    case 4: p[x / 2] = static_cast<uint8_t>(x % 2 ? (p[x / 2] & 0xF0) | (v & 15) : (p[x / 2] & 0x0F) | (v & 15) << 4); break;
    case 8: p[x] = static_cast<uint8_t>(v); break;
    default: p[3 * x] = static_cast<uint8_t>(v), p[3 * x + 1] = static_cast<uint8_t>(v >> 8), p[3 * x + 2] = static_cast<uint8_t>(v >> 16);
  }
}

uint32_t TestDib::get(int x, int y) const {
  const uint8_t* p = row(y);
  switch (bits_) {
    case 1: return (p[x / 8] >> (7 - x % 8)) & 1;
    case 4: return x % 2 ? p[x / 2] & 15 : p[x / 2] >> 4;
    case 8: return p[x];
    default: return static_cast<uint32_t>(p[3 * x] | p[3 * x + 1] << 8 | p[3 * x + 2] << 16);
  }
}

uint32_t TestDib::colour(int x, int y) const {
  uint32_t v = get(x, y);
  if (bits_ == 24) return v;
  // Table entries are stored blue first.
  const uint8_t* q = bytes_.data() + 40 + 4 * v;
  return rgb(q[2], q[1], q[0]);
}

int TestDib::make_handle() const {
  int h = IMG_create_handle_keep(global_copy(bytes_));
  if (h >= 0) IMG_set_gamma(h, 100);
  return h;
}

uint32_t device_rgb(PLAT_HDC dc, int x, int y) {
  PLAT_COLORREF c = plat_get_pixel(dc, x, y);
  return rgb(PLAT_GET_R(c), PLAT_GET_G(c), PLAT_GET_B(c));
}

}  // namespace testsupport
