// Sun raster: the ".ras" reader and the writer of save code 37.
#pragma once

#include "core/reader_protocol.h"

namespace imgkit {

int sun_read(uint32_t start, IMG_LINE_CALLBACK line, void* user, IMG_HEADER_CALLBACK header, int fd);
int sun_write(int fd, const IMG_BITMAPINFOHEADER* header, IMG_FETCH_CALLBACK fetch, void* context);

}  // namespace imgkit
