#include "colour/stucki.h"

#include <array>
#include <cstddef>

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

// The shares for the values that occur in practice, looked up by the accumulated value
// rather than worked out: thresholding and division would otherwise hold up the next pixel.
// 16 bits keep the table in the first-level cache.
struct SmallShares {
  int16_t w1, w2, w4, w8;
};
constexpr int32_t kTableLow = -512, kTableSize = 1280;
constexpr std::array<SmallShares, kTableSize> make_share_table() {
  std::array<SmallShares, kTableSize> t{};
  for (int32_t i = 0; i < kTableSize; ++i) {
    Shares s = shares_of(error_of(i + kTableLow));
    t[static_cast<size_t>(i)] = SmallShares{static_cast<int16_t>(s.w1), static_cast<int16_t>(s.w2),
                                            static_cast<int16_t>(s.w4), static_cast<int16_t>(s.w8)};
  }
  return t;
}
constexpr std::array<SmallShares, kTableSize> kShares = make_share_table();

inline Shares shares_for_value(int32_t value) {
  uint32_t i = static_cast<uint32_t>(value - kTableLow);
  if (i >= static_cast<uint32_t>(kTableSize)) return shares_of(error_of(value));
  const SmallShares& t = kShares[i];
  return Shares{t.w1, t.w2, t.w4, t.w8};
}

// The shares for the current row travel in two carries, and those for the two rows below in
// five-value windows that slide with the pixel; each window value is added to its row once,
// when the pixel it belongs to has received all five shares.
template <int D>
void diffuse(int32_t* cur, int32_t* next, int32_t* after, int32_t width, uint8_t* bits) {
  int32_t x = D > 0 ? 0 : width - 1;
  int32_t carry1 = 0, carry2 = 0;
  int32_t n0 = 0, n1 = 0, n2 = 0, n3 = 0;  // next row at x - 2D ... x + D
  int32_t a0 = 0, a1 = 0, a2 = 0, a3 = 0;  // row after at x - 2D ... x + D
  // The output byte fills in a register and is stored once, when its last pixel is done.
  constexpr int32_t kLastInByte = D > 0 ? 7 : 0;
  uint32_t byte = 0;
  for (int32_t n = 0; n < width; ++n, x += D) {
    const int32_t value = cur[x] + carry1;
    const Shares s = shares_for_value(value);
    // Without a branch: which way a dithered pixel goes is a coin toss to the predictor.
    const uint32_t white = value > 127;
    byte |= white << (7 - (x & 7));
    if ((x & 7) == kLastInByte) {
      bits[x >> 3] |= static_cast<uint8_t>(byte);
      byte = 0;
    }
    carry1 = carry2 + s.w8;
    carry2 = s.w4;
    next[x - 2 * D] += n0 + s.w2;
    n0 = n1 + s.w4, n1 = n2 + s.w8, n2 = n3 + s.w4, n3 = s.w2;
    after[x - 2 * D] += a0 + s.w1;
    a0 = a1 + s.w2, a1 = a2 + s.w4, a2 = a3 + s.w2, a3 = s.w1;
  }
  // What is left belongs to the last pixels and the spare values past the row's end.
  bits[(x - D) >> 3] |= static_cast<uint8_t>(byte);
  cur[x] += carry1;
  cur[x + D] += carry2;
  next[x - 2 * D] += n0, next[x - D] += n1, next[x] += n2, next[x + D] += n3;
  after[x - 2 * D] += a0, after[x - D] += a1, after[x] += a2, after[x + D] += a3;
}

}  // namespace

void stucki_diffuse_row(int32_t* cur, int32_t* next, int32_t* after, int32_t width, bool forward, uint8_t* bits) {
  if (forward) {
    diffuse<1>(cur, next, after, width, bits);
  } else {
    diffuse<-1>(cur, next, after, width, bits);
  }
}

}  // namespace imgkit
