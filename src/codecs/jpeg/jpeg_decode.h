// JPEG/JFIF decoder: the ".jpg" reader, also entered by the readers whose files carry a JPEG
// stream inside (TIFF with an interchange-format offset or JPEG strips, PICT, Targa type 156,
// IOCA).
#pragma once

#include <cstdint>

#include "coding/jpeg_idct.h"
#include "imgkit.h"

namespace imgkit {

// Reader entry. `start` is where the search for the start-of-image marker begins (it is looked
// for over 1001 positions, so a caller may hand the start of its own record). Delivers 8-bit
// grey rows (one component, "tiff" palette) or 24-bit blue-green-red rows (three or four).
int jpeg_read(uint32_t start, IMG_LINE_CALLBACK line, void* user, IMG_HEADER_CALLBACK header, int fd);

// What a container knows about the stream it hands over.
struct JpegStreamOptions {
  // Three-component samples are red, green and blue (a TIFF with photometric RGB), delivered
  // as stored instead of converted from YCbCr.
  bool rgb_samples = false;
  // Four-component samples are cyan, magenta, yellow and black as stored (a TIFF with
  // photometric separated), whatever Adobe segment the stream has or lacks.
  bool cmyk_samples = false;
  // A stream of tables (SOI, DQT and DHT segments, EOI; TIFF's JPEGTables) read before the
  // image's own segments, which may then leave them out; the image stream's SOI is optional.
  int tables_fd = -1;
};
int jpeg_read_stream(uint32_t start, IMG_LINE_CALLBACK line, void* user, IMG_HEADER_CALLBACK header, int fd,
                     const JpegStreamOptions& options);

}  // namespace imgkit
