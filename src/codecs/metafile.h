// Metafiles holding one bitmap: the Windows metafile (".wmf", save code 6) and WordPerfect
// graphics (".wpg", save code 5). Neither reader draws vector content.
#pragma once

#include "core/reader_protocol.h"

namespace imgkit {

int wmf_read(uint32_t start, IMG_LINE_CALLBACK line, void* user, IMG_HEADER_CALLBACK header, int fd);
int wmf_write(int fd, const IMG_BITMAPINFOHEADER* header, IMG_FETCH_CALLBACK fetch, void* context);

int wpg_read(uint32_t start, IMG_LINE_CALLBACK line, void* user, IMG_HEADER_CALLBACK header, int fd);
int wpg_write(int fd, const IMG_BITMAPINFOHEADER* header, IMG_FETCH_CALLBACK fetch, void* context);

}  // namespace imgkit
