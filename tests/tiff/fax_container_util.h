// Shared pieces of the facsimile container tests: decoding a file in memory through the
// library's readers, coded streams from independent tools, and libtiff's reading of a stream.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "fax_test_util.h"
#include "imgkit.h"

namespace faxtest {

// What a reader delivered through the line sink.
struct Delivered {
  int result = 0;
  bool header_called = false;
  IMG_BITMAPINFOHEADER header{};
  std::vector<std::vector<uint8_t>> rows;  // by line number
};
Delivered read_file_bytes(const std::vector<uint8_t>& file, int page = 0);
// The first row where the delivered rows (1 = white) differ from the picture, or -1; also a
// row missing, or of another width.
int delivered_mismatch(const Delivered& d, const Bilevel& picture);

// Raw streams of independent encoders, most significant bit first: pbmtog3 (Group 3
// one-dimensional) and ImageMagick's group4: coder.
std::vector<uint8_t> pbmtog3_stream(const Bilevel& picture);
std::vector<uint8_t> imagemagick_group4_stream(const Bilevel& picture);
// The same bytes, each turned round (fill order 2).
std::vector<uint8_t> reversed_bits(std::vector<uint8_t> bytes);
// libtiff's reading of a raw stream (fax2tiff, then tifftopnm): its first `height` rows.
Bilevel libtiff_decode(const std::vector<uint8_t>& stream, uint32_t width, uint32_t height, bool group4,
                       bool lsb_first);

// Saves the picture through the writer of a save code into memory; the file, or empty on failure
// (the code in *result).
std::vector<uint8_t> save_picture(const Bilevel& picture, int code, int* result = nullptr,
                                  int32_t dpi_x = 0, int32_t dpi_y = 0);

}  // namespace faxtest
