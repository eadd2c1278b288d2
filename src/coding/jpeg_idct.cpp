// The fixed-point inverse transform: two identical one-dimensional passes, each twice the T.81
// IDCT, every product in fractions of 1024 shifted right by 10 (floor); pass-one outputs are
// stored as 16-bit values, pass-two outputs shifted right by 2 and limited to -127..127, so
// black decodes as 1. One correct output exists: the shortcuts (rows and columns that hold DC
// only, DC-only blocks) and the vector version compute exactly what the full passes compute.
#include "coding/jpeg_idct.h"

#include <cstring>
#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

#include "coding/avx2_transpose.h"
#include "core/cpu_features.h"
#include "coding/jpeg_entropy.h"

namespace imgkit {

namespace {


inline int32_t mul(int32_t k, int32_t x) { return (k * x) >> 10; }

// One pass: twice the T.81 one-dimensional IDCT of x[0..7], with products in fractions of 1024.
inline void idct_1d(const int32_t x[8], int32_t out[8]) {
  int32_t a0 = mul(724, x[0]), a4 = mul(724, x[4]);
  int32_t s = a0 + a4, d = a0 - a4;
  int32_t t = mul(724, x[2] + x[6]);
  int32_t P = mul(553, x[2] + t), Q = mul(1338, x[2] - t);
  int32_t e0 = s + P, e3 = s - P, e1 = d + Q, e2 = d - Q;
  int32_t t35 = mul(724, x[3] + x[5]);
  int32_t n = x[1] + t35, m = x[1] - t35;
  int32_t g = x[1] + x[3];
  int32_t a = mul(724, g + x[5] + x[7]);
  int32_t U = mul(553, g + a), V = mul(1338, g - a);
  int32_t W1 = mul(522, n + U), W2 = mul(2624, n - U);
  int32_t R1 = mul(616, m + V), R2 = mul(922, m - V);
  out[0] = e0 + W1;
  out[1] = e1 + R1;
  out[2] = e2 + R2;
  out[3] = e3 + W2;
  out[4] = e3 - W2;
  out[5] = e2 - R2;
  out[6] = e1 - R1;
  out[7] = e0 - W1;
}

inline int8_t final_sample(int32_t v) {
  v >>= 2;
  return static_cast<int8_t>(v < -127 ? -127 : v > 127 ? 127 : v);
}

// With every input but x0 zero, all eight outputs of a pass are 724 * x0 >> 10: rows and
// columns of that shape (most of them in photographs) are done without the full pass.
void idct_scalar(const int16_t coef[64], int rows, int8_t* out, int stride, uint8_t bias) {
  int16_t work[64];  // pass-one outputs, work row j at 8 j, wrapped to 16 bits
  bool only_first_column = true;
  for (int i = 0; i < 8; ++i) {
    int32_t x[8], o[8];
    bool ac = false;
    for (int j = 0; j < 8; ++j) {
      x[j] = coef[8 * j + i];
      ac |= j != 0 && x[j] != 0;
    }
    if (!(rows & (1 << i))) {
      for (int j = 0; j < 8; ++j) work[8 * j + i] = 0;
      continue;
    }
    if (!ac) {
      int16_t v = static_cast<int16_t>(mul(724, x[0]));
      for (int j = 0; j < 8; ++j) work[8 * j + i] = v;
      if (i != 0 && v != 0) only_first_column = false;
      continue;
    }
    idct_1d(x, o);
    for (int j = 0; j < 8; ++j) work[8 * j + i] = static_cast<int16_t>(o[j]);
    if (i != 0) only_first_column = false;
  }
  for (int i = 0; i < 8; ++i) {
    const int16_t* w = work + 8 * i;
    // Output j of work row i is plane row j, column i.
    if (only_first_column || (w[1] | w[2] | w[3] | w[4] | w[5] | w[6] | w[7]) == 0) {
      int8_t v = static_cast<int8_t>(static_cast<uint8_t>(final_sample(mul(724, w[0]))) ^ bias);
      for (int j = 0; j < 8; ++j) out[j * stride + i] = v;
      continue;
    }
    int32_t x[8], o[8];
    for (int j = 0; j < 8; ++j) x[j] = w[j];
    idct_1d(x, o);
    for (int j = 0; j < 8; ++j) out[j * stride + i] = static_cast<int8_t>(static_cast<uint8_t>(final_sample(o[j])) ^ bias);
  }
}

#if defined(__x86_64__) || defined(__i386__)
// Both passes eight rows at a time in 32-bit lanes: every sum and product of the scalar pass
// fits in 32 bits, so the lanes compute exactly what it does. Pass-one outputs are wrapped to
// 16 bits (shift left and back), as they are stored as 16-bit values.
IMGKIT_AVX2_INLINE __m256i mul_avx2(int k, __m256i x) {
  return _mm256_srai_epi32(_mm256_mullo_epi32(_mm256_set1_epi32(k), x), 10);
}

IMGKIT_AVX2_INLINE void idct_pass_avx2(const __m256i* x, __m256i* o) {
  __m256i a0 = mul_avx2(724, x[0]), a4 = mul_avx2(724, x[4]);
  __m256i s = _mm256_add_epi32(a0, a4), d = _mm256_sub_epi32(a0, a4);
  __m256i t = mul_avx2(724, _mm256_add_epi32(x[2], x[6]));
  __m256i P = mul_avx2(553, _mm256_add_epi32(x[2], t)), Q = mul_avx2(1338, _mm256_sub_epi32(x[2], t));
  __m256i e0 = _mm256_add_epi32(s, P), e3 = _mm256_sub_epi32(s, P);
  __m256i e1 = _mm256_add_epi32(d, Q), e2 = _mm256_sub_epi32(d, Q);
  __m256i t35 = mul_avx2(724, _mm256_add_epi32(x[3], x[5]));
  __m256i n = _mm256_add_epi32(x[1], t35), m = _mm256_sub_epi32(x[1], t35);
  __m256i g = _mm256_add_epi32(x[1], x[3]);
  __m256i a = mul_avx2(724, _mm256_add_epi32(_mm256_add_epi32(g, x[5]), x[7]));
  __m256i U = mul_avx2(553, _mm256_add_epi32(g, a)), V = mul_avx2(1338, _mm256_sub_epi32(g, a));
  __m256i W1 = mul_avx2(522, _mm256_add_epi32(n, U)), W2 = mul_avx2(2624, _mm256_sub_epi32(n, U));
  __m256i R1 = mul_avx2(616, _mm256_add_epi32(m, V)), R2 = mul_avx2(922, _mm256_sub_epi32(m, V));
  o[0] = _mm256_add_epi32(e0, W1);
  o[1] = _mm256_add_epi32(e1, R1);
  o[2] = _mm256_add_epi32(e2, R2);
  o[3] = _mm256_add_epi32(e3, W2);
  o[4] = _mm256_sub_epi32(e3, W2);
  o[5] = _mm256_sub_epi32(e2, R2);
  o[6] = _mm256_sub_epi32(e1, R1);
  o[7] = _mm256_sub_epi32(e0, W1);
}

__attribute__((target("avx2"))) void idct_avx2(const int16_t coef[64], int8_t* out, int stride, uint8_t bias) {
  __m256i x[8], o[8];
  for (int u = 0; u < 8; ++u)
    x[u] = _mm256_cvtepi16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(coef + 8 * u)));
  idct_pass_avx2(x, o);  // o[j], lane i: work row j, column i
  for (int j = 0; j < 8; ++j) o[j] = _mm256_srai_epi32(_mm256_slli_epi32(o[j], 16), 16);
  transpose_8x8_epi32(o, x);  // lane i of x[v]: input v of work row i
  idct_pass_avx2(x, o);  // o[k], lane i: plane row k, column i
  const __m256i lo = _mm256_set1_epi32(-127), hi = _mm256_set1_epi32(127);
  const __m128i flip = _mm_set1_epi8(static_cast<char>(bias));
  for (int k = 0; k < 8; ++k) {
    __m256i v = _mm256_min_epi32(_mm256_max_epi32(_mm256_srai_epi32(o[k], 2), lo), hi);
    __m128i w = _mm_packs_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + k * stride), _mm_xor_si128(_mm_packs_epi16(w, w), flip));
  }
}

#endif

}  // namespace

void jpeg_idct_rows(const int16_t coef[64], int rows, int8_t* out, int stride, uint8_t bias) {
  if (rows & kJpegDcOnly) {
    int8_t v = final_sample(mul(724, static_cast<int16_t>(mul(724, coef[0]))));
    for (int j = 0; j < 8; ++j) std::memset(out + j * stride, static_cast<uint8_t>(v) ^ bias, 8);
    return;
  }
#ifdef IMGKIT_X86_VECTORS
  if (vector_paths()) return idct_avx2(coef, out, stride, bias);
#endif
  idct_scalar(coef, rows, out, stride, bias);
}


void jpeg_idct_block(const int16_t coefficients[64], int8_t* out, int stride) {
  int16_t t[64];
  for (int i = 0; i < 64; ++i) t[jpeg_transposed(i)] = coefficients[i];
  jpeg_idct_rows(t, 0xFF, out, stride, 0);
}

}  // namespace imgkit
