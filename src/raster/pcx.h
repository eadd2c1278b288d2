// PCX images: the reader (also for the pages of DCX files), the writer and its line encoder.
#pragma once

#include <cstdint>

#include "core/reader_protocol.h"

namespace imgkit {

constexpr uint32_t kPcxHeaderBytes = 128;

// Reads the PCX image at byte `start`; its data end at `end` (the stream's end for -1), where
// an 8-bit image keeps its 256-colour palette. Returns 1 or a negative code.
int pcx_read_at(uint32_t start, int64_t end, IMG_LINE_CALLBACK line, void* user,
                IMG_HEADER_CALLBACK header, int fd);

// Save code 2.
int pcx_write(int fd, const IMG_BITMAPINFOHEADER* header, IMG_FETCH_CALLBACK fetch, void* context);
int pcx_write_limits(const IMG_BITMAPINFOHEADER* header);  // 0, or -3 for sizes the header cannot hold

// Run-length encodes one plane line and writes it: 0, -1 or -9.
int pcx_encode_line(int fd, const uint8_t* bytes, int count);

}  // namespace imgkit
