// A few lines of TIFF reading for tests that need the coded strips of a file some other tool
// wrote: the first directory's size, coding fields and strips, nothing decoded.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace testsupport {

struct TiffStrips {
  uint32_t width = 0, length = 0;
  uint32_t compression = 1, photometric = 0, fill_order = 1, t4_options = 0;
  uint32_t rows_per_strip = 0xFFFFFFFEu;
  std::vector<std::vector<uint8_t>> strips;  // the coded bytes of each strip, in order
};

// False when the file is no TIFF this reader understands.
bool read_tiff_strips(const std::string& path, TiffStrips* out);

}  // namespace testsupport
