/*
 * Turns quantised blocks into a byte-stuffed Huffman bit stream. jpeg_derive_codes expands a table
 * specification into one word per symbol and must run before a block is coded with that table. The
 * block coder writes the DC difference, then walks the mask from jpeg_nonzero_mask, and carries
 * state between blocks only in the predictor and the bit writer. One inlined coder serves both the
 * plain and the bit-instruction paths, chosen at run time; jpeg_finish_bits ends the segment after
 * the last block.
 */
#include "coding/jpeg_huffman_encode.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdlib>
#include <iterator>

#include "core/byte_order.h"
#include "core/cpu_features.h"

namespace imgkit {

namespace {

constexpr uint8_t kDcSymbols[12] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};

// Each symbol is a zero run in the high four bits and a size in the low four: 16 runs by 10 sizes,
// plus 0x00 and 0xF0, make 162. The order matters, as codes are handed out by position.
constexpr uint8_t kAcLuminanceSymbols[162] = {
    0x01, 0x02, 0x03, 0x00, 0x04, 0x11, 0x05, 0x12, 0x21, 0x31, 0x41, 0x06, 0x13, 0x51, 0x61,
    0x07, 0x22, 0x71, 0x14, 0x32, 0x81, 0x91, 0xa1, 0x08, 0x23, 0x42, 0xb1, 0xc1, 0x15, 0x52,
    0xd1, 0xf0, 0x24, 0x33, 0x62, 0x72, 0x82, 0x09, 0x0a, 0x16, 0x17, 0x18, 0x19, 0x1a, 0x25,
    0x26, 0x27, 0x28, 0x29, 0x2a, 0x34, 0x35, 0x36, 0x37, 0x38, 0x39, 0x3a, 0x43, 0x44, 0x45,
    0x46, 0x47, 0x48, 0x49, 0x4a, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5a, 0x63, 0x64,
    0x65, 0x66, 0x67, 0x68, 0x69, 0x6a, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7a, 0x83,
    0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8a, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99,
    0x9a, 0xa2, 0xa3, 0xa4, 0xa5, 0xa6, 0xa7, 0xa8, 0xa9, 0xaa, 0xb2, 0xb3, 0xb4, 0xb5, 0xb6,
    0xb7, 0xb8, 0xb9, 0xba, 0xc2, 0xc3, 0xc4, 0xc5, 0xc6, 0xc7, 0xc8, 0xc9, 0xca, 0xd2, 0xd3,
    0xd4, 0xd5, 0xd6, 0xd7, 0xd8, 0xd9, 0xda, 0xe1, 0xe2, 0xe3, 0xe4, 0xe5, 0xe6, 0xe7, 0xe8,
    0xe9, 0xea, 0xf1, 0xf2, 0xf3, 0xf4, 0xf5, 0xf6, 0xf7, 0xf8, 0xf9, 0xfa,
};

constexpr uint8_t kAcChrominanceSymbols[162] = {
    0x00, 0x01, 0x02, 0x03, 0x11, 0x04, 0x05, 0x21, 0x31, 0x06, 0x12, 0x41, 0x51, 0x07, 0x61,
    0x71, 0x13, 0x22, 0x32, 0x81, 0x08, 0x14, 0x42, 0x91, 0xa1, 0xb1, 0xc1, 0x09, 0x23, 0x33,
    0x52, 0xf0, 0x15, 0x62, 0x72, 0xd1, 0x0a, 0x16, 0x24, 0x34, 0xe1, 0x25, 0xf1, 0x17, 0x18,
    0x19, 0x1a, 0x26, 0x27, 0x28, 0x29, 0x2a, 0x35, 0x36, 0x37, 0x38, 0x39, 0x3a, 0x43, 0x44,
    0x45, 0x46, 0x47, 0x48, 0x49, 0x4a, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5a, 0x63,
    0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x6a, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7a,
    0x82, 0x83, 0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8a, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97,
    0x98, 0x99, 0x9a, 0xa2, 0xa3, 0xa4, 0xa5, 0xa6, 0xa7, 0xa8, 0xa9, 0xaa, 0xb2, 0xb3, 0xb4,
    0xb5, 0xb6, 0xb7, 0xb8, 0xb9, 0xba, 0xc2, 0xc3, 0xc4, 0xc5, 0xc6, 0xc7, 0xc8, 0xc9, 0xca,
    0xd2, 0xd3, 0xd4, 0xd5, 0xd6, 0xd7, 0xd8, 0xd9, 0xda, 0xe2, 0xe3, 0xe4, 0xe5, 0xe6, 0xe7,
    0xe8, 0xe9, 0xea, 0xf2, 0xf3, 0xf4, 0xf5, 0xf6, 0xf7, 0xf8, 0xf9, 0xfa,
};


constexpr uint8_t kEndOfBlock = 0x00;
// Run 15 with size 0: fifteen zeros and the zero coefficient after them.
constexpr uint8_t kZeroRun16 = 0xF0;

// The size category of T.81 F.1.2 (the number of significant bits of |v|, 0 for 0) and the
// `size` low bits that follow a size code: v itself, or v - 1 for a negative v.
struct Amplitude {
  uint32_t bits;
  uint32_t size;
};
// For v = -5, sign is -1, the magnitude 5 gives size 3, and -6 masked to three bits gives 010. For
// 0 both size and bits are 0, so nothing follows the code.
[[gnu::always_inline]] inline Amplitude amplitude(int v) {
  const int sign = v >> 31;  // -1 for a negative v
  const auto size = static_cast<uint32_t>(std::bit_width(static_cast<uint32_t>((v ^ sign) - sign)));
  return {static_cast<uint32_t>(v + sign) & ((1u << size) - 1), size};
}

// The size and amplitude bits of every AC value the coder takes (-kJpegMaxAc .. kJpegMaxAc),
// the bits above the size in one entry.
struct AcAmplitudes {
  // Ten amplitude bits above four size bits take 14 of the 16.
  uint16_t entry[2 * kJpegMaxAc + 1];
};
constexpr AcAmplitudes make_ac_amplitudes() {
  AcAmplitudes t{};
  for (int v = -kJpegMaxAc; v <= kJpegMaxAc; ++v) {
    const int magnitude = v < 0 ? -v : v;
    uint32_t size = 0;
    while ((magnitude >> size) != 0) ++size;
    const uint32_t bits = static_cast<uint32_t>(v < 0 ? v - 1 : v) & ((1u << size) - 1);
    t.entry[v + kJpegMaxAc] = static_cast<uint16_t>(bits << 4 | size);
  }
  return t;
}
constexpr AcAmplitudes kAcAmplitudes = make_ac_amplitudes();

}  // namespace

const JpegHuffmanSpec kJpegDcLuminance = {{0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0}, kDcSymbols, 12};
const JpegHuffmanSpec kJpegDcChrominance = {{0, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0}, kDcSymbols, 12};
// The counts must add up to symbol_count: 37 codes of up to 15 bits and 0x7d = 125 of 16 bits give
// 162.
const JpegHuffmanSpec kJpegAcLuminance = {{0, 2, 1, 3, 3, 2, 4, 3, 5, 5, 4, 4, 0, 0, 1, 0x7d},
                                          kAcLuminanceSymbols, 162};
const JpegHuffmanSpec kJpegAcChrominance = {{0, 2, 1, 2, 4, 4, 3, 4, 7, 5, 4, 4, 0, 1, 2, 0x77},
                                            kAcChrominanceSymbols, 162};


void jpeg_derive_codes(const JpegHuffmanSpec& spec, JpegCodeTable* table) {
  *table = JpegCodeTable{};
  // Annex C: codes of each length follow in symbol order, one more than the last, and the
  // running code doubles with each further length.
  uint32_t code = 0;
  int k = 0;
  for (int length = 1; length <= 16; ++length) {
    // The second condition keeps k inside the symbol list should the counts add up to more. In the
    // DC luminance table symbol 0 gets code 00, symbols 1 to 5 get 010 to 110, and symbol 6 gets
    // 1110.
    for (int n = 0; n < spec.counts[length - 1] && k < spec.symbol_count; ++n, ++k) {
      const uint32_t symbol = spec.symbols[k], size = symbol & 15;
      // A 16-bit code, size 10 and the 5-bit length field need 31 bits, so the word holds the
      // largest Annex K entry. The length field then reads 26, within its limit of 31.
      table->entry[symbol] = (code++ << size) << 5 | (static_cast<uint32_t>(length) + size);
    }
    // Runs for lengths without codes too, or the longer codes would come out too short in value.
    code <<= 1;
  }
  std::copy(std::begin(kAcAmplitudes.entry), std::end(kAcAmplitudes.entry), table->amplitude);
  std::copy(std::begin(kJpegZigzag), std::end(kJpegZigzag), table->zigzag);
}

void jpeg_finish_bits(StuffingBitWriter* out) {
  const uint32_t total = out->total_bits();
  // After 35 bits, 13 are added to reach 48; after 32, the outer mask turns 16 into 0.
  const uint32_t padding = total == 0 ? 16 : (16 - (total & 15)) & 15;
  if (padding > 0) out->put(0, padding);
  out->flush();
}

uint64_t jpeg_nonzero_mask(const int16_t coefficients[64]) {
  uint64_t m = 0;
  // The flag is widened to 64 bits before the shift because k goes up to 63. A non-zero
  // coefficient at natural index 8 sets bit 2.
  for (int k = 0; k < 64; ++k) m |= uint64_t{coefficients[kJpegZigzag[k]] != 0} << k;
  return m;
}

namespace {

[[gnu::always_inline]] inline void encode_block(const int16_t coefficients[64], uint64_t nonzero, int16_t* predictor,
                                                const JpegCodeTable& dc, const JpegCodeTable& ac,
                                                StuffingBitWriter* writer) {
  // A local copy, so that the stores of bytes (which may alias anything) leave its state in
  // registers.
  StuffingBitWriter out = *writer;
  // From predictor 0, a DC of 3000 is coded as 2047 and the predictor becomes 2047, as in a
  // decoder. An equal DC in the next block then codes the remaining 953.
  const int difference =
      std::min(std::max<int>(static_cast<int16_t>(coefficients[0] - *predictor), -kJpegMaxDcDifference), kJpegMaxDcDifference);
  *predictor = static_cast<int16_t>(*predictor + difference);
  Amplitude a = amplitude(difference);
  uint32_t entry = dc.entry[a.size];
  // The shifted code has zeros in its low size bits, so OR appends the amplitude. With the
  // luminance table, -5 becomes 100 then 010, six bits in one put.
  out.put(entry >> 5 | a.bits, entry & 31);

  // Non-zero AC positions as bits, walked from the lowest.
  nonzero &= ~uint64_t{1};
  // Position 0 is DC, so a coefficient at position 1 has run 0.
  int last = 0;
  const uint32_t zero_run16 = ac.entry[kZeroRun16];
  // Pointing at the middle of the table lets a negative coefficient index it directly.
  const uint16_t* amplitudes = ac.amplitude + kJpegMaxAc;
  while (nonzero) {
    const int k = std::countr_zero(nonzero);
    nonzero &= nonzero - 1;
    int run = k - last - 1;
    last = k;
    // With last = 1 and k = 20 the run is 18: one zero-run code, then a symbol with run 2. What
    // remains is below 16 and fits the symbol's high four bits.
    for (; run >= 16; run -= 16) out.put(zero_run16 >> 5, zero_run16 & 31);
    // The mask must match the coefficients: a set bit over a zero would give size 0, which with
    // run 0 is the end-of-block symbol. A value beyond kJpegMaxAc would index outside the table.
    const uint32_t value = amplitudes[coefficients[ac.zigzag[k]]];
    entry = ac.entry[static_cast<uint32_t>(run) << 4 | (value & 15)];
    out.put(entry >> 5 | value >> 4, entry & 31);
  }
  // Trailing zeros are covered by this one code, without zero-run codes before it. A block whose
  // last position is non-zero is already complete and gets none.
  if (last < 63) out.put(ac.entry[kEndOfBlock] >> 5, ac.entry[kEndOfBlock] & 31);
  *writer = out;
}

void encode_block_plain(const int16_t coefficients[64], uint64_t nonzero, int16_t* predictor, const JpegCodeTable& dc,
                        const JpegCodeTable& ac, StuffingBitWriter* writer) {
  encode_block(coefficients, nonzero, predictor, dc, ac, writer);
}

void encode_blocks_plain(const JpegBlockJob* jobs, size_t count, StuffingBitWriter* writer) {
  StuffingBitWriter out = *writer;
  for (size_t i = 0; i < count; ++i) {
    const JpegBlockJob& job = jobs[i];
    encode_block(job.coefficients, job.nonzero, job.predictor, *job.dc, *job.ac, &out);
  }
  *writer = out;
}

#ifdef IMGKIT_X86_VECTORS
IMGKIT_BIT_OPS void encode_blocks_bit_ops(const JpegBlockJob* jobs, size_t count, StuffingBitWriter* writer) {
  StuffingBitWriter out = *writer;
  for (size_t i = 0; i < count; ++i) {
    const JpegBlockJob& job = jobs[i];
    encode_block(job.coefficients, job.nonzero, job.predictor, *job.dc, *job.ac, &out);
  }
  *writer = out;
}

// Variable shifts and bit counts are most of the work per coefficient: their BMI2 and LZCNT
// forms are single instructions.
IMGKIT_BIT_OPS void encode_block_bit_ops(const int16_t coefficients[64], uint64_t nonzero, int16_t* predictor,
                                         const JpegCodeTable& dc, const JpegCodeTable& ac, StuffingBitWriter* writer) {
  encode_block(coefficients, nonzero, predictor, dc, ac, writer);
}
#endif

}  // namespace

void jpeg_encode_block(const int16_t coefficients[64], uint64_t nonzero, int16_t* predictor,
                       const JpegCodeTable& dc, const JpegCodeTable& ac, StuffingBitWriter* writer) {
#ifdef IMGKIT_X86_VECTORS
  if (bit_op_paths()) return encode_block_bit_ops(coefficients, nonzero, predictor, dc, ac, writer);
#endif
  encode_block_plain(coefficients, nonzero, predictor, dc, ac, writer);
}

void jpeg_encode_blocks(const JpegBlockJob* jobs, size_t count, StuffingBitWriter* writer) {
#ifdef IMGKIT_X86_VECTORS
  // Tested once for the whole run of blocks, not once per block.
  if (bit_op_paths()) return encode_blocks_bit_ops(jobs, count, writer);
#endif
  encode_blocks_plain(jobs, count, writer);
}

}  // namespace imgkit
