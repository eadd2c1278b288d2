// PICT: the ".pct" reader (version 1 and 2 pictures, their bitmap opcodes and embedded JPEG)
// and the writer of save code 15.
#pragma once

#include "core/reader_protocol.h"

namespace imgkit {

int pict_read(uint32_t start, IMG_LINE_CALLBACK line, void* user, IMG_HEADER_CALLBACK header, int fd);
int pict_write(int fd, const IMG_BITMAPINFOHEADER* header, IMG_FETCH_CALLBACK fetch, void* context);

}  // namespace imgkit
