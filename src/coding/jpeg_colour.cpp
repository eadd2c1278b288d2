// JPEG colour output: level shift, chroma replication and YCbCr conversion through tables of
// truncated products (trunc(c x 1.402) ...) and a clamp table. The vector paths compute in
// lanes wide enough never to saturate before the final limiting, so both give the same bytes.
#include "coding/jpeg_colour.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

#include "coding/jpeg_idct.h"
#include "core/cpu_features.h"

namespace imgkit {

namespace {

constexpr int16_t trunc_product(int b, double k) {
  int c = b < 128 ? b : b - 256;
  return static_cast<int16_t>(c * k);  // truncates toward zero
}

constexpr JpegColourTables make_colour_tables() {
  JpegColourTables t{};
  for (int b = 0; b < 256; ++b) {
    t.cr_to_red[b] = trunc_product(b, 1.402);
    t.cb_to_green[b] = trunc_product(b, 0.34414);
    t.cr_to_green[b] = trunc_product(b, 0.71414);
    t.cb_to_blue[b] = trunc_product(b, 1.772);
  }
  return t;
}

struct ClampTable {
  uint8_t v[768];
};
constexpr ClampTable make_clamp() {
  ClampTable t{};
  for (int i = 0; i < 768; ++i) {
    int x = i - 384 + 128;
    t.v[i] = static_cast<uint8_t>(x < 0 ? 0 : x > 255 ? 255 : x);
  }
  return t;
}
constexpr ClampTable kClamp = make_clamp();
const uint8_t* const kClampAt0 = kClamp.v + 384;

inline uint8_t limit(int x) { return static_cast<uint8_t>(x < 0 ? 0 : x > 255 ? 255 : x); }

void build_terms(const JpegRowLayout& g, const uint8_t* cb, const uint8_t* cr, JpegChromaTerms* t) {
  const JpegColourTables& c = kJpegColour;
  for (int cx = 0; cx * g.h_ratio < g.columns; ++cx) {
    int b = cb[cx], r = cr[cx];
    int16_t blue = c.cb_to_blue[b], green = static_cast<int16_t>(c.cb_to_green[b] + c.cr_to_green[r]),
            red = c.cr_to_red[r];
    for (int i = 0; i < g.h_ratio; ++i) {
      t->blue[cx * g.h_ratio + i] = blue;
      t->green[cx * g.h_ratio + i] = green;
      t->red[cx * g.h_ratio + i] = red;
    }
  }
}

#if defined(__x86_64__) || defined(__i386__)
// trunc(c * k) for every c in -128..127 equals sign(c) * (|c| * M >> 14) with these M (each
// was checked against the table for all 256 values), so eight chroma samples are turned into
// terms with one high multiply each: (4 |c|) * M >> 16.
constexpr int16_t kCrToRedM = 22970, kCbToGreenM = 5638, kCrToGreenM = 11697, kCbToBlueM = 29032;

IMGKIT_AVX2_INLINE __m128i truncated_product(__m128i c, __m128i four_abs, int16_t m) {
  return _mm_sign_epi16(_mm_mulhi_epu16(four_abs, _mm_set1_epi16(m)), c);
}

template <int H1>
IMGKIT_AVX2_INLINE void store_replicated(int16_t* p, __m128i v) {
  if constexpr (H1 == 1) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
  } else {
    __m128i lo = _mm_unpacklo_epi16(v, v), hi = _mm_unpackhi_epi16(v, v);
    store_replicated<H1 / 2>(p, lo);
    store_replicated<H1 / 2>(p + 8 * H1 / 2, hi);
  }
}

template <int H1>
__attribute__((target("avx2"))) void build_terms_avx2(const uint8_t* cb, const uint8_t* cr, int chroma_columns,
                                                      JpegChromaTerms* t) {
  for (int cx = 0; cx < chroma_columns; cx += 8) {
    __m128i b = _mm_cvtepi8_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(cb + cx)));
    __m128i r = _mm_cvtepi8_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(cr + cx)));
    __m128i b4 = _mm_slli_epi16(_mm_abs_epi16(b), 2), r4 = _mm_slli_epi16(_mm_abs_epi16(r), 2);
    store_replicated<H1>(t->blue + cx * H1, truncated_product(b, b4, kCbToBlueM));
    store_replicated<H1>(t->red + cx * H1, truncated_product(r, r4, kCrToRedM));
    store_replicated<H1>(t->green + cx * H1, _mm_add_epi16(truncated_product(b, b4, kCbToGreenM),
                                                          truncated_product(r, r4, kCrToGreenM)));
  }
}
#endif

void convert_ycc_scalar(const int8_t* y, const JpegChromaTerms& t, int columns, uint8_t* out) {
  for (int x = 0; x < columns; ++x) {
    int yy = y[x];
    out[3 * x] = kClampAt0[yy + t.blue[x]];
    out[3 * x + 1] = kClampAt0[yy - t.green[x]];
    out[3 * x + 2] = kClampAt0[yy + t.red[x]];
  }
}

#if defined(__x86_64__) || defined(__i386__)
// Byte shuffles that interleave 16 blue, 16 green and 16 red bytes into 48 bytes of pixels.
struct InterleaveMasks {
  alignas(16) int8_t m[3][3][16];  // [output vector][channel][byte]
};
constexpr InterleaveMasks make_interleave() {
  InterleaveMasks t{};
  for (int v = 0; v < 3; ++v)
    for (int ch = 0; ch < 3; ++ch)
      for (int i = 0; i < 16; ++i) {
        int o = 16 * v + i;
        t.m[v][ch][i] = static_cast<int8_t>(o % 3 == ch ? o / 3 : -128);
      }
  return t;
}
constexpr InterleaveMasks kInterleave = make_interleave();

// Sixteen pixels at a time: Y + 128 + term in 16-bit lanes, then an unsigned saturating pack,
// which is exactly the clamp table's limiting.
__attribute__((target("avx2"))) void convert_ycc_avx2(const int8_t* y, const JpegChromaTerms& t, int columns,
                                                      uint8_t* out) {
  const __m128i bias = _mm_set1_epi16(128);
  for (int x = 0; x < columns; x += 16) {
    __m128i y8 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(y + x));
    __m128i ylo = _mm_add_epi16(_mm_cvtepi8_epi16(y8), bias);
    __m128i yhi = _mm_add_epi16(_mm_cvtepi8_epi16(_mm_srli_si128(y8, 8)), bias);
    auto term = [&](const int16_t* p, int half) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + x + 8 * half)); };
    __m128i ch[3];
    ch[0] = _mm_packus_epi16(_mm_add_epi16(ylo, term(t.blue, 0)), _mm_add_epi16(yhi, term(t.blue, 1)));
    ch[1] = _mm_packus_epi16(_mm_sub_epi16(ylo, term(t.green, 0)), _mm_sub_epi16(yhi, term(t.green, 1)));
    ch[2] = _mm_packus_epi16(_mm_add_epi16(ylo, term(t.red, 0)), _mm_add_epi16(yhi, term(t.red, 1)));
    for (int v = 0; v < 3; ++v) {
      __m128i o = _mm_setzero_si128();
      for (int c = 0; c < 3; ++c)
        o = _mm_or_si128(o, _mm_shuffle_epi8(ch[c], _mm_load_si128(reinterpret_cast<const __m128i*>(kInterleave.m[v][c]))));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 3 * x + 16 * v), o);
    }
  }
}
#endif

// Samples stored as red, green, blue: level shift only, the second and third components
// replicated like chroma when they are subsampled.
void copy_rgb_row(const JpegRowLayout& g, const int8_t* red, const int8_t* green, const int8_t* blue, uint8_t* out) {
  for (int x = 0; x < g.columns; ++x) {
    out[3 * x] = static_cast<uint8_t>(blue[x / g.h_ratio] + 128);
    out[3 * x + 1] = static_cast<uint8_t>(green[x / g.h_ratio] + 128);
    out[3 * x + 2] = static_cast<uint8_t>(red[x] + 128);
  }
}

void update_terms(const JpegRowLayout& g, const uint8_t* cb, const uint8_t* cr, JpegChromaTerms* terms) {
  if (terms->source == cb) return;
  terms->source = cb;
#if defined(__x86_64__) || defined(__i386__)
  if (vector_paths() && (g.h_ratio == 1 || g.h_ratio == 2 || g.h_ratio == 4)) {
    int chroma_columns = (g.columns + g.h_ratio - 1) / g.h_ratio;
    switch (g.h_ratio) {
      case 1: build_terms_avx2<1>(cb, cr, chroma_columns, terms); break;
      case 2: build_terms_avx2<2>(cb, cr, chroma_columns, terms); break;
      default: build_terms_avx2<4>(cb, cr, chroma_columns, terms); break;
    }
    return;
  }
#endif
  build_terms(g, cb, cr, terms);
}

// Photoshop's CMYK stores 255 - ink: each channel is (255 - ink) x (255 - black) / 255.
inline uint8_t ink_product(int a, int k) {
  int t = a * k + 128;
  return static_cast<uint8_t>((t + (t >> 8)) >> 8);
}

}  // namespace

const JpegColourTables kJpegColour = make_colour_tables();

uint8_t jpeg_clamp(int x) { return x < -384 || x > 383 ? limit(x + 128) : kClampAt0[x]; }

void jpeg_convert_row(const JpegRowLayout& g, const int8_t* const rows[4], JpegChromaTerms* terms, uint8_t* out) {
  const int8_t* y = rows[0];
  if (g.model == JpegColourModel::kGrey) {
    for (int x = 0; x < g.columns; ++x) out[x] = static_cast<uint8_t>(y[x] + 128);
    return;
  }
  const uint8_t* cb = reinterpret_cast<const uint8_t*>(rows[1]);
  const uint8_t* cr = reinterpret_cast<const uint8_t*>(rows[2]);
  const JpegColourTables& t = kJpegColour;
  switch (g.model) {
    case JpegColourModel::kRgb:
      return copy_rgb_row(g, y, rows[1], rows[2], out);
    case JpegColourModel::kYcc:
      update_terms(g, cb, cr, terms);
      // Columns past g.columns are computed too, inside the planes' and the line buffer's
      // slack; the bytes delivered are the same.
#if defined(__x86_64__) || defined(__i386__)
      if (vector_paths()) return convert_ycc_avx2(y, *terms, g.columns, out);
#endif
      return convert_ycc_scalar(y, *terms, g.columns, out);
    case JpegColourModel::kFourComponent: {
      // The fourth sample minus what the three-component formula gives, limited.
      const int8_t* k = rows[3];
      for (int x = 0; x < g.columns; ++x) {
        int b = cb[x / g.h_ratio], rr = cr[x / g.h_ratio];
        int d = k[x] - y[x];
        out[3 * x] = limit(d - t.cb_to_blue[b]);
        out[3 * x + 1] = limit(d + t.cb_to_green[b] + t.cr_to_green[rr]);
        out[3 * x + 2] = limit(d - t.cr_to_red[rr]);
      }
      return;
    }
    case JpegColourModel::kCmyk: {
      // The TIFF reader's rule for raw CMYK samples, so that a JPEG page shows as the same
      // page stored uncompressed does.
      const int8_t* k = rows[3];
      auto ink = [](int a, int kk) { return static_cast<uint8_t>(a + kk >= 255 ? 0 : 255 - a - kk); };
      for (int x = 0; x < g.columns; ++x) {
        const int kk = k[x] + 128;
        out[3 * x] = ink(rows[2][x / g.h_ratio] + 128, kk);
        out[3 * x + 1] = ink(rows[1][x / g.h_ratio] + 128, kk);
        out[3 * x + 2] = ink(y[x] + 128, kk);
      }
      return;
    }
    case JpegColourModel::kInvertedCmyk: {
      const int8_t* k = rows[3];
      for (int x = 0; x < g.columns; ++x) {
        int kk = k[x] + 128;
        out[3 * x] = ink_product(rows[2][x / g.h_ratio] + 128, kk);
        out[3 * x + 1] = ink_product(rows[1][x / g.h_ratio] + 128, kk);
        out[3 * x + 2] = ink_product(y[x] + 128, kk);
      }
      return;
    }
    case JpegColourModel::kInvertedYcck: {
      // YCbCr gives 255 - the stored (inverted) C, M, Y.
      const int8_t* k = rows[3];
      for (int x = 0; x < g.columns; ++x) {
        int b = cb[x / g.h_ratio], rr = cr[x / g.h_ratio];
        int yy = y[x], kk = k[x] + 128;
        out[3 * x] = ink_product(255 - jpeg_clamp(yy + t.cb_to_blue[b]), kk);
        out[3 * x + 1] = ink_product(255 - jpeg_clamp(yy - (t.cb_to_green[b] + t.cr_to_green[rr])), kk);
        out[3 * x + 2] = ink_product(255 - jpeg_clamp(yy + t.cr_to_red[rr]), kk);
      }
      return;
    }
    case JpegColourModel::kGrey:
      return;
  }
}

}  // namespace imgkit
