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
  switch (filter) {
    case 1:
      for (size_t i = 0; i < lead; ++i) out[i] = row[i];
      for (size_t i = bpp; i < n; ++i) out[i] = static_cast<uint8_t>(row[i] - row[i - bpp]);
      break;
    case 2:
      for (size_t i = 0; i < n; ++i) out[i] = static_cast<uint8_t>(row[i] - prior[i]);
      break;
    case 3:
      for (size_t i = 0; i < lead; ++i) out[i] = static_cast<uint8_t>(row[i] - (prior[i] >> 1));
      for (size_t i = bpp; i < n; ++i) out[i] = static_cast<uint8_t>(row[i] - ((row[i - bpp] + prior[i]) >> 1));
      break;
    case 4:
      for (size_t i = 0; i < lead; ++i) out[i] = static_cast<uint8_t>(row[i] - prior[i]);
      for (size_t i = bpp; i < n; ++i) out[i] = static_cast<uint8_t>(row[i] - paeth(row[i - bpp], prior[i], prior[i - bpp]));
      break;
    default:
      for (size_t i = 0; i < n; ++i) out[i] = row[i];
      break;
  }
}

}  // namespace imgkit
