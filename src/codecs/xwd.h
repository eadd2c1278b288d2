// X window dump: the ".xwd" reader and the writer of save code 36.
#pragma once

#include "core/reader_protocol.h"

namespace imgkit {

int xwd_read(uint32_t start, IMG_LINE_CALLBACK line, void* user, IMG_HEADER_CALLBACK header, int fd);
int xwd_write(int fd, const IMG_BITMAPINFOHEADER* header, IMG_FETCH_CALLBACK fetch, void* context);

}  // namespace imgkit
