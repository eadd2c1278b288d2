// The decode pipeline: reader entries, the line sink protocol, the DIB builder sink, default
// palettes and the threshold matrix.
#pragma once

#include <cstdint>

#include "imgkit.h"

namespace imgkit {

// A reader entry. `start` is the image's byte offset in the stream when page 0 was asked for,
// or (page | kPageFlag) for another page (page in the low 16 bits). Returns 0 or 1 on success,
// a negative code on failure. It calls header once, then line for every image line.
using ReaderFn = int (*)(uint32_t start, IMG_LINE_CALLBACK line, void* user,
                         IMG_HEADER_CALLBACK header, int fd);
constexpr uint32_t kPageFlag = 0x80000000u;
inline bool start_is_page(uint32_t start) { return (start & kPageFlag) != 0; }
inline int start_page(uint32_t start) { return start_is_page(start) ? static_cast<int>(start & 0xFFFF) : 0; }

// The reader for a detected extension ("bmp", without the dot), or null.
ReaderFn reader_for_extension(const char* ext);
// Registers a reader at run time, ahead of the table (null removes it); returns the previous.
ReaderFn reader_register(const char* ext, ReaderFn read);
// Whether a reader is registered under the extension (it may not be built yet).
bool reader_extension_known(const char* ext);

// Ordered dither matrix shared by the reductions, dithering and low-colour display.
extern const uint8_t kThresholdMatrix[8][8];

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

// The row copy of processing functions: status report, then the row store.
int dib_row_put_progress(const uint8_t* src, uint8_t* rows, uint32_t index, uint32_t row_size,
                         int32_t total);

}  // namespace imgkit
