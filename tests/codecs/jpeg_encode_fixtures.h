// JPEG encoder test fixtures: source images in memory (24-bit or palette), the stream our
// encoder makes of them, and the marker segments of a stream.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "imgkit.h"
#include "support/test_support.h"

namespace jpegtest {

using testsupport::Picture;

// An image as the save pipeline hands it to a writer: header with palette, rows top first in
// DIB layout (blue, green, red for 24 bits; indices for 8).
struct Source {
  IMG_IMAGEHEADER header{};
  std::vector<uint8_t> rows;
  uint32_t stride = 0;
  int fetch_error = 0;       // returned by the fetch callback once this many rows were fetched
  int fetch_error_after = -1;

  Source(int width, int height, int bits);
  int width() const { return header.bmi.biWidth; }
  int height() const { return header.bmi.biHeight; }
  void set_rgb(int x, int y, uint8_t r, uint8_t g, uint8_t b);
  void set_index(int x, int y, uint8_t index);
  void set_palette(int i, uint8_t r, uint8_t g, uint8_t b);
  // What a decoder should approximately see.
  Picture picture() const;
};

// A smooth colour picture (gradients and a slow wave) in 24 bits.
Source smooth_rgb(int width, int height);
// The same picture through a 6 x 6 x 6 colour palette, or as 256 grey levels.
Source smooth_palette(int width, int height);
Source smooth_grey(int width, int height);

// Our stream of a source at a quality: the save's result in *result (bytes or the error).
std::vector<uint8_t> encode(const Source& source, int quality, int* result = nullptr);

// Marker segments: marker byte and the bytes after the length field.
struct Segment {
  uint8_t marker;
  std::vector<uint8_t> payload;
};
// Segments up to and including SOS; *scan_start gets the offset of the entropy-coded data.
std::vector<Segment> segments(const std::vector<uint8_t>& stream, size_t* scan_start = nullptr);
// The entropy-coded bytes: from the end of SOS to the EOI marker (excluded).
std::vector<uint8_t> scan_data(const std::vector<uint8_t>& stream);

double psnr(const Picture& a, const Picture& b);

}  // namespace jpegtest
