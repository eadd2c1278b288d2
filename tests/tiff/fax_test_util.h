// Pictures and decode helpers shared by the fax decoder tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "coding/ccitt_decode.h"

namespace faxtest {

// A bilevel picture, true = black, top row first.
struct Bilevel {
  uint32_t width = 0, height = 0;
  std::vector<std::vector<bool>> rows;
};

enum class Content { kText, kRuns, kNoise };
// Deterministic pictures: blocks of glyph-like strokes on white; rows of runs from 1 pixel up
// to past 2560 in both colours (every terminating, make-up and extended make-up code); random
// dots, about one pixel in three black.
Bilevel make_picture(Content content, uint32_t width, uint32_t height);
void write_pbm(const std::string& path, const Bilevel& picture);

// Rows as a decoder delivered them, by row index.
struct Rows {
  std::vector<std::vector<uint8_t>> bytes;
  std::vector<int> calls;       // deliveries per index
  std::vector<uint32_t> lengths;
  uint32_t extra_calls = 0;      // indexes at or past the size asked for
};
int collect_row(void* user, uint8_t* row, uint32_t index, uint32_t bytes);

// The decoder's parameters for an image: coding, width, rows, and whether rows come out
// complemented (photometric 0).
imgkit::FaxParams fax_params(imgkit::FaxCoding coding, uint32_t width, uint32_t rows, uint32_t photometric);

// Runs the decoder over bytes held in the memory stream.
int decode_bytes(const imgkit::FaxParams& params,
                 const std::vector<uint8_t>& data, uint32_t first_row, uint32_t row_count,
                 Rows* rows, imgkit::FaxOutcome* outcome = nullptr);

// The first row (or -1) where the decoded rows (1 = white) differ from the picture within its
// width; `first` is the picture row that row index `first` stands for.
int first_mismatch(const Rows& rows, const Bilevel& picture);
// Whether a handle's image is the picture exactly (size and every pixel).
std::string compare_handle(int handle, const Bilevel& picture);

// Bits written as text ("0011 0101": spaces ignored), packed most significant first.
std::vector<uint8_t> pack_bits(const std::string& text);

}  // namespace faxtest
