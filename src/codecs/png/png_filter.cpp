// The five PNG row filters (none, sub, up, average, Paeth), both ways.
#include <cstdlib>
#include <cstring>

#include "core/cpu_features.h"

#if IMGKIT_X86_VECTORS
#include <immintrin.h>
#endif

#include "codecs/png/png.h"

namespace imgkit {

namespace {

// Written without branches on the data: the compiler turns the choices into conditional moves.
inline uint8_t paeth(int a, int b, int c) {
  int pa = std::abs(b - c), pb = std::abs(a - c), pc = std::abs(a + b - 2 * c);
  int bc = pb <= pc ? b : c;
  return static_cast<uint8_t>(pa <= pb && pa <= pc ? a : bc);
}

#if IMGKIT_X86_VECTORS
// The filters of 3- and 4-byte pixels a pixel at a time in vector lanes (each pixel depends on
// the one before it, so the gain is in doing its channels together), and up over whole vectors.
// Pixels are loaded and stored 4 bytes at a time; for 3-byte pixels the fourth byte written is
// the next pixel's first, which its own store then sets right, and the row's last pixel goes
// through a scalar tail so that nothing past the row is touched.
IMGKIT_AVX2_INLINE __m128i load_pixel(const uint8_t* p) {
  int32_t v;
  std::memcpy(&v, p, 4);
  return _mm_cvtsi32_si128(v);
}
IMGKIT_AVX2_INLINE void store_pixel(uint8_t* p, __m128i v) {
  const int32_t x = _mm_cvtsi128_si32(v);
  std::memcpy(p, &x, 4);
}

__attribute__((target("avx2"))) void unfilter_vector(int filter, const uint8_t* src, const uint8_t* prior, uint8_t* row,
                                                     size_t n, size_t bpp) {
  if (filter == 2) {
    size_t i = 0;
    for (; i + 32 <= n; i += 32) {
      const __m256i s = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + i));
      const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(prior + i));
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(row + i), _mm256_add_epi8(s, b));
    }
    for (; i < n; ++i) row[i] = static_cast<uint8_t>(src[i] + prior[i]);
    return;
  }
  // Whole pixels whose 4-byte load and store stay inside the row.
  const size_t pixels = n / bpp;
  const size_t vector_pixels = bpp == 4 ? pixels : (pixels ? pixels - 1 : 0);
  const __m128i zero = _mm_setzero_si128();
  size_t i = 0;
  if (filter == 1) {
    __m128i a = zero;
    for (size_t k = 0; k < vector_pixels; ++k, i += bpp) {
      a = _mm_add_epi8(a, load_pixel(src + i));
      store_pixel(row + i, a);
    }
  } else if (filter == 3) {
    __m128i a = zero;
    const __m128i one = _mm_set1_epi8(1);
    for (size_t k = 0; k < vector_pixels; ++k, i += bpp) {
      const __m128i b = load_pixel(prior + i);
      // The floor of the mean: the rounded-up mean less the odd bit of the sum.
      const __m128i mean = _mm_sub_epi8(_mm_avg_epu8(a, b), _mm_and_si128(_mm_xor_si128(a, b), one));
      a = _mm_add_epi8(load_pixel(src + i), mean);
      store_pixel(row + i, a);
    }
  } else {
    // Paeth in 16-bit lanes. |p - a| = |b - c| does not depend on the left pixel, which keeps
    // the chain from one pixel to the next short.
    __m128i a = zero, c = zero;
    for (size_t k = 0; k < vector_pixels; ++k, i += bpp) {
      const __m128i b = _mm_unpacklo_epi8(load_pixel(prior + i), zero);
      const __m128i bc = _mm_sub_epi16(b, c);
      const __m128i pa = _mm_abs_epi16(bc);
      const __m128i ac = _mm_sub_epi16(a, c);
      const __m128i pb = _mm_abs_epi16(ac);
      const __m128i pc = _mm_abs_epi16(_mm_add_epi16(ac, bc));
      // pa <= pb && pa <= pc picks a; else pb <= pc picks b; else c.
      const __m128i not_a = _mm_or_si128(_mm_cmpgt_epi16(pa, pb), _mm_cmpgt_epi16(pa, pc));
      const __m128i b_or_c = _mm_blendv_epi8(b, c, _mm_cmpgt_epi16(pb, pc));
      const __m128i predictor = _mm_blendv_epi8(a, b_or_c, not_a);
      const __m128i x = _mm_add_epi8(_mm_packus_epi16(predictor, predictor), load_pixel(src + i));
      store_pixel(row + i, x);
      a = _mm_unpacklo_epi8(x, zero);
      c = b;
    }
  }
  // The rest (the last 3-byte pixel) the scalar way.
  for (; i < n; ++i) {
    const int left = i >= bpp ? row[i - bpp] : 0, up = prior[i], corner = i >= bpp ? prior[i - bpp] : 0;
    const int predictor = filter == 1 ? left : filter == 3 ? (left + up) >> 1 : paeth(left, up, corner);
    row[i] = static_cast<uint8_t>(src[i] + predictor);
  }
}

// Filtering looks only at unfiltered bytes, so whole vectors go at once: 16 bytes at a time in
// 16-bit lanes for Paeth, 32 in bytes for the others. From byte `bpp` on; the caller does the
// first pixel and what is left past the returned index.
__attribute__((target("avx2"))) size_t filter_vector(int filter, const uint8_t* row, const uint8_t* prior, size_t n,
                                                     size_t bpp, uint8_t* out) {
  size_t i = bpp;
  if (filter == 4) {
    for (; i + 16 <= n; i += 16) {
      const __m256i a = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(row + i - bpp)));
      const __m256i b = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(prior + i)));
      const __m256i c = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(prior + i - bpp)));
      const __m256i bc = _mm256_sub_epi16(b, c), ac = _mm256_sub_epi16(a, c);
      const __m256i pa = _mm256_abs_epi16(bc), pb = _mm256_abs_epi16(ac), pc = _mm256_abs_epi16(_mm256_add_epi16(ac, bc));
      const __m256i not_a = _mm256_or_si256(_mm256_cmpgt_epi16(pa, pb), _mm256_cmpgt_epi16(pa, pc));
      const __m256i b_or_c = _mm256_blendv_epi8(b, c, _mm256_cmpgt_epi16(pb, pc));
      const __m256i predictor = _mm256_blendv_epi8(a, b_or_c, not_a);
      // Back to bytes: the packs work within 128-bit halves, so the halves are put in order.
      const __m256i packed = _mm256_permute4x64_epi64(_mm256_packus_epi16(predictor, predictor), 0x08);
      const __m128i x = _mm_sub_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(row + i)), _mm256_castsi256_si128(packed));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), x);
    }
    return i;
  }
  const __m256i one = _mm256_set1_epi8(1);
  for (; i + 32 <= n; i += 32) {
    const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row + i));
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row + i - bpp));
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(prior + i));
    __m256i predictor = a;
    if (filter == 2) {
      predictor = b;
    } else if (filter == 3) {
      predictor = _mm256_sub_epi8(_mm256_avg_epu8(a, b), _mm256_and_si256(_mm256_xor_si256(a, b), one));
    }
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), _mm256_sub_epi8(x, predictor));
  }
  return i;
}

__attribute__((target("avx2"))) size_t magnitude_vector(const uint8_t* p, size_t n, size_t* done) {
  const __m256i zero = _mm256_setzero_si256();
  __m256i sum = zero;
  size_t i = 0;
  for (; i + 32 <= n; i += 32) {
    const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i));
    sum = _mm256_add_epi64(sum, _mm256_sad_epu8(_mm256_min_epu8(x, _mm256_sub_epi8(zero, x)), zero));
  }
  *done = i;
  const __m128i half = _mm_add_epi64(_mm256_castsi256_si128(sum), _mm256_extracti128_si256(sum, 1));
  return static_cast<size_t>(_mm_cvtsi128_si64(half) + _mm_extract_epi64(half, 1));
}
// RGB to BGR five pixels at a time, as long as a 16-byte load and store stay inside the row (the
// 16th byte stored is the next pixel's, which the next store sets right): the pixels done.
__attribute__((target("avx2"))) size_t swap_vector(const uint8_t* raw, size_t count, uint8_t* out) {
  const __m128i order = _mm_setr_epi8(2, 1, 0, 5, 4, 3, 8, 7, 6, 11, 10, 9, 14, 13, 12, 15);
  size_t x = 0;
  for (; x + 6 <= count; x += 5) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(raw + 3 * x));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 3 * x), _mm_shuffle_epi8(v, order));
  }
  return x;
}

#endif

}  // namespace

void png_unfilter_row(int filter, const uint8_t* src, const uint8_t* prior, uint8_t* row, size_t n, size_t bpp) {
#if IMGKIT_X86_VECTORS
  // In place, a 3-byte pixel's 4-byte store would spoil the next pixel's input.
  if (vector_paths() && filter >= 1 && filter <= 4 && (filter == 2 || bpp == 4 || (bpp == 3 && src != row))) {
    unfilter_vector(filter, src, prior, row, n, bpp);
    return;
  }
#endif
  switch (filter) {
    case 1:
      for (size_t i = 0; i < bpp && i < n; ++i) row[i] = src[i];
      for (size_t i = bpp; i < n; ++i) row[i] = static_cast<uint8_t>(src[i] + row[i - bpp]);
      break;
    case 2:
      for (size_t i = 0; i < n; ++i) row[i] = static_cast<uint8_t>(src[i] + prior[i]);
      break;
    case 3:
      for (size_t i = 0; i < bpp && i < n; ++i) row[i] = static_cast<uint8_t>(src[i] + (prior[i] >> 1));
      for (size_t i = bpp; i < n; ++i) row[i] = static_cast<uint8_t>(src[i] + ((row[i - bpp] + prior[i]) >> 1));
      break;
    case 4:
      for (size_t i = 0; i < bpp && i < n; ++i) row[i] = static_cast<uint8_t>(src[i] + prior[i]);
      for (size_t i = bpp; i < n; ++i) row[i] = static_cast<uint8_t>(src[i] + paeth(row[i - bpp], prior[i], prior[i - bpp]));
      break;
    default:
      if (row != src) std::memcpy(row, src, n);
      break;
  }
}

void png_unfilter(int filter, uint8_t* row, const uint8_t* prior, size_t n, size_t bpp) {
  png_unfilter_row(filter, row, prior, row, n, bpp);
}

void png_filter(int filter, const uint8_t* row, const uint8_t* prior, size_t n, size_t bpp, uint8_t* out) {
  const size_t lead = bpp < n ? bpp : n;  // the first pixel has no left neighbour
  size_t from = bpp;                     // where the scalar loops below start
#if IMGKIT_X86_VECTORS
  if (vector_paths() && filter >= 1 && filter <= 4 && n > bpp) from = filter_vector(filter, row, prior, n, bpp, out);
#endif
  switch (filter) {
    case 1:
      for (size_t i = 0; i < lead; ++i) out[i] = row[i];
      for (size_t i = from; i < n; ++i) out[i] = static_cast<uint8_t>(row[i] - row[i - bpp]);
      break;
    case 2:
      for (size_t i = 0; i < lead; ++i) out[i] = static_cast<uint8_t>(row[i] - prior[i]);
      for (size_t i = from; i < n; ++i) out[i] = static_cast<uint8_t>(row[i] - prior[i]);
      break;
    case 3:
      for (size_t i = 0; i < lead; ++i) out[i] = static_cast<uint8_t>(row[i] - (prior[i] >> 1));
      for (size_t i = from; i < n; ++i) out[i] = static_cast<uint8_t>(row[i] - ((row[i - bpp] + prior[i]) >> 1));
      break;
    case 4:
      for (size_t i = 0; i < lead; ++i) out[i] = static_cast<uint8_t>(row[i] - prior[i]);
      for (size_t i = from; i < n; ++i) out[i] = static_cast<uint8_t>(row[i] - paeth(row[i - bpp], prior[i], prior[i - bpp]));
      break;
    default:
      for (size_t i = 0; i < n; ++i) out[i] = row[i];
      break;
  }
}

void png_swap_red_blue(const uint8_t* in, size_t count, uint8_t* out) {
  size_t x = 0;
#if IMGKIT_X86_VECTORS
  if (vector_paths()) x = swap_vector(in, count, out);
#endif
  for (; x < count; ++x) {
    const uint8_t r = in[3 * x], g = in[3 * x + 1], b = in[3 * x + 2];
    out[3 * x] = b;
    out[3 * x + 1] = g;
    out[3 * x + 2] = r;
  }
}

size_t png_magnitude(const uint8_t* p, size_t n) {
  size_t sum = 0, i = 0;
#if IMGKIT_X86_VECTORS
  if (vector_paths()) sum = magnitude_vector(p, n, &i);
#endif
  for (; i < n; ++i) sum += p[i] < 128 ? p[i] : 256 - p[i];
  return sum;
}

}  // namespace imgkit
