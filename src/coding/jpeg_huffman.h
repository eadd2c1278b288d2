// JPEG Huffman tables (T.81 Annex C and F.2.2.3) and symbol decoding, shared by JPEG/JFIF
// streams and both TIFF JPEG schemes.
//
// The code register is 16 bits wide and compared as a signed value: a code that has not
// matched by 15 bits is taken as a 16-bit code whatever its top bit (the standard tables have
// 16-bit codes with the top bit set). Codes of up to kLookaheadBits bits are settled by one
// table look-up that gives what the bit-by-bit procedure gives.
#pragma once

#include <cstdint>

#include "core/bit_window_jpeg.h"

namespace imgkit {

constexpr int kJpegLookaheadBits = 10;
constexpr uint16_t kJpegLookaheadBad = 0xFFFF;

struct JpegHuffmanTable {
  bool defined = false;
  uint8_t bits[17] = {};      // code counts by length, 1..16
  uint8_t huffval[256] = {};
  int32_t maxcode[18] = {};   // -1 for a length with no codes; 16 and 17 forced to 32767
  int32_t mincode[17] = {};
  int32_t first[17] = {};     // index of the first symbol of each length
  // Codes of up to kJpegLookaheadBits bits resolved at once: length << 8 | symbol; 0 when the
  // code is longer; kJpegLookaheadBad when the code the procedure settles on names no symbol.
  uint16_t lookahead[1 << kJpegLookaheadBits] = {};
  // For AC use: codes whose symbol has a non-zero size and whose extra bits also fit in the
  // look-ahead: value << 16 | run << 4 | bits taken, the value extended but not dequantised.
  int32_t coefficient[1 << kJpegLookaheadBits] = {};
};

// Builds the decoding tables from bits[] and huffval[] (at most 256 symbols) and marks the
// table defined.
void jpeg_build_huffman(JpegHuffmanTable* t);

// T.81 EXTEND of an s-bit magnitude (s >= 1).
inline int32_t jpeg_extend(uint32_t v, int s) {
  return v < (1u << (s - 1)) ? static_cast<int32_t>(v) + 1 - (1 << s) : static_cast<int32_t>(v);
}

// Decodes one symbol; -1 when the code names no symbol of the table. The window holds at
// least 16 bits. A failing code consumes 16 bits, so that exhausted() then tells whether it
// was made of the zero bits past the data.
[[gnu::always_inline]] inline int jpeg_decode_symbol(JpegBitWindow& in, const JpegHuffmanTable& t) {
  uint16_t e = t.lookahead[in.peek(kJpegLookaheadBits)];
  if (e != 0) {
    if (e == kJpegLookaheadBad) {
      in.skip(16);
      return -1;
    }
    in.skip(e >> 8);
    return e & 0xFF;
  }
  uint32_t bits16 = in.peek(16);
  int l = kJpegLookaheadBits + 1;
  int32_t code = 0;
  for (; l < 16; ++l) {
    code = static_cast<int32_t>(bits16 >> (16 - l));
    if (code <= t.maxcode[l]) break;
  }
  if (l == 16) code = static_cast<int32_t>(bits16);
  int32_t off = code - t.mincode[l];
  if (off < 0 || off >= t.bits[l]) {
    in.skip(16);
    return -1;
  }
  in.skip(l);
  return t.huffval[t.first[l] + off];
}

}  // namespace imgkit
