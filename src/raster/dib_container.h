// The bitmap header and palette of a DIB held inside another file (icons, clipboard files),
// read the way both containers read them.
#pragma once

#include <cstdint>

#include "core/reader_protocol.h"

namespace imgkit {

struct ContainedDib {
  IMG_IMAGEHEADER image{};   // what the line sink is given
  uint32_t compression = 0;  // as stored
  int stored_bits = 0;       // 16 and 32 are delivered as 24
  bool inverted = false;     // a 1-bit palette of (white, black) turned into (black, white)
};

// Reads the 40-byte header and the palette at `at` (a stream position) and leaves the stream at
// the pixel rows. `height` replaces the stored height when not 0 (an icon's stored height
// covers its mask rows too). Refuses bit counts other than 1, 4, 8, 16, 24 and 32 with -3.
int read_contained_dib(int fd, int64_t at, int32_t height, ContainedDib* out);

// Decodes the rows of a contained DIB with the bitmap body decoders (32-bit rows composited
// over white); 1, or a negative code.
int decode_contained_dib(const ContainedDib& dib, int fd, IMG_LINE_CALLBACK line, void* user);

// The written header of a contained DIB: resolutions as dots per inch x 39.37 (0 unless both
// are known), no compression.
void contained_dib_header(const IMG_BITMAPINFOHEADER* image, int32_t height, uint32_t size_image, uint8_t out[40]);

// Writes the palette (4 bytes an entry) and the rows bottom-up, as a contained DIB holds them:
// 0, -9 for a short write, or the fetch callback's negative result.
int write_contained_body(int fd, const IMG_BITMAPINFOHEADER* image, IMG_FETCH_CALLBACK fetch, void* context);

}  // namespace imgkit
