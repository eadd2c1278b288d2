// The encoder's forward transform and quantisation: the vector path against the scalar
// reference bit for bit (16-bit wraps included), both divisions exact for every 16-bit value
// and divisor, and the transform close to a real DCT.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>

#include "coding/jpeg_fdct.h"
#include "coding/jpeg_huffman_encode.h"
#include "core/cpu_features.h"

namespace {

using imgkit::JpegQuantiser;

struct SimdOff {
  SimdOff() { previous = imgkit::use_vector_paths(false); }
  ~SimdOff() { imgkit::use_vector_paths(previous); }
  bool previous;
};

JpegQuantiser quantiser_of(int seed) {
  uint8_t table[64];
  for (int i = 0; i < 64; ++i) table[i] = static_cast<uint8_t>(seed == 0 ? 1 : 1 + (i * 37 + seed * 11) % 255);
  JpegQuantiser q;
  imgkit::jpeg_quantiser_init(table, &q);
  return q;
}

// Blocks the colour conversion can produce (-128..128) and blocks of any 16-bit value, which
// drive every marked addition past its 16-bit wrap.
TEST(JpegEncodeTransform, VectorPathMatchesReference) {
  std::mt19937 random(7);
  for (int trial = 0; trial < 20000; ++trial) {
    int16_t samples[8 * 12];  // a stride wider than the block
    int kind = trial % 4;
    for (int16_t& v : samples) {
      switch (kind) {
        case 0: v = static_cast<int16_t>(static_cast<int>(random() % 257) - 128); break;
        case 1: v = static_cast<int16_t>(random()); break;
        case 2: v = (random() & 1) ? 32767 : -32768; break;
        default: v = (random() & 1) ? 128 : -128; break;
      }
    }
    JpegQuantiser q = quantiser_of(trial % 5);
    int16_t vector_out[64], scalar_out[64];
    uint64_t vector_mask = imgkit::jpeg_fdct_quantise(samples, 12, q, vector_out), scalar_mask;
    {
      SimdOff off;
      scalar_mask = imgkit::jpeg_fdct_quantise(samples, 12, q, scalar_out);
    }
    ASSERT_EQ(0, std::memcmp(vector_out, scalar_out, sizeof vector_out)) << "trial " << trial;
    ASSERT_EQ(vector_mask, scalar_mask) << "trial " << trial;
    ASSERT_EQ(scalar_mask, imgkit::jpeg_nonzero_mask(scalar_out)) << "trial " << trial;
  }
}

// floor(|n| / d) with the sign of n, for every 16-bit n and every divisor 1..255, by the
// scalar reciprocal and by the float product the vector path uses.
TEST(JpegEncodeTransform, DivisionExactEverywhere) {
  for (int d = 1; d <= 255; ++d) {
    uint8_t table[64];
    std::fill(std::begin(table), std::end(table), static_cast<uint8_t>(d));
    JpegQuantiser q;
    imgkit::jpeg_quantiser_init(table, &q);
    for (int n = -32768; n <= 32767; ++n) {
      int expected = n / d;  // C++ truncates toward zero
      ASSERT_EQ(imgkit::jpeg_quantise(static_cast<int16_t>(n), q, 5), static_cast<int16_t>(expected)) << n << "/" << d;
      volatile float product = static_cast<float>(n) * q.reciprocal_up[9];
      ASSERT_EQ(static_cast<int>(product), expected) << n << "/" << d;
    }
  }
}

// The passes each compute twice the one-dimensional DCT, and the second pass divides by four:
// the result is the T.81 two-dimensional DCT within the rounding of 10-bit fractions.
TEST(JpegEncodeTransform, CloseToTheDct) {
  std::mt19937 random(3);
  const double pi = std::acos(-1.0);
  for (int trial = 0; trial < 200; ++trial) {
    int16_t samples[64];
    for (int16_t& v : samples) v = static_cast<int16_t>(static_cast<int>(random() % 256) - 128);
    int16_t out[64];
    imgkit::jpeg_fdct_reference(samples, 8, out);
    for (int v = 0; v < 8; ++v) {
      for (int u = 0; u < 8; ++u) {
        double sum = 0;
        for (int y = 0; y < 8; ++y) {
          for (int x = 0; x < 8; ++x) {
            sum += samples[y * 8 + x] * std::cos((2 * x + 1) * u * pi / 16) * std::cos((2 * y + 1) * v * pi / 16);
          }
        }
        double cu = u ? 1 : std::sqrt(0.5), cv = v ? 1 : std::sqrt(0.5);
        double expected = sum * cu * cv / 4;
        EXPECT_NEAR(out[v * 8 + u], expected, 6.0) << "u " << u << " v " << v;
      }
    }
  }
}

}  // namespace
