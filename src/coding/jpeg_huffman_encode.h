// Baseline JPEG entropy coding for the encoder: the example Huffman tables of ITU-T T.81
// Annex K, their code tables (Annex C), and the coder of one quantised block into a bit stream
// with 0xFF byte stuffing.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/bit_writer.h"

namespace imgkit {

// A Huffman table as a DHT segment carries it: code counts per length 1..16, then the symbols.
struct JpegHuffmanSpec {
  uint8_t counts[16];
  const uint8_t* symbols;
  int symbol_count;
};
extern const JpegHuffmanSpec kJpegDcLuminance;    // T.81 Table K.3
extern const JpegHuffmanSpec kJpegDcChrominance;  // Table K.4
extern const JpegHuffmanSpec kJpegAcLuminance;    // Table K.5
extern const JpegHuffmanSpec kJpegAcChrominance;  // Table K.6

// The zigzag order of T.81 Figure A.6: position k of the coded sequence is natural index
// kJpegZigzag[k].
inline constexpr uint8_t kJpegZigzag[64] = {
    0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,
    12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,
    35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
    58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63,
};

// The values the Annex K tables can code: AC sizes up to 10, DC difference sizes up to 11.
constexpr int kJpegMaxAc = 1023;
constexpr int kJpegMaxDcDifference = 2047;

// One word per symbol: the symbol's code shifted left by the symbol's size (its low four bits,
// the amplitude bits that follow the code), then by 5, below it the code's length plus the size.
// So a coded value is (entry >> 5 | amplitude bits) in (entry & 31) bits. Symbols the Annex K
// tables of ITU-T T.81 do not list have length 0.
//
// Beside the codes, what the block coder looks up for every AC value: the value's size (low
// four bits) and amplitude bits above it, at amplitude[value + kJpegMaxAc], and the zigzag
// order. Held with the codes, all three are reached from one address.
struct JpegCodeTable {
  uint32_t entry[256];
  uint16_t amplitude[2 * kJpegMaxAc + 1];
  uint8_t zigzag[64];
};
void jpeg_derive_codes(const JpegHuffmanSpec& spec, JpegCodeTable* table);

// The most bytes one block can produce: a 16-bit DC code with 11 bits, 63 AC codes of 16 bits
// with 10 bits each, every byte stuffed.
constexpr size_t kJpegMaxBlockBytes = 2 * ((16 + 11 + 63 * 26 + 7) / 8);

// Completes an entropy-coded segment with zero bits up to a multiple of 16 bits in all (one
// whole unit of zeros when nothing was put) and writes every pending byte.
void jpeg_finish_bits(StuffingBitWriter* out);

// Bit k set when the coefficient at zigzag position k (natural index kJpegZigzag[k]) is not
// zero.
uint64_t jpeg_nonzero_mask(const int16_t coefficients[64]);

// One block's coefficients in natural order, quantised, with their jpeg_nonzero_mask; codes DC
// as the difference from *predictor (clamped to what the tables can code; the predictor
// advances by what was coded) and AC with runs of zeros. AC must lie within +-kJpegMaxAc
// (jpeg_fdct_quantise clamps them).
void jpeg_encode_block(const int16_t coefficients[64], uint64_t nonzero_natural, int16_t* predictor,
                       const JpegCodeTable& dc, const JpegCodeTable& ac, StuffingBitWriter* out);

// A run of blocks coded in one call, so that the bit writer stays in registers from one to the
// next: each block with its component's predictor and tables, as jpeg_encode_block takes them.
struct JpegBlockJob {
  const int16_t* coefficients;
  uint64_t nonzero;
  int16_t* predictor;
  const JpegCodeTable* dc;
  const JpegCodeTable* ac;
};
void jpeg_encode_blocks(const JpegBlockJob* jobs, size_t count, StuffingBitWriter* out);

}  // namespace imgkit
