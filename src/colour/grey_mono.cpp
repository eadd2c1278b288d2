// Grey conversion and the three reductions to black and white: ordered dithering with the
// dispersed-dot threshold matrix or the clustered-dot halftone matrix, and Stucki diffusion.
#include <array>
#include <cstring>
#include <type_traits>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "colour/colour_dib.h"
#include "colour/stucki.h"
#include "core/c_api.h"
#include "core/decode.h"
#include "core/errors.h"
#include "imgkit.h"

namespace imgkit {

namespace {

// Clustered dots: thresholds grow outward from two centres per cell, so the white pixels of a
// level gather in round dots as a printing screen makes them.
constexpr uint8_t kHalftoneMatrix[8][8] = {
    {136, 192, 160, 128, 116, 60, 92, 124}, {168, 232, 224, 212, 84, 20, 28, 40},
    {200, 248, 244, 180, 52, 4, 8, 72},     {152, 184, 216, 148, 100, 68, 36, 104},
    {112, 56, 88, 120, 140, 196, 164, 132}, {80, 16, 24, 44, 172, 236, 228, 208},
    {48, 0, 12, 76, 204, 252, 240, 176},    {96, 64, 32, 108, 156, 188, 220, 144},
};

// Opens the source, refuses 1-bit images, which have nothing left to reduce, and makes the
// result of `bits` bits with the black-and-white table or the grey ramp.
int start(int handle, int bits, SlotDib* source, NewDib* result) {
  int r = source->open(handle);
  if (r < 0) return r;
  if (source->bits() == 1) return kErrFormat;
  if ((r = result->create(source->header(), source->width(), source->height(), bits, NewDib::kFreshTable)) < 0) return r;
  default_palette(result->header(), "tiff");
  return 0;
}

// The 1-bit reductions' luminance of `width` 24-bit pixels (blue, green, red).
void mono_levels_bgr(const uint8_t* p, int32_t width, int32_t* out) {
  int32_t x = 0;
#if defined(__SSE2__)
  // Eight pixels at a time, each read as four bytes, so the last pixel of a row, whose fourth
  // byte may lie past the picture, is left to the plain loop. 30R + 59G + 11B is at most
  // 25500, where (s x 5243) >> 19 is s / 100 exactly.
  const __m128i zero = _mm_setzero_si128();
  const __m128i weights = _mm_setr_epi16(11, 59, 30, 0, 11, 59, 30, 0);
  const __m128i hundredth = _mm_set1_epi16(5243);
  auto four = [&](const uint8_t* q) {
    auto pixel = [q](int k) {
      uint32_t v;
      std::memcpy(&v, q + 3 * k, 4);
      return _mm_cvtsi32_si128(static_cast<int>(v));
    };
    const __m128i bytes =
        _mm_unpacklo_epi64(_mm_unpacklo_epi32(pixel(0), pixel(1)), _mm_unpacklo_epi32(pixel(2), pixel(3)));
    // Per pixel 11B + 59G and 30R side by side, then the two added.
    const __m128i lo = _mm_madd_epi16(_mm_unpacklo_epi8(bytes, zero), weights);
    const __m128i hi = _mm_madd_epi16(_mm_unpackhi_epi8(bytes, zero), weights);
    const __m128 l = _mm_castsi128_ps(lo), h = _mm_castsi128_ps(hi);
    const __m128i even = _mm_castps_si128(_mm_shuffle_ps(l, h, _MM_SHUFFLE(2, 0, 2, 0)));
    const __m128i odd = _mm_castps_si128(_mm_shuffle_ps(l, h, _MM_SHUFFLE(3, 1, 3, 1)));
    return _mm_add_epi32(even, odd);
  };
  for (; x + 8 < width; x += 8) {
    const uint8_t* q = p + 3 * static_cast<size_t>(x);
    const __m128i sums = _mm_packs_epi32(four(q), four(q + 12));
    const __m128i levels = _mm_srli_epi16(_mm_mulhi_epu16(sums, hundredth), 3);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x), _mm_unpacklo_epi16(levels, zero));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x + 4), _mm_unpackhi_epi16(levels, zero));
  }
#endif
  for (const uint8_t* q = p + 3 * static_cast<size_t>(x); x < width; ++x, q += 3) out[x] = mono_level(q[2], q[1], q[0]);
}

// Luminance of the 1-bit reductions for every pixel of row y: straight from 24-bit pixels,
// through a level per table entry for palette images.
class MonoLevels {
 public:
  explicit MonoLevels(const SlotDib& s) : source_(s) {
    const IMG_RGBQUAD* pal = s.palette();
    if (s.bits() != 24)
      for (int i = 0; i < (1 << s.bits()); ++i) entry_level_[i] = mono_level(pal[i].rgbRed, pal[i].rgbGreen, pal[i].rgbBlue);
  }
  template <typename T>
  void load(int64_t y, T* out) const {
    const uint8_t* p = source_.row(y);
    const int32_t width = source_.width();
    switch (source_.bits()) {
      case 24:
        if constexpr (std::is_same_v<T, int32_t>) {
          mono_levels_bgr(p, width, out);
        } else {
          for (int32_t x = 0; x < width; ++x, p += 3) out[x] = static_cast<T>(mono_level(p[2], p[1], p[0]));
        }
        break;
      case 8:
        for (int32_t x = 0; x < width; ++x) out[x] = static_cast<T>(entry_level_[p[x]]);
        break;
      default:  // 4 bits: the only other depth the reductions take
        for (int32_t x = 0; x < width; ++x) out[x] = static_cast<T>(entry_level_[(x & 1) ? p[x >> 1] & 0x0F : p[x >> 1] >> 4]);
        break;
    }
  }

 private:
  const SlotDib& source_;
  int32_t entry_level_[256] = {};
};

int ordered_mono(int handle, const uint8_t (&matrix)[8][8]) {
  SlotDib source;
  NewDib result;
  int r = start(handle, 1, &source, &result);
  if (r < 0) return r;
  const int32_t width = source.width(), height = source.height();
  MonoLevels levels(source);
  std::vector<uint8_t> level(static_cast<size_t>(width));
  for (int32_t y = 0; y < height; ++y) {
    levels.load(y, level.data());
    if ((r = status_report(height)) < 0) return r;
    uint8_t* out = result.row(y);
    for (int32_t x = 0; x < width; ++x) {
      // Table row from the column, table column from the row.
      if (level[x] > matrix[x & 7][y & 7]) out[x >> 3] |= static_cast<uint8_t>(0x80 >> (x & 7));
    }
  }
  result.install(source);
  return 0;
}

}  // namespace

}  // namespace imgkit

using namespace imgkit;

extern "C" {

int IMG_color_gray(int handle) try {
  SlotDib source;
  NewDib result;
  int r = start(handle, 8, &source, &result);
  if (r < 0) return r;
  const int32_t width = source.width(), height = source.height();
  std::vector<uint8_t> bgri(4 * static_cast<size_t>(width));
  for (int32_t y = 0; y < height; ++y) {
    expand_row_bgri(source, y, bgri.data());
    if ((r = status_report(height)) < 0) return r;
    uint8_t* out = result.row(y);
    for (int32_t x = 0; x < width; ++x) out[x] = bgri[4 * static_cast<size_t>(x) + 3];
  }
  result.install(source);
  return 0;
} IMG_CATCH_ALL

int IMG_bayer_mono(int handle) try { return ordered_mono(handle, kThresholdMatrix); } IMG_CATCH_ALL

int IMG_halftone_mono(int handle) try { return ordered_mono(handle, kHalftoneMatrix); } IMG_CATCH_ALL

int IMG_diffusion_mono(int handle) try {
  SlotDib source;
  NewDib result;
  int r = start(handle, 1, &source, &result);
  if (r < 0) return r;
  const int32_t width = source.width(), height = source.height();
  MonoLevels levels(source);
  const size_t span = static_cast<size_t>(width) + 2 * kStuckiSpare;
  std::array<std::vector<int32_t>, 3> acc;
  // Rows past the last reuse the last: a picture of one or two rows has no rows 1 and 2.
  for (int i = 0; i < 3; ++i) {
    acc[i].assign(span, 0);
    levels.load(i, acc[i].data() + kStuckiSpare);
  }
  for (int32_t y = 0; y < height; ++y) {
    if ((r = status_report(height)) < 0) return r;
    stucki_diffuse_row(acc[0].data() + kStuckiSpare, acc[1].data() + kStuckiSpare, acc[2].data() + kStuckiSpare,
                       width, (y & 1) == 0, result.row(y));
    // Rows move up; past the image the third repeats the second, which nothing reads again.
    std::swap(acc[0], acc[1]);
    std::swap(acc[1], acc[2]);
    if (int64_t{y} + 3 < height) {
      std::fill(acc[2].begin(), acc[2].end(), 0);
      levels.load(int64_t{y} + 3, acc[2].data() + kStuckiSpare);
    } else {
      acc[2] = acc[1];
    }
  }
  result.install(source);
  return 0;
} IMG_CATCH_ALL

}  // extern "C"
