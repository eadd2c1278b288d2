#include "coding/jpeg_fdct.h"

#include <cmath>
#include <cstdlib>

#include "coding/avx2_transpose.h"
#include "core/cpu_features.h"

namespace imgkit {

namespace {

// The transform's additions and subtractions that wrap at 16 bits, and its products: 32-bit,
// then an arithmetic shift by the 10-bit fraction. The unsigned product wraps at 32 bits as a
// 32-bit multiplier does.
inline int32_t wrap16(int32_t v) { return static_cast<int16_t>(v); }
inline int32_t product(int32_t k, int32_t v) {
  return static_cast<int32_t>(static_cast<uint32_t>(k) * static_cast<uint32_t>(v));
}
inline int32_t mul(int32_t k, int32_t v) { return product(k, v) >> 10; }

enum class Pass { kFirst, kSecond };

template <Pass kPass>
void fdct_1d(const int32_t x[8], int32_t out[8]) {
  int32_t s07 = wrap16(x[0] + x[7]), s34 = wrap16(x[3] + x[4]);
  int32_t s16 = wrap16(x[1] + x[6]), s25 = wrap16(x[2] + x[5]);
  int32_t a = wrap16(s07 + s34), c = wrap16(s16 + s25);
  int32_t b = wrap16(s07 - s34), d = wrap16(s16 - s25);
  int32_t B = mul(553, b), D = mul(1338, d);
  int32_t e = wrap16(B - D), E = mul(724, e);
  int32_t f = wrap16(x[0] - x[7]), g = wrap16(x[3] - x[4]);
  int32_t F = mul(522, f), G = mul(2624, g);
  int32_t h = F + G, i = wrap16(F - G), I = mul(553, i);
  int32_t j = wrap16(x[1] - x[6]), k = wrap16(x[2] - x[5]);
  int32_t J = mul(616, j), K = mul(922, k);
  int32_t l = J + K, m = wrap16(J - K), M = mul(1338, m);
  int32_t n = wrap16(h - l), N = mul(724, n);
  int32_t o = wrap16(I - M), O = mul(724, o);
  int32_t p = I + M + O;
  int32_t ac = wrap16(a - c);
  if constexpr (kPass == Pass::kFirst) {
    out[0] = product(362, a + c) >> 9;
    out[1] = h + l + p;
    out[2] = B + D + E;
    out[3] = p + N;
    out[4] = mul(724, ac);
    out[5] = N + O;
    out[6] = E;
    out[7] = O;
  } else {
    out[0] = (product(362, a + c) + 2048) >> 11;
    out[1] = (h + l + p + 2) >> 2;
    out[2] = (B + D + E + 2) >> 2;
    out[3] = (p + N + 2) >> 2;
    out[4] = (product(724, ac) + 4096) >> 12;
    out[5] = (N + O + 2) >> 2;
    out[6] = (E + 2) >> 2;
    out[7] = (O + 2) >> 2;
  }
}

uint64_t fdct_quantise_scalar(const int16_t* samples, size_t stride, const JpegQuantiser& q,
                              int16_t coefficients[64]) {
  jpeg_fdct_reference(samples, stride, coefficients);
  uint64_t nonzero = 0;
  for (int i = 0; i < 64; ++i) {
    coefficients[i] = jpeg_quantise(coefficients[i], q, i);
    nonzero |= uint64_t{coefficients[i] != 0} << i;
  }
  return nonzero;
}

#if defined(__x86_64__) || defined(__i386__)
// Eight rows at a time in 32-bit lanes: lane r of every vector belongs to row r, so each
// operation is the scalar pass's operation on eight rows at once, with the same 16-bit wraps
// (shift left and back) and the same 32-bit products.
IMGKIT_AVX2_INLINE __m256i w16(__m256i v) { return _mm256_srai_epi32(_mm256_slli_epi32(v, 16), 16); }
// Every multiplied value is a 16-bit one (wrapped just before), so a multiply-add of the lane's
// low half by k and its high half (the sign) by zero is the full 32-bit product.
IMGKIT_AVX2_INLINE __m256i prod(int k, __m256i v16) { return _mm256_madd_epi16(v16, _mm256_set1_epi32(k)); }
IMGKIT_AVX2_INLINE __m256i mulv(int k, __m256i v16) { return _mm256_srai_epi32(prod(k, v16), 10); }
IMGKIT_AVX2_INLINE __m256i add(__m256i a, __m256i b) { return _mm256_add_epi32(a, b); }
IMGKIT_AVX2_INLINE __m256i sub(__m256i a, __m256i b) { return _mm256_sub_epi32(a, b); }
IMGKIT_AVX2_INLINE __m256i round_shift(__m256i v, int bias, int shift) {
  return _mm256_srai_epi32(add(v, _mm256_set1_epi32(bias)), shift);
}

template <Pass kPass>
IMGKIT_AVX2_INLINE void fdct_pass_avx2(const __m256i* x, __m256i* out) {
  __m256i s07 = w16(add(x[0], x[7])), s34 = w16(add(x[3], x[4]));
  __m256i s16 = w16(add(x[1], x[6])), s25 = w16(add(x[2], x[5]));
  __m256i a = w16(add(s07, s34)), c = w16(add(s16, s25));
  __m256i b = w16(sub(s07, s34)), d = w16(sub(s16, s25));
  __m256i B = mulv(553, b), D = mulv(1338, d);
  __m256i e = w16(sub(B, D)), E = mulv(724, e);
  __m256i f = w16(sub(x[0], x[7])), g = w16(sub(x[3], x[4]));
  __m256i F = mulv(522, f), G = mulv(2624, g);
  __m256i h = add(F, G), i = w16(sub(F, G)), I = mulv(553, i);
  __m256i j = w16(sub(x[1], x[6])), k = w16(sub(x[2], x[5]));
  __m256i J = mulv(616, j), K = mulv(922, k);
  __m256i l = add(J, K), m = w16(sub(J, K)), M = mulv(1338, m);
  __m256i n = w16(sub(h, l)), N = mulv(724, n);
  __m256i o = w16(sub(I, M)), O = mulv(724, o);
  __m256i p = add(add(I, M), O);
  __m256i ac = w16(sub(a, c));
  if constexpr (kPass == Pass::kFirst) {
    out[0] = _mm256_srai_epi32(add(prod(362, a), prod(362, c)), 9);
    out[1] = add(add(h, l), p);
    out[2] = add(add(B, D), E);
    out[3] = add(p, N);
    out[4] = mulv(724, ac);
    out[5] = add(N, O);
    out[6] = E;
    out[7] = O;
  } else {
    out[0] = round_shift(add(prod(362, a), prod(362, c)), 2048, 11);
    out[1] = round_shift(add(add(h, l), p), 2, 2);
    out[2] = round_shift(add(add(B, D), E), 2, 2);
    out[3] = round_shift(add(p, N), 2, 2);
    out[4] = round_shift(prod(724, ac), 4096, 12);
    out[5] = round_shift(add(N, O), 2, 2);
    out[6] = round_shift(E, 2, 2);
    out[7] = round_shift(O, 2, 2);
  }
}

__attribute__((target("avx2"))) uint64_t fdct_quantise_avx2(const int16_t* samples, size_t stride,
                                                         const JpegQuantiser& q,
                                                         int16_t coefficients[64]) {
  __m256i v[8], o[8];
  for (int r = 0; r < 8; ++r) {
    v[r] = _mm256_cvtepi16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(samples + r * stride)));
  }
  transpose_8x8_epi32(v, v);  // lane r of v[i]: input i of block row r
  fdct_pass_avx2<Pass::kFirst>(v, o);  // lane r of o[u]: work row u, column r
  for (int u = 0; u < 8; ++u) o[u] = w16(o[u]);
  transpose_8x8_epi32(o, v);  // lane u of v[i]: input i of work row u
  fdct_pass_avx2<Pass::kSecond>(v, o);  // lane u of o[k]: coefficient row k, column u
  __m128i packed[8];
  for (int row = 0; row < 8; ++row) {
    // Truncating division as a product with the reciprocal rounded up (exact for 16-bit
    // values: see JpegQuantiser).
    __m256 value = _mm256_cvtepi32_ps(w16(o[row]));
    __m256 quotient = _mm256_mul_ps(value, _mm256_loadu_ps(q.reciprocal_up + 8 * row));
    __m256i result = _mm256_cvttps_epi32(quotient);
    packed[row] = _mm_packs_epi32(_mm256_castsi256_si128(result), _mm256_extracti128_si256(result, 1));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(coefficients + 8 * row), packed[row]);
  }
  uint64_t zero = 0;
  const __m128i nothing = _mm_setzero_si128();
  for (int row = 0; row < 8; row += 2) {
    __m128i bytes = _mm_packs_epi16(_mm_cmpeq_epi16(packed[row], nothing), _mm_cmpeq_epi16(packed[row + 1], nothing));
    zero |= uint64_t{static_cast<uint16_t>(_mm_movemask_epi8(bytes))} << (8 * row);
  }
  return ~zero;
}

#endif

}  // namespace

void jpeg_quantiser_init(const uint8_t table[64], JpegQuantiser* q) {
  for (int i = 0; i < 64; ++i) {
    uint32_t d = table[i] ? table[i] : 1;
    q->divisor[i] = static_cast<uint8_t>(d);
    q->reciprocal[i] = ((uint64_t{1} << 32) + d - 1) / d;
    q->reciprocal_up[i] = std::nextafter(1.0f / static_cast<float>(d), 2.0f);
    if (static_cast<double>(q->reciprocal_up[i]) >= 1.0 / d) {
      float below = std::nextafter(q->reciprocal_up[i], 0.0f);
      if (static_cast<double>(below) >= 1.0 / d) q->reciprocal_up[i] = below;
    }
  }
}

int16_t jpeg_quantise(int16_t value, const JpegQuantiser& q, int index) {
  uint64_t magnitude = static_cast<uint64_t>(std::abs(int32_t{value}));
  auto quotient = static_cast<int32_t>((magnitude * q.reciprocal[index]) >> 32);
  return static_cast<int16_t>(value < 0 ? -quotient : quotient);
}

void jpeg_fdct_reference(const int16_t* samples, size_t stride, int16_t coefficients[64]) {
  int16_t work[64];
  int32_t x[8], out[8];
  for (int r = 0; r < 8; ++r) {
    for (int i = 0; i < 8; ++i) x[i] = samples[r * stride + i];
    fdct_1d<Pass::kFirst>(x, out);
    // Row r's outputs go down column r of the work block.
    for (int u = 0; u < 8; ++u) work[u * 8 + r] = static_cast<int16_t>(out[u]);
  }
  for (int u = 0; u < 8; ++u) {
    for (int i = 0; i < 8; ++i) x[i] = work[u * 8 + i];
    fdct_1d<Pass::kSecond>(x, out);
    for (int k = 0; k < 8; ++k) coefficients[k * 8 + u] = static_cast<int16_t>(out[k]);
  }
}

uint64_t jpeg_fdct_quantise(const int16_t* samples, size_t stride, const JpegQuantiser& q,
                            int16_t coefficients[64]) {
#ifdef IMGKIT_X86_VECTORS
  if (vector_paths()) return fdct_quantise_avx2(samples, stride, q, coefficients);
#endif
  return fdct_quantise_scalar(samples, stride, q, coefficients);
}

}  // namespace imgkit
