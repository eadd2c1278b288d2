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

// Pixels in 32-bit lanes: each lane pairs a pixel's blue and green as 16-bit values (and its red
// with a zero), so one multiply-add per weight pair gives the weighted sums exactly.
IMGKIT_AVX2_INLINE __m256i weigh(__m256i blue_green, __m256i red, int32_t blue_green_weights, int32_t red_weight) {
  return _mm256_srai_epi32(_mm256_add_epi32(_mm256_madd_epi16(blue_green, _mm256_set1_epi32(blue_green_weights)),
                                            _mm256_madd_epi16(red, _mm256_set1_epi32(red_weight))),
                           10);
}

// The luminance of the eight pixels of `src` (four in each 128-bit half, from its first byte).
IMGKIT_AVX2_INLINE __m256i luminance_of_eight(__m256i src) {
  const __m256i blue_green = _mm256_setr_epi8(0, -1, 1, -1, 3, -1, 4, -1, 6, -1, 7, -1, 9, -1, 10, -1,
                                              0, -1, 1, -1, 3, -1, 4, -1, 6, -1, 7, -1, 9, -1, 10, -1);
  const __m256i red = _mm256_setr_epi8(2, -1, -1, -1, 5, -1, -1, -1, 8, -1, -1, -1, 11, -1, -1, -1,
                                       2, -1, -1, -1, 5, -1, -1, -1, 8, -1, -1, -1, 11, -1, -1, -1);
  return _mm256_sub_epi32(weigh(_mm256_shuffle_epi8(src, blue_green), _mm256_shuffle_epi8(src, red), 603 << 16 | 120, 308),
                          _mm256_set1_epi32(128));
}

// Sixteen pixels: the colour differences are kept for the left pixel of each pair only, so
// they are worked out for those eight alone.
__attribute__((target("avx2"))) void convert_avx2(const uint8_t* p, int32_t width, int16_t* y, int16_t* cb,
                                                   int16_t* cr) {
  // The first and third pixel of each half (its four pixels), in the half's two low and two
  // high lanes alike; the blend below keeps one pair from each source.
  const __m256i even_blue_green = _mm256_setr_epi8(0, -1, 1, -1, 6, -1, 7, -1, 0, -1, 1, -1, 6, -1, 7, -1,
                                                   0, -1, 1, -1, 6, -1, 7, -1, 0, -1, 1, -1, 6, -1, 7, -1);
  const __m256i even_red = _mm256_setr_epi8(2, -1, -1, -1, 8, -1, -1, -1, 2, -1, -1, -1, 8, -1, -1, -1,
                                            2, -1, -1, -1, 8, -1, -1, -1, 2, -1, -1, -1, 8, -1, -1, -1);
  // After the pack, 32-bit lane i holds the differences of pairs: Cb 0-1, 4-5, Cr 0-1, 4-5, Cb 2-3,
  // 6-7, Cr 2-3, 6-7 (in eights of left pixels).
  const __m256i in_order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
  int32_t x = 0;
  for (; x + 16 <= width; x += 16) {
    const uint8_t* px = p + 3 * static_cast<size_t>(x);
    // Pixels 0-3 and 4-7, 8-11 and 12-15.
    const __m256i a = _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(px + 12), reinterpret_cast<const __m128i*>(px));
    const __m256i b = _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(px + 36), reinterpret_cast<const __m128i*>(px + 24));
    __m256i luminance = _mm256_permute4x64_epi64(_mm256_packs_epi32(luminance_of_eight(a), luminance_of_eight(b)), 0xD8);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(y + x), luminance);
    // Left pixels 0, 1, 4, 5 in the low half, 2, 3, 6, 7 in the high one.
    const __m256i blue_green = _mm256_blend_epi32(_mm256_shuffle_epi8(a, even_blue_green), _mm256_shuffle_epi8(b, even_blue_green), 0xCC);
    const __m256i red = _mm256_blend_epi32(_mm256_shuffle_epi8(a, even_red), _mm256_shuffle_epi8(b, even_red), 0xCC);
    const __m256i blue_difference = weigh(blue_green, red, int32_t(uint32_t(-339) << 16 | 512), uint16_t(-178));
    const __m256i red_difference = weigh(blue_green, red, int32_t(uint32_t(-429) << 16 | uint16_t(-83)), 512);
    const __m256i both = _mm256_permutevar8x32_epi32(_mm256_packs_epi32(blue_difference, red_difference), in_order);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(cb + x / 2), _mm256_castsi256_si128(both));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(cr + x / 2), _mm256_extracti128_si256(both, 1));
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
