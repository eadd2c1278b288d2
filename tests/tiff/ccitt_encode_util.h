// Runs the fax encoders over test pictures and decodes their streams again.
#pragma once

#include <cstdint>
#include <vector>

#include "coding/ccitt_encode.h"
#include "fax_test_util.h"
#include "imgkit.h"

namespace faxtest {

enum class Coding { kHuffman, kGroup3, kGroup4 };

struct EncodeCase {
  Coding coding;
  imgkit::FaxBitOrder order;
};

// The picture as a 1-bit image: with the usual palette (black, white) bit 1 is white; with
// `white_first` the palette is (white, black) and the bits say the opposite.
struct PictureImage {
  const Bilevel* picture;
  bool white_first = false;
  IMG_IMAGEHEADER header{};
  int fetch_result = 0;    // what the fetch callback answers (negative: fails)
  int32_t fail_at_row = -1;  // the row it first fails at, or -1 for never
};
void make_image(PictureImage* image, const Bilevel& picture, bool white_first = false);
// The fetch callback over a PictureImage: packed rows of `bytes` bytes, padding bits set.
int fetch_picture(void* context, uint8_t* buffer, int line_number, int bytes);

// Encodes into memory (room: `capacity` bytes, 0 for plenty). Returns the encoder's result;
// the stream goes to `out`.
int encode_image(const EncodeCase& c, PictureImage& image, std::vector<uint8_t>* out,
                 size_t capacity = 0);
std::vector<uint8_t> encode_picture(const EncodeCase& c, const Bilevel& picture);

// Decodes a stream of ours with our decoder; the first mismatching row, or -1.
int decode_mismatch(const EncodeCase& c, const std::vector<uint8_t>& stream, const Bilevel& picture);

// Rows of alternating pixels: the most codes a row can have.
Bilevel alternating_picture(uint32_t width, uint32_t height);

}  // namespace faxtest
