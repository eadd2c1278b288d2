#include "codecs/jpeg/jpeg_encode_colour.h"

#include "coding/jpeg_fdct.h"
#include "core/cpu_features.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace imgkit {

namespace {

void convert_scalar(const uint8_t* p, int32_t from, int32_t width, int16_t* y, int16_t* cb, int16_t* cr) {
  for (int32_t x = from; x < width; ++x) {
    const uint8_t* px = p + 3 * static_cast<size_t>(x);
    y[x] = jpeg_luminance(px[0], px[1], px[2]);
    if (x % 2 == 0) {
      cb[x / 2] = jpeg_blue_difference(px[0], px[1], px[2]);
      cr[x / 2] = jpeg_red_difference(px[0], px[1], px[2]);
    }
  }
}

#if defined(__x86_64__) || defined(__i386__)

// Eight pixels in 32-bit lanes: each lane pairs a pixel's blue and green as 16-bit values (and
// its red with a zero), so one multiply-add per weight pair gives the weighted sums exactly.
struct Sums {
  __m256i y, cb, cr;
};
IMGKIT_AVX2_INLINE Sums weigh_eight(const uint8_t* p) {
  const __m256i blue_green = _mm256_setr_epi8(0, -1, 1, -1, 3, -1, 4, -1, 6, -1, 7, -1, 9, -1, 10, -1,
                                              0, -1, 1, -1, 3, -1, 4, -1, 6, -1, 7, -1, 9, -1, 10, -1);
  const __m256i red = _mm256_setr_epi8(2, -1, -1, -1, 5, -1, -1, -1, 8, -1, -1, -1, 11, -1, -1, -1,
                                       2, -1, -1, -1, 5, -1, -1, -1, 8, -1, -1, -1, 11, -1, -1, -1);
  __m256i src = _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(p + 12), reinterpret_cast<const __m128i*>(p));
  __m256i bg = _mm256_shuffle_epi8(src, blue_green), r = _mm256_shuffle_epi8(src, red);
  Sums s;
  s.y = _mm256_sub_epi32(
      _mm256_srai_epi32(_mm256_add_epi32(_mm256_madd_epi16(bg, _mm256_set1_epi32(603 << 16 | 120)),
                                         _mm256_madd_epi16(r, _mm256_set1_epi32(308))), 10),
      _mm256_set1_epi32(128));
  s.cb = _mm256_srai_epi32(_mm256_add_epi32(_mm256_madd_epi16(bg, _mm256_set1_epi32(int32_t(uint32_t(-339) << 16 | 512))),
                                            _mm256_madd_epi16(r, _mm256_set1_epi32(uint16_t(-178)))), 10);
  s.cr = _mm256_srai_epi32(_mm256_add_epi32(_mm256_madd_epi16(bg, _mm256_set1_epi32(int32_t(uint32_t(-429) << 16 | uint16_t(-83)))),
                                            _mm256_madd_epi16(r, _mm256_set1_epi32(512))), 10);
  return s;
}

// The even pixels' values of two groups of eight, as eight 16-bit values in order.
IMGKIT_AVX2_INLINE __m128i even_lanes(__m256i a, __m256i b) {
  const __m256i evens = _mm256_setr_epi32(0, 2, 4, 6, 1, 3, 5, 7);
  return _mm_packs_epi32(_mm256_castsi256_si128(_mm256_permutevar8x32_epi32(a, evens)),
                         _mm256_castsi256_si128(_mm256_permutevar8x32_epi32(b, evens)));
}

__attribute__((target("avx2"))) void convert_avx2(const uint8_t* p, int32_t width, int16_t* y, int16_t* cb,
                                                   int16_t* cr) {
  int32_t x = 0;
  for (; x + 16 <= width; x += 16) {
    Sums a = weigh_eight(p + 3 * static_cast<size_t>(x)), b = weigh_eight(p + 3 * static_cast<size_t>(x) + 24);
    __m256i luminance = _mm256_permute4x64_epi64(_mm256_packs_epi32(a.y, b.y), 0xD8);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(y + x), luminance);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(cb + x / 2), even_lanes(a.cb, b.cb));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(cr + x / 2), even_lanes(a.cr, b.cr));
  }
  convert_scalar(p, x, width, y, cb, cr);
}
#endif

}  // namespace

void jpeg_convert_bgr_row(const uint8_t* bgr, int32_t width, int16_t* y, int16_t* cb, int16_t* cr) {
#if defined(__x86_64__) || defined(__i386__)
  if (vector_paths()) return convert_avx2(bgr, width, y, cb, cr);
#endif
  convert_scalar(bgr, 0, width, y, cb, cr);
}

}  // namespace imgkit
