// Sequential (baseline and extended Huffman) block decoding, shared by JPEG/JFIF streams and
// both TIFF JPEG schemes: the DC difference and AC run/size symbols of T.81 F.2.2, with
// dequantisation folded in. Products and the DC predictor wrap at 16 bits.
#pragma once

#include <cstdint>
#include <cstring>

#include "coding/jpeg_huffman.h"
#include "core/bit_window_jpeg.h"
#include "core/errors.h"

namespace imgkit {

// Zigzag position -> natural (row-major) position, T.81 Figure A.6.
constexpr uint8_t kJpegZigzag[64] = {
    0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  12, 19, 26, 33, 40, 48,
    41, 34, 27, 20, 13, 6,  7,  14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23,
    30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

// The transform takes its coefficients transposed (horizontal frequency major): the first pass
// then reads each of its eight inputs as one contiguous run of eight rows.
constexpr int jpeg_transposed(int natural) { return (natural & 7) * 8 + (natural >> 3); }
struct JpegZigzagTable {
  uint8_t v[64];
};
constexpr JpegZigzagTable make_jpeg_zigzag_transposed() {
  JpegZigzagTable t{};
  for (int k = 0; k < 64; ++k) t.v[k] = static_cast<uint8_t>(jpeg_transposed(kJpegZigzag[k]));
  return t;
}
constexpr JpegZigzagTable kJpegZigzagTransposed = make_jpeg_zigzag_transposed();

// Rows of a block that hold non-zero coefficients, one bit per natural row; kJpegDcOnly when
// the only coefficient is DC (the whole block is then one value).
constexpr int kJpegDcOnly = 0x100;

// What one component's blocks are decoded with.
struct JpegBlockCoder {
  int16_t predictor = 0;
  const uint16_t* quant = nullptr;  // zigzag order
  const JpegHuffmanTable* dc = nullptr;
  const JpegHuffmanTable* ac = nullptr;
};

// n bits the caller knows the window holds.
inline uint32_t jpeg_take_bits(JpegBitWindow& in, int n) {
  uint32_t v = in.peek(n);
  in.skip(n);
  return v;
}

// Decodes a DC difference and adds it to the predictor (16-bit wrap); false for a code that
// names no symbol. The window has been refilled.
[[gnu::always_inline]] inline bool jpeg_decode_dc(JpegBitWindow& in, JpegBlockCoder& c) {
  int s = jpeg_decode_symbol(in, *c.dc);
  if (s < 0) return false;
  s &= 15;
  int32_t diff = s == 0 ? 0 : jpeg_extend(jpeg_take_bits(in, s), s);
  c.predictor = static_cast<int16_t>(c.predictor + diff);
  return true;
}

// Decodes one block into dequantised, transposed coefficients; returns its row mask, or
// kErrBadHeader for a code that names no symbol or a run past coefficient 63.
[[gnu::always_inline]] inline int jpeg_decode_block(JpegBitWindow& in, JpegBlockCoder& c, int16_t coef[64]) {
  for (int i = 0; i < 64; i += 8) std::memset(coef + i, 0, 16);  // vector stores, not a string store
  in.refill();
  if (!jpeg_decode_dc(in, c)) return kErrBadHeader;
  coef[0] = static_cast<int16_t>(c.predictor * c.quant[0]);
  int rows = 0;
  const JpegHuffmanTable& ac = *c.ac;
  for (int k = 1; k < 64; ++k) {
    if (in.bits() < 32) in.refill();
    int32_t fast = ac.coefficient[in.peek(kJpegLookaheadBits)];
    if (fast != 0) {
      k += (fast >> 4) & 15;
      in.skip(fast & 15);
      if (k > 63) return kErrBadHeader;
      int16_t v = static_cast<int16_t>((fast >> 16) * c.quant[k]);
      coef[kJpegZigzagTransposed.v[k]] = v;
      if (v != 0) rows |= 1 << (kJpegZigzag[k] >> 3);
      continue;
    }
    int sym = jpeg_decode_symbol(in, ac);
    if (sym < 0) return kErrBadHeader;
    if (sym == 0) break;
    k += sym >> 4;
    if (k > 63) return kErrBadHeader;
    int size = sym & 15;
    if (size != 0) {
      int16_t v = static_cast<int16_t>(jpeg_extend(jpeg_take_bits(in, size), size) * c.quant[k]);
      coef[kJpegZigzagTransposed.v[k]] = v;
      if (v != 0) rows |= 1 << (kJpegZigzag[k] >> 3);
    }
  }
  return rows == 0 ? kJpegDcOnly | (coef[0] != 0) : rows | (coef[0] != 0);
}

}  // namespace imgkit
