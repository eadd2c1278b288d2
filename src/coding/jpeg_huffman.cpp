/*
 * Derives canonical code ranges per length from the counts, then resolves each 10-bit pattern
 * against those finished ranges, so that short codes decode in one look-up.
 */
#include "coding/jpeg_huffman.h"

namespace imgkit {

void jpeg_build_huffman(JpegHuffmanTable* t) {
  int32_t code = 0;
  int index = 0;
  for (int l = 1; l <= 16; ++l) {
    t->first[l] = index;
    t->mincode[l] = code;
    if (t->bits[l] == 0) {
      t->maxcode[l] = -1;
    } else {
      code += t->bits[l];
      index += t->bits[l];
      t->maxcode[l] = code - 1;
    }
    // With one 2-bit code and five 3-bit codes, 00 is followed by 010 to 110.
    code <<= 1;
  }
  t->maxcode[16] = t->maxcode[17] = 32767;
  for (int pattern = 0; pattern < (1 << kJpegLookaheadBits); ++pattern) {
    uint16_t entry = 0;
    for (int l = 1; l <= kJpegLookaheadBits; ++l) {
      int32_t c = pattern >> (kJpegLookaheadBits - l);
      // Empty lengths hold -1, so they are passed over; if no length matches, entry stays 0 and
      // decoding continues with longer codes.
      if (c > t->maxcode[l]) continue;
      int32_t off = c - t->mincode[l];
      entry = off >= 0 && off < t->bits[l] ? static_cast<uint16_t>(l << 8 | t->huffval[t->first[l] + off])
                                           : kJpegLookaheadBad;
      break;
    }
    t->lookahead[pattern] = entry;
    t->coefficient[pattern] = 0;
    int length = entry >> 8, size = entry & 15;
    if (entry != 0 && entry != kJpegLookaheadBad && size != 0 && length + size <= kJpegLookaheadBits) {
      uint32_t v = static_cast<uint32_t>(pattern >> (kJpegLookaheadBits - length - size)) & ((1u << size) - 1);
      int32_t value = jpeg_extend(v, size);
      // The low four bits are at least 2 here, so 0 unambiguously means no shortcut.
      t->coefficient[pattern] =
          static_cast<int32_t>(static_cast<uint32_t>(value) << 16) | (entry & 0xF0) | (length + size);
    }
  }
  t->defined = true;
}

}  // namespace imgkit
