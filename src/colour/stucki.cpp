#include "colour/stucki.h"

#include <array>
#include <cstddef>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace imgkit {

namespace {

// Weights 8, 4 / 2, 4, 8, 4, 2 / 1, 2, 4, 2, 1 over 42; each share is truncated toward zero,
// and 8/42 = 4/21, 4/42 = 2/21, 2/42 = 1/21 give the same quotients.
struct Shares {
  int32_t w1, w2, w4, w8;
};
constexpr Shares shares_of(int32_t e) { return Shares{e / 42, e / 21, 2 * e / 21, 4 * e / 21}; }

// A pixel whose accumulated value is above 127 turns white and keeps the rest as its error.
constexpr int32_t error_of(int32_t value) { return value > 127 ? value - 255 : value; }

// The shares of a pixel are looked up by its accumulated value rather than worked out:
// thresholding and division would otherwise hold up the next pixel. Levels are 0 ... 255 and
// every pixel hands on at most its whole error, so an error never passes 127 either way and
// a value stays within -127 ... 382; the table covers -256 ... 511.
//
// A pixel's four shares fit a signed byte each and travel packed in one word, e/42 in the
// lowest byte, then e/21, 2e/21 and 4e/21: the pass along the row leaves that word in place of
// the pixel's value, and the rows below take their shares from the words afterwards.
constexpr int32_t kTableLow = -256, kTableSize = 768;
constexpr uint32_t byte_of(int32_t share) { return static_cast<uint32_t>(share) & 0xFF; }
constexpr uint32_t pack(const Shares& s) {
  return byte_of(s.w1) | byte_of(s.w2) << 8 | byte_of(s.w4) << 16 | byte_of(s.w8) << 24;
}
struct ShareTables {
  std::array<uint32_t, kTableSize> packed{};
  std::array<int8_t, kTableSize> w8{};  // apart, so that the chain from pixel to pixel loads it directly
  std::array<int8_t, kTableSize> w4{};
};
constexpr ShareTables make_share_tables() {
  ShareTables t;
  for (int32_t i = 0; i < kTableSize; ++i) {
    Shares s = shares_of(error_of(i + kTableLow));
    t.packed[static_cast<size_t>(i)] = pack(s);
    t.w8[static_cast<size_t>(i)] = static_cast<int8_t>(s.w8);
    t.w4[static_cast<size_t>(i)] = static_cast<int8_t>(s.w4);
  }
  return t;
}
constexpr ShareTables kShares = make_share_tables();

// The pass along the row in direction D: thresholds every pixel into `bits` and leaves its
// packed shares in `cur`. The chain from pixel to pixel is one add and one load: the 4/42
// share of the pixel two back is added to a pixel's value one step early, and the value, a
// full-width integer, indexes tables already offset by the lowest value.
template <int D>
void threshold_row(int32_t* cur, int32_t width, uint8_t* bits) {
  const int8_t* const w8_of = kShares.w8.data() - kTableLow;
  const int8_t* const w4_of = kShares.w4.data() - kTableLow;
  const uint32_t* const packed_of = kShares.packed.data() - kTableLow;
  int32_t x = D > 0 ? 0 : width - 1;
  ptrdiff_t pending = cur[x];  // the pixel's value but for the 8/42 share of the pixel before it
  ptrdiff_t w8 = 0, w4 = 0;    // shares of the pixel before
  // The output byte fills in a register and is stored once, when its last pixel is done.
  constexpr int32_t kLastInByte = D > 0 ? 7 : 0;
  uint32_t byte = 0;
  for (int32_t n = 0; n < width; ++n, x += D) {
    ptrdiff_t value = pending + w8;
    // Never taken (see above); it keeps a caller's out-of-range level inside the table.
    if (static_cast<size_t>(value - kTableLow) >= static_cast<size_t>(kTableSize)) [[unlikely]]
      value = value < kTableLow ? kTableLow : kTableLow + kTableSize - 1;
    pending = cur[x + D] + w4;  // one past the end reads a spare value
    w8 = w8_of[value];
    w4 = w4_of[value];
    cur[x] = static_cast<int32_t>(packed_of[value]);
    // Without a branch: which way a dithered pixel goes is a coin toss to the predictor.
    const uint32_t white = value > 127;
    byte |= white << (7 - (x & 7));
    if ((x & 7) == kLastInByte) {
      bits[x >> 3] |= static_cast<uint8_t>(byte);
      byte = 0;
    }
  }
  bits[(x - D) >> 3] |= static_cast<uint8_t>(byte);
}

// The signed byte k of a packed word.
inline int32_t share_byte(int32_t word, int k) {
  return static_cast<int8_t>(static_cast<uint32_t>(word) >> (8 * k));
}

// The two rows below take their shares, which are the same in both scan directions: pixel x
// of the next row gets e/21, 2e/21, 4e/21, 2e/21, e/21 of pixels x - 2 ... x + 2 and the row
// after e/42, e/21, 2e/21, e/21, e/42. The words past the row's ends are zero.
void spread_from(int32_t from, const int32_t* packed, int32_t* next, int32_t* after, int32_t width) {
  for (int32_t x = from; x < width; ++x) {
    const int32_t* p = packed + x;
    next[x] += share_byte(p[-2], 1) + share_byte(p[-1], 2) + share_byte(p[0], 3) + share_byte(p[1], 2) +
               share_byte(p[2], 1);
    after[x] += share_byte(p[-2], 0) + share_byte(p[-1], 1) + share_byte(p[0], 2) + share_byte(p[1], 1) +
                share_byte(p[2], 0);
  }
}

void spread_below(const int32_t* packed, int32_t* next, int32_t* after, int32_t width) {
  int32_t x = 0;
#if defined(__SSE2__)
  // Four pixels at a time. Shifting the words of pixels x - 1, x and x + 1 right by one, two
  // and one bytes lines their shares up with those of x - 2 and x + 2: byte 1 of the bytewise
  // sum then holds the next row's share and byte 0 the row after's. The sums stay within
  // -60 ... 60 (-120 ... 120 at the ends of the table), so no byte overflows into another.
  for (; x + 4 <= width; x += 4) {
    const int32_t* p = packed + x;
    auto at = [p](int k) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + k)); };
    __m128i sum = _mm_add_epi8(at(-2), at(2));
    sum = _mm_add_epi8(sum, _mm_srli_epi32(at(-1), 8));
    sum = _mm_add_epi8(sum, _mm_srli_epi32(at(0), 16));
    sum = _mm_add_epi8(sum, _mm_srli_epi32(at(1), 8));
    const __m128i to_next = _mm_srai_epi32(_mm_slli_epi32(sum, 16), 24);
    const __m128i to_after = _mm_srai_epi32(_mm_slli_epi32(sum, 24), 24);
    auto* n = reinterpret_cast<__m128i*>(next + x);
    auto* a = reinterpret_cast<__m128i*>(after + x);
    _mm_storeu_si128(n, _mm_add_epi32(_mm_loadu_si128(n), to_next));
    _mm_storeu_si128(a, _mm_add_epi32(_mm_loadu_si128(a), to_after));
  }
#endif
  spread_from(x, packed, next, after, width);
}

}  // namespace

void stucki_diffuse_row(int32_t* cur, int32_t* next, int32_t* after, int32_t width, bool forward, uint8_t* bits) {
  if (forward) {
    threshold_row<1>(cur, width, bits);
  } else {
    threshold_row<-1>(cur, width, bits);
  }
  for (int32_t k = 1; k <= kStuckiSpare; ++k) cur[-k] = cur[width - 1 + k] = 0;
  spread_below(cur, next, after, width);
}

}  // namespace imgkit
