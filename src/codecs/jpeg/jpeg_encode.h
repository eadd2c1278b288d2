// Baseline JFIF encoder: the ".jpg" writer (save code 13), also called by the TIFF writer for
// the JPEG stream of its compression 6 files.
#pragma once

#include <cstdint>

#include "imgkit.h"

namespace imgkit {

// Writer entry of save code 13.
int jpeg_write(int fd, const IMG_BITMAPINFOHEADER* header, IMG_FETCH_CALLBACK fetch, void* context);

// The same stream, for a container that embeds it: *stream_bytes gets the number of bytes
// written from the start-of-image marker to the end-of-image marker inclusive.
int jpeg_encode(int fd, const IMG_BITMAPINFOHEADER* header, IMG_FETCH_CALLBACK fetch,
                void* context, uint32_t* stream_bytes);

// The sizes the encoder refuses, before anything is written: 0, -3 (no pixels, or taller than
// the frame header holds) or -1 (wider than the working rows hold).
int jpeg_encode_limits(const IMG_BITMAPINFOHEADER* header);

// Whether the encoder writes an image as one grey component: 8 bits with all 256 palette
// entries grey (a container describing the stream needs the same answer).
bool jpeg_writes_grey(const IMG_BITMAPINFOHEADER* header);

// The quantisation tables of a quality (natural order): the T.81 Annex K example tables
// scaled, quality limited to 1..100, 50 giving the example tables themselves.
void jpeg_quality_tables(int32_t quality, uint8_t luminance[64], uint8_t chrominance[64]);

}  // namespace imgkit
