// The TIFF writer: little-endian files of one image per directory in one fixed layout, a page
// added at the end of an existing little-endian TIFF. One writer entry per save code.
#pragma once

#include <cstddef>
#include <cstdint>

#include "imgkit.h"

namespace imgkit {

int tiff_write_none(int fd, const IMG_BITMAPINFOHEADER* header, IMG_FETCH_CALLBACK fetch, void* context);      // 0
int tiff_write_packbits(int fd, const IMG_BITMAPINFOHEADER* header, IMG_FETCH_CALLBACK fetch, void* context);  // 16
int tiff_write_lzw(int fd, const IMG_BITMAPINFOHEADER* header, IMG_FETCH_CALLBACK fetch, void* context);       // 9
int tiff_write_huffman(int fd, const IMG_BITMAPINFOHEADER* header, IMG_FETCH_CALLBACK fetch, void* context);   // 7
int tiff_write_g3(int fd, const IMG_BITMAPINFOHEADER* header, IMG_FETCH_CALLBACK fetch, void* context);        // 8
int tiff_write_g4(int fd, const IMG_BITMAPINFOHEADER* header, IMG_FETCH_CALLBACK fetch, void* context);        // 10
int tiff_write_jpeg(int fd, const IMG_BITMAPINFOHEADER* header, IMG_FETCH_CALLBACK fetch, void* context);      // 40
int tiff_write_deflate(int fd, const IMG_BITMAPINFOHEADER* header, IMG_FETCH_CALLBACK fetch, void* context);   // 45

// PackBits of one row (`n` bytes) into `out`, which holds at least 2 * n + 2 bytes; returns the
// packed length. A repeat packet needs three equal bytes starting before the last three
// positions and takes at most 127; a literal stops before two equal bytes; control 128 is
// never written.
size_t tiff_packbits(const uint8_t* in, size_t n, uint8_t* out);

}  // namespace imgkit
