// Transposition of a DIB, one group of source rows at a time: source column j becomes new
// row j. The new rows are written in runs of a whole group, so every cache line of the new
// DIB is filled in one visit; each depth has its own inner loop.
#include <algorithm>
#include <cstring>

#include "core/cpu_features.h"
#include "process/transforms.h"

#ifdef IMGKIT_X86_VECTORS
#include "coding/avx2_transpose.h"
#endif

namespace imgkit {

namespace {

struct Transposer {
  const DibRows& src;
  const DibRows& dst;
  TransposeLayout layout;

  const uint8_t* source_row(int32_t position) const {
    return src.row(layout.reverse_positions ? src.height - 1 - position : position);
  }
  uint8_t* new_row(int32_t column) const { return dst.row(layout.reverse_rows ? src.width - 1 - column : column); }
};

#ifdef IMGKIT_X86_VECTORS
// 24-bit pixels in tiles of eight positions by eight columns: each source row's 24 bytes are
// spread to a pixel per 32-bit lane, the lanes transposed, and each new row's eight pixels
// packed back to 24 bytes. Loads take 32 bytes, so columns stop 11 short of the row's end;
// stores take exactly 24. Fills positions [0, n & ~7) of columns [0, returned). The source rows
// are as many streams as positions, more than the hardware prefetcher follows: each load asks
// for the line four ahead in its row, which halves the time of a large turn.
__attribute__((target("avx2"))) int32_t transpose_pixels3_avx2(const Transposer& t, const uint8_t* const* rows,
                                                               int32_t n, int32_t first) {
  const int32_t whole = n & ~7;
  if (whole == 0) return 0;
  const __m256i spread_lanes = _mm256_setr_epi32(0, 1, 2, 3, 3, 4, 5, 6);
  const __m256i spread = _mm256_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1,  //
                                          0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1);
  const __m256i pack = _mm256_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1,  //
                                        0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
  const __m256i pack_lanes = _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 7, 7);
  int32_t j = 0;
  for (; j + 11 <= t.src.width; j += 8) {
    const size_t at = static_cast<size_t>(j) * 3;
    uint8_t* out[8];
    for (int c = 0; c < 8; ++c) out[c] = t.new_row(j + c) + static_cast<size_t>(first) * 3;
    for (int32_t k = 0; k < whole; k += 8) {
      __m256i v[8];
      for (int i = 0; i < 8; ++i) {
        _mm_prefetch(reinterpret_cast<const char*>(rows[k + i] + at + 256), _MM_HINT_T0);
        __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rows[k + i] + at));
        v[i] = _mm256_shuffle_epi8(_mm256_permutevar8x32_epi32(x, spread_lanes), spread);
      }
      transpose_8x8_epi32(v, v);
      const size_t to = static_cast<size_t>(k) * 3;
      for (int c = 0; c < 8; ++c) {
        __m256i p = _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(v[c], pack), pack_lanes);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out[c] + to), _mm256_castsi256_si128(p));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out[c] + to + 16), _mm256_extracti128_si256(p, 1));
      }
    }
  }
  return j;
}

// 8-bit pixels in tiles of 16 positions by 16 columns, transposed by interleaving bytes, then
// pairs, quads and eights of them. Fills positions [0, n & ~15) of columns [0, returned).
__attribute__((target("avx2"))) int32_t transpose_pixels1_avx2(const Transposer& t, const uint8_t* const* rows,
                                                               int32_t n, int32_t first) {
  const int32_t whole = n & ~15;
  if (whole == 0) return 0;
  int32_t j = 0;
  for (; j + 16 <= t.src.width; j += 16) {
    uint8_t* out[16];
    for (int c = 0; c < 16; ++c) out[c] = t.new_row(j + c) + first;
    for (int32_t k = 0; k < whole; k += 16) {
      __m128i a[16], b[16], c[16], d[16];
      for (int i = 0; i < 16; ++i) {
        _mm_prefetch(reinterpret_cast<const char*>(rows[k + i] + j + 256), _MM_HINT_T0);
        a[i] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[k + i] + j));
      }
      // b[m]: rows 2m and 2m + 1 byte by byte, columns 0-7; b[m + 8] columns 8-15.
      for (int m = 0; m < 8; ++m) {
        b[m] = _mm_unpacklo_epi8(a[2 * m], a[2 * m + 1]);
        b[m + 8] = _mm_unpackhi_epi8(a[2 * m], a[2 * m + 1]);
      }
      // c[g + q], g = 0, 4, 8, 12: rows 4q to 4q + 3, four bytes a column, columns g to g + 3.
      for (int h = 0; h < 16; h += 8) {
        for (int q = 0; q < 4; ++q) {
          c[h + q] = _mm_unpacklo_epi16(b[h + 2 * q], b[h + 2 * q + 1]);
          c[h + 4 + q] = _mm_unpackhi_epi16(b[h + 2 * q], b[h + 2 * q + 1]);
        }
      }
      // d[g + p] and d[g + 2 + p]: rows 8p to 8p + 7, columns g, g + 1 and g + 2, g + 3.
      for (int g = 0; g < 16; g += 4) {
        for (int p = 0; p < 2; ++p) {
          d[g + p] = _mm_unpacklo_epi32(c[g + 2 * p], c[g + 2 * p + 1]);
          d[g + 2 + p] = _mm_unpackhi_epi32(c[g + 2 * p], c[g + 2 * p + 1]);
        }
      }
      for (int g = 0; g < 16; g += 4) {
        for (int r = 0; r < 2; ++r) {
          _mm_storeu_si128(reinterpret_cast<__m128i*>(out[g + 2 * r] + k), _mm_unpacklo_epi64(d[g + 2 * r], d[g + 2 * r + 1]));
          _mm_storeu_si128(reinterpret_cast<__m128i*>(out[g + 2 * r + 1] + k), _mm_unpackhi_epi64(d[g + 2 * r], d[g + 2 * r + 1]));
        }
      }
    }
  }
  return j;
}
#endif

template <int Bytes>
void transpose_bytes(const Transposer& t, int32_t first, int32_t last) {
  const uint8_t* rows[kTransposeGroup];
  int32_t n = last - first;
  for (int32_t k = 0; k < n; ++k) rows[k] = t.source_row(first + k);
  // Columns [0, vector_columns) have positions [0, vector_positions) already.
  int32_t vector_columns = 0, vector_positions = 0;
#ifdef IMGKIT_X86_VECTORS
  if (Bytes == 3 && vector_paths()) {
    vector_columns = transpose_pixels3_avx2(t, rows, n, first);
    vector_positions = n & ~7;
  }
  if (Bytes == 1 && vector_paths()) {
    vector_columns = transpose_pixels1_avx2(t, rows, n, first);
    vector_positions = n & ~15;
  }
#endif
  for (int32_t j = 0; j < t.src.width; ++j) {
    int32_t k = j < vector_columns ? vector_positions : 0;
    uint8_t* out = t.new_row(j) + static_cast<size_t>(first + k) * Bytes;
    size_t at = static_cast<size_t>(j) * Bytes;
    // The lines four ahead in every source row, whenever a column starts a new line: the rows
    // are too many streams for the hardware prefetcher.
    if (k == 0 && at % 64 < Bytes)
      for (int32_t i = 0; i < n; ++i) __builtin_prefetch(rows[i] + at + 256);
    if constexpr (Bytes == 3) {
      // Four-byte moves, each spilling one byte that the next pixel overwrites; never for the
      // last source pixel (its fourth byte may lie past the block) or the last position.
      if (j + 1 < t.src.width) {
        for (; k + 1 < n; ++k, out += 3) {
          uint32_t v;
          std::memcpy(&v, rows[k] + at, 4);
          std::memcpy(out, &v, 4);
        }
      }
    }
    for (; k < n; ++k, out += Bytes) std::memcpy(out, rows[k] + at, Bytes);
  }
}

// 8 x 8 bit matrix held as 8 bytes, most significant byte first, pixel 0 in each byte's top
// bit: afterwards byte b holds what was bit column b.
uint64_t transpose_8x8(uint64_t x) {
  uint64_t t = (x ^ (x >> 7)) & 0x00AA00AA00AA00AAull;
  x ^= t ^ (t << 7);
  t = (x ^ (x >> 14)) & 0x0000CCCC0000CCCCull;
  x ^= t ^ (t << 14);
  t = (x ^ (x >> 28)) & 0x00000000F0F0F0F0ull;
  x ^= t ^ (t << 28);
  return x;
}

// One source byte column at a time down the whole group, so that each of its eight new rows
// gets its bytes for the group in one run.
void transpose_bits(const Transposer& t, int32_t first, int32_t last) {
  int32_t bytes = (t.src.width + 7) / 8;
  int32_t n = last - first;
  const uint8_t* rows[kTransposeGroup];
  for (int32_t k = 0; k < n; ++k) rows[k] = t.source_row(first + k);
  for (int32_t c = 0; c < bytes; ++c) {
    // The lines four ahead in every source row, as for the wider pixels.
    if (c % 64 == 0)
      for (int32_t k = 0; k < n; ++k) __builtin_prefetch(rows[k] + c + 256);
    int32_t columns = std::min<int32_t>(8, t.src.width - 8 * c);
    uint8_t* out[8];
    for (int32_t b = 0; b < columns; ++b) out[b] = t.new_row(8 * c + b) + first / 8;
    for (int32_t p = 0; p < n; p += 8) {
      int32_t m = std::min<int32_t>(8, n - p);
      uint64_t x = 0;
      for (int32_t k = 0; k < 8; ++k) x = x << 8 | (k < m ? rows[p + k][c] : 0);
      x = transpose_8x8(x);
      for (int32_t b = 0; b < columns; ++b) out[b][p / 8] = static_cast<uint8_t>(x >> (56 - 8 * b));
    }
  }
}

// As for bits: one source byte (two columns) at a time down the whole group.
void transpose_nibbles(const Transposer& t, int32_t first, int32_t last) {
  int32_t bytes = (t.src.width + 1) / 2;
  int32_t n = last - first;
  const uint8_t* rows[kTransposeGroup];
  for (int32_t k = 0; k < n; ++k) rows[k] = t.source_row(first + k);
  for (int32_t c = 0; c < bytes; ++c) {
    if (c % 64 == 0)
      for (int32_t k = 0; k < n; ++k) __builtin_prefetch(rows[k] + c + 256);
    uint8_t* even = t.new_row(2 * c) + first / 2;
    uint8_t* odd = 2 * c + 1 < t.src.width ? t.new_row(2 * c + 1) + first / 2 : nullptr;
    for (int32_t p = 0; p < n; p += 2) {
      // Position p takes the high nibble, p + 1 (when there is one) the low.
      uint8_t a = rows[p][c], b = p + 1 < n ? rows[p + 1][c] : 0;
      even[p / 2] = static_cast<uint8_t>((a & 0xF0) | (b >> 4));
      if (odd) odd[p / 2] = static_cast<uint8_t>((a << 4) | (b & 0x0F));
    }
  }
}

}  // namespace

void transpose_positions(const DibRows& src, const DibRows& dst, int32_t first, int32_t last,
                         TransposeLayout layout) {
  Transposer t{src, dst, layout};
  last = std::min(last, src.height);
  for (int32_t p = first; p < last; p += kTransposeGroup) {
    int32_t end = std::min(last, p + kTransposeGroup);
    switch (src.bits) {
      case 1: transpose_bits(t, p, end); break;
      case 4: transpose_nibbles(t, p, end); break;
      case 8: transpose_bytes<1>(t, p, end); break;
      case 24: transpose_bytes<3>(t, p, end); break;
      default: break;
    }
  }
}

}  // namespace imgkit
