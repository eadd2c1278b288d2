// PNG: the ".png" reader and the writer of save code 44.
#pragma once

#include "core/reader_protocol.h"

namespace imgkit {

int png_read(uint32_t start, IMG_LINE_CALLBACK line, void* user, IMG_HEADER_CALLBACK header, int fd);
int png_write(int fd, const IMG_BITMAPINFOHEADER* header, IMG_FETCH_CALLBACK fetch, void* context);

// The row filters, shared by the reader and the writer. `prior` is the previous row's
// unfiltered bytes (zeros for the first row), `bpp` the bytes per complete pixel (at least 1).
void png_unfilter(int filter, uint8_t* row, const uint8_t* prior, size_t length, size_t bpp);
// The same from `src` into `row` (which may be `src`).
void png_unfilter_row(int filter, const uint8_t* src, const uint8_t* prior, uint8_t* row, size_t length, size_t bpp);
void png_filter(int filter, const uint8_t* row, const uint8_t* prior, size_t length, size_t bpp, uint8_t* out);
// The sum of the bytes' magnitudes as signed values: the usual measure for choosing a filter.
size_t png_magnitude(const uint8_t* p, size_t length);
// Three-byte pixels with their first and third bytes swapped (RGB and BGR), `in` apart from `out`.
void png_swap_red_blue(const uint8_t* in, size_t count, uint8_t* out);

}  // namespace imgkit
