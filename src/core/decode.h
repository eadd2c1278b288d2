// The decode pipeline: the DIB builder sink, default palettes and the threshold matrix. The
// reader protocol is in core/reader_protocol.h; readers are found through core/format_table.h.
#pragma once

#include <cstdint>

#include "core/format_table.h"
#include "core/reader_protocol.h"
#include "imgkit.h"

namespace imgkit {

// Ordered dither matrix shared by the reductions, dithering and low-colour display.
extern const uint8_t kThresholdMatrix[8][8];

// The lower level of the two 16-colour palettes: "dither" (the decode reduction and the display)
// and every other kind ("pcx": the fixed-palette reduction).
constexpr int kDitherLow = 200;
constexpr int kSixteenLow = 128;

// Fills the palette after the header by kind name ("tiff", "332", "targa", "dither", "pcx", ...).
void default_palette(IMG_BITMAPINFOHEADER* header, const char* kind);

// Nearest-neighbour horizontal scaling with a 16.16 step: destination pixel i takes source
// pixel floor(i * step / 65536). `start_bit` is the first source pixel's bit offset (1 bit).
// The step is 64 bits wide: a wide crop shown in a narrow rectangle has a step above 2^32.
void line_scale(const uint8_t* src, int start_bit, uint8_t* dst, int32_t dst_width, int bits,
                uint64_t step);

// DIB builder sink: builds a packed DIB in a bitmap slot.
struct DibBuilder {
  IMG_IMAGEHEADER reader_header;  // the reader's own header and palette, as it was given
  int handle = -1;
  int32_t reduction = 0;          // requested bit count, 0 = none
  // The decode size in force for this image (0, 0 = full size), fixed when the header arrives:
  // a callback that changes the setting mid-decode must not change the DIB being filled.
  int32_t decode_width = 0, decode_height = 0;
  bool header_seen = false;
};
int dib_builder_header(IMG_BITMAPINFOHEADER* header, void* builder);
int dib_builder_line(uint8_t* line, void* builder, int line_number, int bytes);
// The header step with the builder's own decode size (none unless the caller set one): fills
// the slot and allocates a fresh DIB block.
int dib_builder_start(DibBuilder* b, const IMG_BITMAPINFOHEADER* header);

// Decodes into a new bitmap handle with a given reader (null: the one detection finds).
int decode_into_handle_with(ReaderFn reader, int fd, int32_t offset, int32_t page);

}  // namespace imgkit
