/*
 * Assembles BMP files in memory from plain field values, so that tests can also write headers no
 * decoder should accept; nothing is checked here. The info header and palette are built first,
 * because the file header put before them stores sizes that depend on their length.
 */
#include "raster/bmp_fixtures.h"

#include <algorithm>

namespace {

// Low byte first, the byte order of BMP fields.
void put16(Bytes& b, uint32_t v) {
  b.push_back(static_cast<uint8_t>(v));
  b.push_back(static_cast<uint8_t>(v >> 8));
}
void put32(Bytes& b, uint32_t v) {
  put16(b, v & 0xFFFF);
  put16(b, v >> 16);
}

}  // namespace

Bytes bmp_bytes(const BmpFields& s) {
  Bytes h;
  if (s.header_size == 12) {
    put32(h, 12);
    put16(h, static_cast<uint32_t>(s.width));
    put16(h, static_cast<uint32_t>(s.height));
    put16(h, 1);
    put16(h, s.bits);
  } else {
    put32(h, s.header_size);
    put32(h, static_cast<uint32_t>(s.width));
    put32(h, static_cast<uint32_t>(s.height));
    put16(h, 1);
    put16(h, s.bits);
    put32(h, s.compression);
    put32(h, 0);
    put32(h, static_cast<uint32_t>(s.x_ppm));
    put32(h, static_cast<uint32_t>(s.y_ppm));
    put32(h, s.colours_used);
    put32(h, 0);
    for (uint32_t m : s.masks) put32(h, m);
    // Masks start at offset 40. A 56-byte header with three masks reaches 52 bytes and is padded
    // to 56; masks running past the declared size are cut off.
    if (s.header_size > 40) h.resize(std::max<size_t>(h.size(), s.header_size), 0);
    if (s.header_size > 40 && h.size() > s.header_size) h.resize(s.header_size);
    if (s.header_size < 40) h.resize(s.header_size);
  }
  h.insert(h.end(), s.palette.begin(), s.palette.end());
  Bytes f;
  if (s.file_header) {
    f = {'B', 'M'};
    put32(f, static_cast<uint32_t>(14 + h.size() + s.body.size()));
    put32(f, 0);
    put32(f, static_cast<uint32_t>(14 + h.size()));
  }
  f.insert(f.end(), h.begin(), h.end());
  f.insert(f.end(), s.body.begin(), s.body.end());
  return f;
}

Bytes grey_palette(int entries, int entry_bytes) {
  Bytes p;
  for (int i = 0; i < entries; ++i) {
    // 16 entries give steps of 17, and 256 give v = i. The maximum avoids a division by zero for a
    // single entry.
    uint8_t v = static_cast<uint8_t>(i * 255 / std::max(1, entries - 1));
    p.insert(p.end(), {v, v, v});
    if (entry_bytes == 4) p.push_back(0);
  }
  return p;
}

