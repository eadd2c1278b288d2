// CCITT fax decoding: modified Huffman and Group 3 one-dimensional (T.4), Group 3
// two-dimensional (T.4, with its segmented variant) and Group 4 (T.6), for the TIFF reader, the
// facsimile containers and IMG_decompress_fax.
//
// A decoder reads coded bytes from the stream's current position and hands every finished row
// to the row callback: 1-bit pixels, 1 = white, most significant bit first, the 1-bit DIB row
// size in bytes. The record supplies width, length (rows of the whole image), compression
// field, photometric (0: rows are complemented), fill order (2: bytes stored least significant
// bit first) and strip byte count (segmented input: the first segment's byte count).
#pragma once

#include <cstdint>

#include "tiff/tiff_fields.h"

namespace imgkit {

// A finished row. A negative result stops the decoder, which returns it.
using FaxRowFn = int (*)(void* user, uint8_t* row, uint32_t row_index, uint32_t bytes);

// The widest row the changing-element lists are made for; wider records give -3.
constexpr uint32_t kFaxMaxWidth = 1u << 20;

// What a call did, for callers that size an image by its data.
struct FaxOutcome {
  uint32_t rows_decoded = 0;  // rows that came from the coded data, not the white fill after it
};

// The three decoders. Each decodes `row_count` rows whose first is image row `first_row` (the
// two-dimensional ones stop at the record's length), returns 0, -1 when its memory cannot be
// had, -3 for a width of 0 or above kFaxMaxWidth, or the callback's negative result.
//
// One-dimensional: field 2 rows are byte-aligned; field 3 rows end with EOL and three EOLs in
// a row (the return to control) end the data; any other field has neither.
int fax_decode_1d(const tiff_fields& record, int fd, uint32_t first_row, uint32_t row_count,
                  FaxRowFn row, void* user, FaxOutcome* outcome = nullptr);
// Group 3 two-dimensional: field 45 reads an EOL and a tag bit before every row; any other
// field reads segmented input, rows 0 and 1 behind an EOL and a bit (row 0 one-dimensional),
// all later rows two-dimensional.
int fax_decode_g3_2d(const tiff_fields& record, int fd, uint32_t first_row, uint32_t row_count,
                     FaxRowFn row, void* user, FaxOutcome* outcome = nullptr);
// Group 4: field 4 reads the stream as it is; any other field reads segmented input.
// In both two-dimensional decoders a row without EOL in front that starts with EOL anyway is
// the end of the data (T.6 EOFB, or a return to control).
int fax_decode_g4(const tiff_fields& record, int fd, uint32_t first_row, uint32_t row_count,
                  FaxRowFn row, void* user, FaxOutcome* outcome = nullptr);

// The decoder for a TIFF compression value (2, 3, 45, 4), or null.
using FaxDecodeFn = int (*)(const tiff_fields&, int, uint32_t, uint32_t, FaxRowFn, void*,
                            FaxOutcome*);
FaxDecodeFn fax_decoder_for_compression(uint32_t compression);

}  // namespace imgkit
