// Targa: the ".tga" reader and the writers of save codes 3 and 32.
#pragma once

#include "core/reader_protocol.h"

namespace imgkit {

int targa_read(uint32_t start, IMG_LINE_CALLBACK line, void* user, IMG_HEADER_CALLBACK header, int fd);
int targa_write(int fd, const IMG_BITMAPINFOHEADER* header, IMG_FETCH_CALLBACK fetch, void* context);
int targa_write16(int fd, const IMG_BITMAPINFOHEADER* header, IMG_FETCH_CALLBACK fetch, void* context);
int targa_write_limits(const IMG_BITMAPINFOHEADER* header);  // 0, or -3 beyond the 16-bit sizes

}  // namespace imgkit
