// The TIFF writer's directory: where a page goes in the stream (a new file, or after the last
// directory of an existing little-endian TIFF), and the fixed layout of its directory and the
// values that follow it up to the image data.
#pragma once

#include <cstdint>

#include "imgkit.h"

namespace imgkit {

// What a page's directory says.
struct TiffPageLayout {
  uint32_t width = 0, height = 0;
  int bits = 0;                 // bits per pixel as described: 1, 4, 8 or 24
  uint32_t compression = 0;
  uint16_t photometric = 0;
  uint16_t predictor = 1;       // 2: horizontal differencing (Deflate strips)
  bool colour_map = false;      // ColorMap from palette
  const IMG_RGBQUAD* palette = nullptr;
  int32_t dpi_x = 0, dpi_y = 0;
  uint32_t rows_per_strip = 0;
  uint32_t strips = 1;
  uint32_t strip_bytes = 0;     // the single strip's byte count before any patch
};

// Where the page is: offsets are counted from the TIFF's first byte, `base` in the stream.
struct TiffPagePlace {
  int fd = -1;
  int32_t base = 0;
  uint32_t directory = 0;
  uint32_t byte_counts_field = 0;  // the StripByteCounts entry's value field
  uint32_t data = 0;               // D: the first byte after the directory's values
  // An appended page: the next-directory field that gets the new directory's offset once the
  // page is complete, and the stream's length before the page (where a failure cuts back to).
  bool appending = false;
  uint32_t link_field = 0;
  int32_t old_end = 0;
};

// Whether the file at the stream's position is a TIFF that a save adds a page to (a
// little-endian classic TIFF); any other TIFF is replaced by the save.
bool tiff_takes_page(int fd);

// Reads the stream at its position: a little-endian TIFF gets the page after its last
// directory, at the stream's end rounded up to a word; anything else, and always a memory
// target, gets a new header there. The old chain is not touched: tiff_link_page points its end
// at the new directory once the page is complete, and tiff_abandon_page cuts a failed page
// off again, so that a failed append leaves the file as it was. Leaves the stream where the
// directory goes. -3 for a chain that cannot be read, loops or passes 65535 directories
// (nothing is written then), -9 for a short write.
int tiff_place_page(int fd, TiffPagePlace* place);
int tiff_link_page(const TiffPagePlace& place);
void tiff_abandon_page(const TiffPagePlace& place);

// Writes the directory and its values; the stream ends up at D.
int tiff_write_page_directory(const TiffPageLayout& layout, TiffPagePlace* place);

// Stream position as a TIFF offset, and a 32-bit value written at an offset (the stream is put
// back at its end afterwards).
int64_t tiff_offset_now(const TiffPagePlace& place);
int tiff_patch_u32(const TiffPagePlace& place, uint32_t offset, uint32_t value);

}  // namespace imgkit
