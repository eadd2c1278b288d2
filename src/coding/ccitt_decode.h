// CCITT fax decoding: modified Huffman and Group 3 one-dimensional (T.4), Group 3
// two-dimensional (T.4, with its segmented variant) and Group 4 (T.6), for the TIFF reader, the
// facsimile containers and IMG_decompress_fax.
//
// A decoder reads coded bytes from the stream's current position and hands every finished row
// to the row callback: 1-bit pixels, 1 = white, most significant bit first, the 1-bit DIB row
// size in bytes. Its parameters are its own record, FaxParams; each container translates its
// fields into it.
#pragma once

#include <cstdint>

namespace imgkit {

// A finished row. A negative result stops the decoder, which returns it.
using FaxRowFn = int (*)(void* user, uint8_t* row, uint32_t row_index, uint32_t bytes);

// The widest row the changing-element lists are made for; wider records give -3.
constexpr uint32_t kFaxMaxWidth = 1u << 20;

// What a call did, for callers that size an image by its data.
struct FaxOutcome {
  uint32_t rows_decoded = 0;  // rows that came from the coded data, not the white fill after it
};

// How the rows are coded.
enum class FaxCoding : uint8_t {
  kModifiedHuffman,   // one-dimensional, every row starting on a byte boundary, no EOLs
  kG3OneD,            // one-dimensional, rows ending with EOL; three EOLs in a row (the
                      // return to control) end the data
  kOneDPlain,         // one-dimensional, neither byte alignment nor EOLs
  kG3TwoD,            // an EOL and a tag bit before every row, the bit picking its coding
  kG3TwoDSegmented,   // segmented input: rows 0 and 1 behind an EOL and a bit (row 0
                      // one-dimensional), all later rows two-dimensional
  kG4,                // T.6, the stream as it is
  kG4Segmented,       // T.6 in segmented input
};

struct FaxParams {
  FaxCoding coding = FaxCoding::kG4;
  uint32_t width = 0;
  uint32_t rows = 0;            // rows of the whole image: the two-dimensional codings stop there
  bool lsb_first = false;       // bytes stored least significant bit first
  bool complement = false;      // rows come out complemented (stored with 1 = black)
  uint32_t first_segment = 0;   // segmented input: the first segment's byte count
};

// Decodes `row_count` rows whose first is image row `first_row`. Returns 0, -1 when its memory
// cannot be had, -3 for a width of 0 or above kFaxMaxWidth, or the callback's negative result.
// In the two-dimensional codings a row without EOL in front that starts with EOL anyway is the
// end of the data (T.6 EOFB, or a return to control).
int fax_decode(const FaxParams& params, int fd, uint32_t first_row, uint32_t row_count, FaxRowFn row,
               void* user, FaxOutcome* outcome = nullptr);

}  // namespace imgkit
