// A tiny private format, registered under the WPG extension and save code while a test runs,
// that drives the decode and save pipelines without any real codec.
//
// File: 1 byte 0xFF, "WPC", width u16le, height u16le, bits u8, flags u8, palette
// (4 << bits bytes unless 24 bits), then rows of the DIB row size, top line first.
#pragma once

#include <cstdint>
#include <vector>

#include "imgkit.h"

namespace fake {

struct ReaderBehaviour {
  bool bottom_up = false;      // deliver lines height-1 down to 0
  bool skip_header = false;    // return success without calling the header callback
  int short_bytes = -1;        // when >= 0, report this byte count for every line
  bool stray_lines = false;    // also deliver line numbers -1 and height
  uint32_t last_start = 0;     // what the reader was called with
  int lines_delivered = 0;
};
extern ReaderBehaviour reader;

struct WriterLog {
  IMG_IMAGEHEADER header{};
  std::vector<std::vector<uint8_t>> lines;  // fetched lines, top first
};
extern WriterLog writer;

std::vector<uint8_t> make_file(int width, int height, int bits, const std::vector<uint8_t>& palette,
                               const std::vector<std::vector<uint8_t>>& rows);

// Registers the fake reader ("wpg") and writer (save code 5) for the scope of a test.
class Registration {
 public:
  Registration();
  ~Registration();
};

}  // namespace fake
