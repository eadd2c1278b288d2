// CCITT fax encoding of 1-bit images, for the TIFF writer, the raw fax writers and the
// facsimile containers: modified Huffman with byte-aligned rows (TIFF compression 2), Group 3
// one-dimensional with EOL codes (compression 3), and Group 4 (T.6, compression 4).
//
// Both encoders pull the image's rows top first through the fetch callback, packed 1-bit
// pixels most significant bit first, and write the code stream to the stream as they go,
// after whatever header the caller has written. The picture is coded as it looks: with the
// usual palette (black, then white) bit 1 is white; when palette entry 0 is the lighter one
// the bits are complemented while coding, so the coded page is not the image's negative.
//
// The streams are the ones the callers' formats expect, to the bit:
// - compression 3 starts with a fill word and EOL (00 00 00 01); every EOL starts a new 16-bit
//   word of the stream, after at least one fill bit, and is stored as the word 0x0001; the last
//   row is followed by five EOLs and one zero word;
// - compression 2 pads every row to a byte boundary and has no EOLs;
// - Group 4 rows follow each other without alignment and end in four EOLs, of which a last
//   incomplete 16-bit word is left out (the end-of-facsimile-block, the first two, is whole).
//
// Results: 0; -3 for a size the decoders could not read back (width 0 or above 2^20, height
// below 1); -21 for a bit count other than 1; -1 when working memory cannot be had; -9 when a
// write falls short; or the fetch callback's negative result. Working memory is released in
// every case.
#pragma once

#include <cstdint>

#include "imgkit.h"

namespace imgkit {

// Whether the coded bytes are stored least significant bit first (fill order 2). The
// run-length encoder honours it only for compression 3; Group 4 always.
enum class FaxBitOrder : uint8_t { kMsbFirst, kLsbFirst };

// `header` is followed by the image's palette, as every writer receives it. `compression` is
// 2 or 3 (any other value is -3).
int ccitt_encode_runlength(int fd, const IMG_BITMAPINFOHEADER* header, IMG_FETCH_CALLBACK fetch,
                           void* context, FaxBitOrder order, int compression);
int ccitt_encode_g4(int fd, const IMG_BITMAPINFOHEADER* header, IMG_FETCH_CALLBACK fetch,
                    void* context, FaxBitOrder order);
// The sizes both encoders refuse before writing: 0, or -3 for no pixels or a row wider than a
// fax decoder takes.
int ccitt_encode_limits(const IMG_BITMAPINFOHEADER* header);

}  // namespace imgkit
