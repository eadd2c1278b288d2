// Baseline JPEG entropy coding for the encoder: the example Huffman tables of ITU-T T.81
// Annex K, their code tables (Annex C), and the coder of one quantised block into a bit stream
// with 0xFF byte stuffing.
#pragma once

#include <cstddef>
#include <cstdint>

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

// Code and length per symbol; symbols the Annex K tables of ITU-T T.81 do not list have length 0.
struct JpegCodeTable {
  uint16_t code[256];
  uint8_t length[256];
};
void jpeg_derive_codes(const JpegHuffmanSpec& spec, JpegCodeTable* table);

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

// The most bytes one block can produce: a 16-bit DC code with 11 bits, 63 AC codes of 16 bits
// with 10 bits each, every byte stuffed.
constexpr size_t kJpegMaxBlockBytes = 2 * ((16 + 11 + 63 * 26 + 7) / 8);

// Bits most significant first into a byte buffer, each 0xFF byte followed by a stuffed zero.
// The caller keeps at least kJpegMaxBlockBytes of room past `out` before each block.
class JpegBitWriter {
 public:
  explicit JpegBitWriter(uint8_t* out) : out_(out) {}
  uint8_t* position() const { return out_; }
  void set_position(uint8_t* out) { out_ = out; }

  // Appends the low n bits of value (n <= 32, higher bits of value zero).
  void put(uint32_t value, int n) {
    total_bits_ += static_cast<uint32_t>(n);
    if (n > free_) {
      int rest = n - free_;
      bits_ = (bits_ << free_) | (uint64_t{value} >> rest);
      flush_word();
      bits_ = value & ((uint64_t{1} << rest) - 1);
      free_ = 64 - rest;
    } else {
      bits_ = (bits_ << n) | value;
      free_ -= n;
    }
  }

  // Completes the stream with zero bits up to a multiple of 16 bits in all (one whole unit of
  // zeros when nothing was put), and writes every pending byte.
  void finish();

 private:
  void flush_word();
  void put_byte(uint8_t b) {
    *out_++ = b;
    if (b == 0xFF) *out_++ = 0;
  }

  uint8_t* out_;
  uint64_t bits_ = 0;
  int free_ = 64;
  uint32_t total_bits_ = 0;  // modulo 2^32: only its low four bits matter
};

// Bit i set when coefficient i (natural order) is not zero.
uint64_t jpeg_nonzero_mask(const int16_t coefficients[64]);

// One block's coefficients in natural order, quantised, with their jpeg_nonzero_mask; codes DC
// as the difference from *predictor (clamped to what the tables can code; the predictor
// advances by what was coded) and AC with runs of zeros, clamped to +-1023.
void jpeg_encode_block(const int16_t coefficients[64], uint64_t nonzero_natural, int16_t* predictor,
                           const JpegCodeTable& dc, const JpegCodeTable& ac, JpegBitWriter* out);

}  // namespace imgkit
