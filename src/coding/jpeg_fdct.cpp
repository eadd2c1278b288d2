#include "coding/jpeg_fdct.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "coding/avx2_transpose.h"
#include "coding/jpeg_huffman_encode.h"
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
  coefficients[0] = jpeg_quantise(coefficients[0], q, 0);
  for (int i = 1; i < 64; ++i) {
    coefficients[i] = static_cast<int16_t>(std::clamp<int>(jpeg_quantise(coefficients[i], q, i), -kJpegMaxAc, kJpegMaxAc));
  }
  return jpeg_nonzero_mask(coefficients);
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
// (v + bias) >> shift wrapped to 16 bits: bits shift .. shift + 15 of the sum, sign-extended.
IMGKIT_AVX2_INLINE __m256i round_shift(__m256i v, int bias, int shift) {
  return _mm256_srai_epi32(_mm256_slli_epi32(add(v, _mm256_set1_epi32(bias)), 16 - shift), 16);
}

// A block's coefficients packed to bytes come as four groups of 16: rows 0 and 2, 1 and 3, 4 and
// 6, 5 and 7 (eight bytes each, in column order), the order the packing leaves them in.
constexpr int flag_group(int natural) { return natural / 32 * 2 + natural / 8 % 2; }
constexpr int flag_byte(int natural) { return natural / 16 % 2 * 8 + natural % 8; }

// Byte shuffles that gather 32 zigzag positions from one group of flags repeated in both
// 128-bit halves: entry [h][g] takes positions 32h .. 32h + 31 from group g (0x80: from another
// group, a zero byte); used[h][g] when it takes any.
struct ZigzagGather {
  alignas(32) uint8_t control[2][4][32];
  bool used[2][4];
};
constexpr ZigzagGather make_zigzag_gather() {
  ZigzagGather t{};
  for (int h = 0; h < 2; ++h) {
    for (int g = 0; g < 4; ++g) {
      for (int i = 0; i < 32; ++i) {
        int natural = kJpegZigzag[32 * h + i];
        bool here = flag_group(natural) == g;
        t.control[h][g][i] = static_cast<uint8_t>(here ? flag_byte(natural) : 0x80);
        t.used[h][g] = t.used[h][g] || here;
      }
    }
  }
  return t;
}
constexpr ZigzagGather kZigzagGather = make_zigzag_gather();

// The zigzag mask of non-zero values from the quantised coefficients, two rows to a register.
// The packing saturates, so a packed byte is zero exactly when its coefficient is.
IMGKIT_AVX2_INLINE uint64_t zigzag_nonzero(const __m256i row_pairs[4]) {
  const __m256i rows0123 = _mm256_packs_epi16(row_pairs[0], row_pairs[1]);
  const __m256i rows4567 = _mm256_packs_epi16(row_pairs[2], row_pairs[3]);
  const __m256i group[4] = {_mm256_permute2x128_si256(rows0123, rows0123, 0x00),
                            _mm256_permute2x128_si256(rows0123, rows0123, 0x11),
                            _mm256_permute2x128_si256(rows4567, rows4567, 0x00),
                            _mm256_permute2x128_si256(rows4567, rows4567, 0x11)};
  uint64_t zero = 0;
  for (int h = 0; h < 2; ++h) {
    __m256i gathered = _mm256_setzero_si256();
    for (int g = 0; g < 4; ++g) {
      if (!kZigzagGather.used[h][g]) continue;
      const __m256i control = _mm256_load_si256(reinterpret_cast<const __m256i*>(kZigzagGather.control[h][g]));
      gathered = _mm256_or_si256(gathered, _mm256_shuffle_epi8(group[g], control));
    }
    const auto flags = static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(gathered, _mm256_setzero_si256())));
    zero |= uint64_t{flags} << (32 * h);
  }
  return ~zero;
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

// Truncating division as a product with the reciprocal rounded up (exact for 16-bit values: see
// JpegQuantiser) of the second pass's rows (lane u of o[k]: coefficient row k, column u, wrapped
// to 16 bits), AC clamped to what the tables code, stored in natural order; returns the zigzag
// mask of non-zero values.
// AC clamped to what the tables code (DC, lane 0 of the first pair, left as it is), stored in
// natural order; returns the zigzag mask of non-zero values. row_pairs[p]: rows 2p and 2p + 1.
IMGKIT_AVX2_INLINE uint64_t clamp_and_store(__m256i row_pairs[4], int16_t coefficients[64]) {
  for (int pair = 0; pair < 4; ++pair) {
    const __m256i low = pair == 0 ? _mm256_setr_epi16(-32768, -kJpegMaxAc, -kJpegMaxAc, -kJpegMaxAc, -kJpegMaxAc,
                                                       -kJpegMaxAc, -kJpegMaxAc, -kJpegMaxAc, -kJpegMaxAc,
                                                       -kJpegMaxAc, -kJpegMaxAc, -kJpegMaxAc, -kJpegMaxAc,
                                                       -kJpegMaxAc, -kJpegMaxAc, -kJpegMaxAc)
                                  : _mm256_set1_epi16(-kJpegMaxAc);
    const __m256i high = pair == 0 ? _mm256_setr_epi16(32767, kJpegMaxAc, kJpegMaxAc, kJpegMaxAc, kJpegMaxAc,
                                                        kJpegMaxAc, kJpegMaxAc, kJpegMaxAc, kJpegMaxAc, kJpegMaxAc,
                                                        kJpegMaxAc, kJpegMaxAc, kJpegMaxAc, kJpegMaxAc, kJpegMaxAc,
                                                        kJpegMaxAc)
                                   : _mm256_set1_epi16(kJpegMaxAc);
    row_pairs[pair] = _mm256_min_epi16(_mm256_max_epi16(row_pairs[pair], low), high);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(coefficients + 16 * pair), row_pairs[pair]);
  }
  return zigzag_nonzero(row_pairs);
}

// Truncating division as a product with the reciprocal rounded up (exact for 16-bit values: see
// JpegQuantiser) of the second pass's rows (lane u of o[k]: coefficient row k, column u, wrapped
// to 16 bits), then clamp_and_store.
IMGKIT_AVX2_INLINE uint64_t quantise_rows(const __m256i* o, const JpegQuantiser& q, int16_t coefficients[64]) {
  __m256i row_pairs[4];
  for (int pair = 0; pair < 4; ++pair) {
    __m256i quotient[2];
    for (int half = 0; half < 2; ++half) {
      const int row = 2 * pair + half;
      __m256 value = _mm256_mul_ps(_mm256_cvtepi32_ps(o[row]), _mm256_loadu_ps(q.reciprocal_up + 8 * row));
      quotient[half] = _mm256_cvttps_epi32(value);
    }
    // Saturation cannot bite: every quotient lies in -32768 .. 32767.
    row_pairs[pair] = _mm256_permute4x64_epi64(_mm256_packs_epi32(quotient[0], quotient[1]), 0xD8);
  }
  return clamp_and_store(row_pairs, coefficients);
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
  return quantise_rows(o, q, coefficients);
}

// Two blocks side by side, one in each 128-bit half, in 16-bit lanes. The first pass needs only
// the low 16 bits of every value (its outputs are wrapped to 16 bits), so its additions are
// 16-bit ones and a product shifted by the 10-bit fraction is put together from the low and
// high halves of the 32-bit product; only the sum a + c, which the first output takes before
// any wrap, goes through 32 bits. The second pass's shifted sums need more than 16 bits: after
// its opening additions (16-bit wraps again) it runs in 32-bit lanes, half the columns of both
// blocks at a time.
IMGKIT_AVX2_INLINE void transpose_8x8_epi16_halves(const __m256i* in, __m256i* out) {
  __m256i t0 = _mm256_unpacklo_epi16(in[0], in[1]), t1 = _mm256_unpackhi_epi16(in[0], in[1]);
  __m256i t2 = _mm256_unpacklo_epi16(in[2], in[3]), t3 = _mm256_unpackhi_epi16(in[2], in[3]);
  __m256i t4 = _mm256_unpacklo_epi16(in[4], in[5]), t5 = _mm256_unpackhi_epi16(in[4], in[5]);
  __m256i t6 = _mm256_unpacklo_epi16(in[6], in[7]), t7 = _mm256_unpackhi_epi16(in[6], in[7]);
  __m256i u0 = _mm256_unpacklo_epi32(t0, t2), u1 = _mm256_unpackhi_epi32(t0, t2);
  __m256i u2 = _mm256_unpacklo_epi32(t1, t3), u3 = _mm256_unpackhi_epi32(t1, t3);
  __m256i u4 = _mm256_unpacklo_epi32(t4, t6), u5 = _mm256_unpackhi_epi32(t4, t6);
  __m256i u6 = _mm256_unpacklo_epi32(t5, t7), u7 = _mm256_unpackhi_epi32(t5, t7);
  out[0] = _mm256_unpacklo_epi64(u0, u4);
  out[1] = _mm256_unpackhi_epi64(u0, u4);
  out[2] = _mm256_unpacklo_epi64(u1, u5);
  out[3] = _mm256_unpackhi_epi64(u1, u5);
  out[4] = _mm256_unpacklo_epi64(u2, u6);
  out[5] = _mm256_unpackhi_epi64(u2, u6);
  out[6] = _mm256_unpacklo_epi64(u3, u7);
  out[7] = _mm256_unpackhi_epi64(u3, u7);
}

IMGKIT_AVX2_INLINE __m256i add16(__m256i a, __m256i b) { return _mm256_add_epi16(a, b); }
IMGKIT_AVX2_INLINE __m256i sub16(__m256i a, __m256i b) { return _mm256_sub_epi16(a, b); }

// Bits 10..25 of k * v: the low 16 bits of mul(k, v).
IMGKIT_AVX2_INLINE __m256i mul16(int k, __m256i v) {
  const __m256i factor = _mm256_set1_epi16(static_cast<int16_t>(k));
  return _mm256_or_si256(_mm256_srli_epi16(_mm256_mullo_epi16(v, factor), 10),
                         _mm256_slli_epi16(_mm256_mulhi_epi16(v, factor), 6));
}

IMGKIT_AVX2_INLINE void first_pass_epi16(const __m256i* x, __m256i* out) {
  __m256i s07 = add16(x[0], x[7]), s34 = add16(x[3], x[4]);
  __m256i s16 = add16(x[1], x[6]), s25 = add16(x[2], x[5]);
  __m256i a = add16(s07, s34), c = add16(s16, s25);
  __m256i b = sub16(s07, s34), d = sub16(s16, s25);
  __m256i B = mul16(553, b), D = mul16(1338, d);
  __m256i e = sub16(B, D), E = mul16(724, e);
  __m256i f = sub16(x[0], x[7]), g = sub16(x[3], x[4]);
  __m256i F = mul16(522, f), G = mul16(2624, g);
  __m256i h = add16(F, G), i = sub16(F, G), I = mul16(553, i);
  __m256i j = sub16(x[1], x[6]), k = sub16(x[2], x[5]);
  __m256i J = mul16(616, j), K = mul16(922, k);
  __m256i l = add16(J, K), m = sub16(J, K), M = mul16(1338, m);
  __m256i n = sub16(h, l), N = mul16(724, n);
  __m256i o = sub16(I, M), O = mul16(724, o);
  __m256i p = add16(add16(I, M), O);
  // 362 * (a + c) >> 9 from the exact 32-bit products, its low 16 bits packed back in order.
  const __m256i k362 = _mm256_set1_epi16(362), low16 = _mm256_set1_epi32(0xFFFF);
  __m256i sum_lo = _mm256_madd_epi16(_mm256_unpacklo_epi16(a, c), k362);
  __m256i sum_hi = _mm256_madd_epi16(_mm256_unpackhi_epi16(a, c), k362);
  out[0] = _mm256_packus_epi32(_mm256_and_si256(_mm256_srli_epi32(sum_lo, 9), low16),
                               _mm256_and_si256(_mm256_srli_epi32(sum_hi, 9), low16));
  out[1] = add16(add16(h, l), p);
  out[2] = add16(add16(B, D), E);
  out[3] = add16(p, N);
  out[4] = mul16(724, sub16(a, c));
  out[5] = add16(N, O);
  out[6] = E;
  out[7] = O;
}

// The second pass from its opening sums and differences, each the low 16 bits of a 32-bit lane
// (the high 16 bits are ignored). Every value wrapped to 16 bits is only ever multiplied, and
// the multiply-add takes the low 16 bits of a lane as a signed value and weighs the high 16 bits
// by zero: the wraps come free.
struct SecondPassInputs {
  __m256i a, c, b, d, f, g, j, k, ac;
};
IMGKIT_AVX2_INLINE void second_pass_from(const SecondPassInputs& in, __m256i* out) {
  __m256i B = mulv(553, in.b), D = mulv(1338, in.d);
  __m256i e = sub(B, D), E = mulv(724, e);
  __m256i F = mulv(522, in.f), G = mulv(2624, in.g);
  __m256i h = add(F, G), i = sub(F, G), I = mulv(553, i);
  __m256i J = mulv(616, in.j), K = mulv(922, in.k);
  __m256i l = add(J, K), m = sub(J, K), M = mulv(1338, m);
  __m256i n = sub(h, l), N = mulv(724, n);
  __m256i o = sub(I, M), O = mulv(724, o);
  __m256i p = add(add(I, M), O);
  out[0] = round_shift(add(prod(362, in.a), prod(362, in.c)), 2048, 11);
  out[1] = round_shift(add(add(h, l), p), 2, 2);
  out[2] = round_shift(add(add(B, D), E), 2, 2);
  out[3] = round_shift(add(p, N), 2, 2);
  out[4] = round_shift(prod(724, in.ac), 4096, 12);
  out[5] = round_shift(add(N, O), 2, 2);
  out[6] = round_shift(E, 2, 2);
  out[7] = round_shift(O, 2, 2);
}

__attribute__((target("avx2"))) void fdct_quantise_pair_avx2(const int16_t* first, const int16_t* second,
                                                          size_t stride, const JpegQuantiser& q,
                                                          int16_t coefficients[2][64], uint64_t nonzero[2]) {
  __m256i v[8], o[8];
  for (int r = 0; r < 8; ++r) {
    v[r] = _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(second + r * stride),
                               reinterpret_cast<const __m128i*>(first + r * stride));
  }
  transpose_8x8_epi16_halves(v, v);  // lane r of v[i] (each half): input i of block row r
  first_pass_epi16(v, o);            // lane r of o[u]: work row u, column r
  transpose_8x8_epi16_halves(o, v);  // lane u of v[i]: input i of work row u
  __m256i s07 = _mm256_add_epi16(v[0], v[7]), s34 = _mm256_add_epi16(v[3], v[4]);
  __m256i s16 = _mm256_add_epi16(v[1], v[6]), s25 = _mm256_add_epi16(v[2], v[5]);
  __m256i a = _mm256_add_epi16(s07, s34), c = _mm256_add_epi16(s16, s25);
  const __m256i opening[9] = {a,
                              c,
                              _mm256_sub_epi16(s07, s34),
                              _mm256_sub_epi16(s16, s25),
                              _mm256_sub_epi16(v[0], v[7]),
                              _mm256_sub_epi16(v[3], v[4]),
                              _mm256_sub_epi16(v[1], v[6]),
                              _mm256_sub_epi16(v[2], v[5]),
                              _mm256_sub_epi16(a, c)};
  // Columns 0-3 of both blocks, then columns 4-7, in 32-bit lanes: lane 4b + u of out[h][k]
  // holds coefficient row k, column 4h + u of block b.
  __m256i out[2][8];
  for (int half = 0; half < 2; ++half) {
    __m256i w[9];
    for (int t = 0; t < 9; ++t) {
      w[t] = half ? _mm256_unpackhi_epi16(opening[t], opening[t]) : _mm256_unpacklo_epi16(opening[t], opening[t]);
    }
    second_pass_from(SecondPassInputs{w[0], w[1], w[2], w[3], w[4], w[5], w[6], w[7], w[8]}, out[half]);
  }
  // The pack of the two halves' quotients is row k of the first block and of the second.
  __m256i rows[8];
  for (int k = 0; k < 8; ++k) {
    __m256i quotient[2];
    for (int half = 0; half < 2; ++half) {
      __m256 value = _mm256_mul_ps(_mm256_cvtepi32_ps(out[half][k]), _mm256_load_ps(q.reciprocal_halves[half] + 8 * k));
      quotient[half] = _mm256_cvttps_epi32(value);
    }
    rows[k] = _mm256_packs_epi32(quotient[0], quotient[1]);
  }
  for (int block = 0; block < 2; ++block) {
    __m256i row_pairs[4];
    for (int pair = 0; pair < 4; ++pair) {
      row_pairs[pair] = block ? _mm256_permute2x128_si256(rows[2 * pair], rows[2 * pair + 1], 0x31)
                              : _mm256_permute2x128_si256(rows[2 * pair], rows[2 * pair + 1], 0x20);
    }
    nonzero[block] = clamp_and_store(row_pairs, coefficients[block]);
  }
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
  for (int half = 0; half < 2; ++half) {
    for (int i = 0; i < 64; ++i) q->reciprocal_halves[half][i] = q->reciprocal_up[i / 8 * 8 + 4 * half + i % 4];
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

void jpeg_fdct_quantise_pair(const int16_t* first, const int16_t* second, size_t stride, const JpegQuantiser& q,
                             int16_t coefficients[2][64], uint64_t nonzero[2]) {
#ifdef IMGKIT_X86_VECTORS
  if (vector_paths()) return fdct_quantise_pair_avx2(first, second, stride, q, coefficients, nonzero);
#endif
  nonzero[0] = fdct_quantise_scalar(first, stride, q, coefficients[0]);
  nonzero[1] = fdct_quantise_scalar(second, stride, q, coefficients[1]);
}

}  // namespace imgkit
