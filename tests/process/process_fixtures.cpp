/*
 * Builds pictures with predictable pixels, reads a handle's bitmap back as raw bytes or as pixel
 * values, and counts status calls. Both readers get the memory handle from IMG_bitmap_info, copy
 * while it is locked and unlock it before returning, so results stay valid after the bitmap is
 * deleted. The callback and the tests share one StatusLog, which status_start resets before
 * installing the callback.
 */
#include "process_fixtures.h"

#include <cstring>

#include "core/dib.h"
#include "imgkit_platform.h"

using testsupport::TestDib;

namespace processtest {

const std::array<int8_t, 9> kDocumentedKernels[9] = {
    {0, 1, 0, 1, -4, 1, 0, 1, 0},     {-1, -1, -1, -1, 8, -1, -1, -1, -1}, {-1, -1, -1, 2, 2, 2, -1, -1, -1},
    {-1, 2, -1, -1, 2, -1, -1, 2, -1}, {-1, -1, 2, -1, 2, -1, 2, -1, -1},   {2, -1, -1, -1, 2, -1, -1, -1, 2},
    {0, -1, 0, -1, 5, -1, 0, -1, 0},   {1, 1, 1, 0, 0, 1, 1, 1, 1},         {-1, 0, -1, 0, 4, 0, -1, 0, -1},
};

TestDib random_picture(int bits, int width, int height, uint32_t seed) {
  TestDib d(width, height, bits);
  int entries = bits == 24 ? 0 : 1 << bits;
  // Odd multipliers modulo 256 never repeat a component within 256 entries, so the colours are
  // distinct.
  for (int i = 0; i < entries; ++i) d.set_palette(i, (i * 67 + 5) & 255, (i * 151 + 30) & 255, (i * 29 + 200) & 255);
  if (bits == 1) d.set_palette(0, 0, 0, 0), d.set_palette(1, 255, 255, 255);
  uint32_t state = seed * 2654435761u + 12345;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      state = state * 1664525u + 1013904223u;
      // The lowest bit of this generator simply alternates, which would turn 1-bit pictures into
      // stripes; the shift drops the weak low bits.
      uint32_t v = state >> 8;
      d.set(x, y, bits == 24 ? v & 0xFFFFFF : v % static_cast<uint32_t>(entries));
    }
  return d;
}

TestDib grey_picture(int width, int height, const std::vector<uint8_t>& values) {
  TestDib d(width, height, 8);
  for (int i = 0; i < 256; ++i) d.set_palette(i, static_cast<uint8_t>(i), static_cast<uint8_t>(i), static_cast<uint8_t>(i));
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) d.set(x, y, values[static_cast<size_t>(y) * width + x]);
  return d;
}

std::vector<uint8_t> dib_bytes(int handle) {
  int32_t w, h, bits;
  int mem = IMG_bitmap_info(handle, &w, &h, &bits);
  if (mem <= 0) return {};
  auto* dib = static_cast<uint8_t*>(plat_global_lock(mem));
  // Rows count with their fill bytes: 13 x 5 at 8 bits is 40 + 1024 + 5 x 16 = 1144 bytes.
  size_t size = imgkit::kHeaderSize + imgkit::palette_bytes(bits) + static_cast<size_t>(imgkit::row_size(w, bits)) * h;
  std::vector<uint8_t> bytes(dib, dib + size);
  plat_global_unlock(mem);
  return bytes;
}

std::vector<uint32_t> pixel_values(int handle) {
  int32_t w, h, bits;
  int mem = IMG_bitmap_info(handle, &w, &h, &bits);
  if (mem <= 0) return {};
  auto* dib = static_cast<uint8_t*>(plat_global_lock(mem));
  const uint8_t* rows = imgkit::dib_pixels(reinterpret_cast<IMG_BITMAPINFOHEADER*>(dib));
  uint32_t stride = imgkit::row_size(w, bits);
  std::vector<uint32_t> out;
  for (int y = 0; y < h; ++y) {
    // Rows are stored bottom line first, so top line y is stored row h - 1 - y.
    const uint8_t* p = rows + static_cast<size_t>(h - 1 - y) * stride;
    for (int x = 0; x < w; ++x) {
      switch (bits) {
        // The leftmost pixel is the highest bit: pixel 9 is bit 6 of byte 1.
        case 1: out.push_back((p[x / 8] >> (7 - x % 8)) & 1); break;
        case 4: out.push_back(x % 2 ? p[x / 2] & 15 : p[x / 2] >> 4); break;
        case 8: out.push_back(p[x]); break;
        default: out.push_back(static_cast<uint32_t>(p[3 * x] | p[3 * x + 1] << 8 | p[3 * x + 2] << 16));
      }
    }
  }
  plat_global_unlock(mem);
  return out;
}

Crop crop_of(int handle) {
  Crop c{};
  IMG_get_croprect(handle, &c.x, &c.y, &c.width, &c.height);
  return c;
}

StatusLog& status_log() {
  static StatusLog log;
  return log;
}

namespace {
int count_status(int32_t, int32_t total) {
  StatusLog& log = status_log();
  ++log.calls;
  log.total = total;
  // The stopping call is counted too, and stop_at 0 never stops.
  return log.stop_at && log.calls == log.stop_at ? StatusLog::kStop : 0;
}
}  // namespace

void status_start(int stop_at) {
  status_log() = StatusLog{};
  status_log().stop_at = stop_at;
  IMG_set_statusbar(0, count_status, 1);
}

void status_stop() { IMG_set_statusbar(0, nullptr, 0); }

}  // namespace processtest
