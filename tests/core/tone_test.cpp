/*
 * Builds 256-entry tone tables from a gamma, a brightness and a contrast, then checks chosen
 * entries against fixed values, and checks that gamma 0 gives the same bytes as gamma 100.
 */
#include <gtest/gtest.h>

#include <vector>

#include "core/tone.h"

namespace {

TEST(ToneTable, ReferenceValues) {
  struct Case {
    uint32_t gamma;
    int brightness, contrast;
    std::vector<std::pair<int, int>> entries;  // (input, output)
  };
  // Gamma is in hundredths: at 150, input 64 gives 255 * (64 / 255)^(100 / 150) = 101.4, stored as
  // 101. Brightness is added and the sum held to 0..255, so 128 + 20 gives 148 while 255 stays
  // 255.
  const Case cases[] = {
      {150, 0, 0, {{0, 0}, {64, 101}, {128, 161}, {255, 255}}},  // the default lifts mid-tones
      {100, 20, 0, {{0, 20}, {128, 148}, {255, 255}}},
      {100, 0, 64, {{0, 0}, {128, 128}}},
      {100, 0, -128, {{0, 128}, {77, 128}, {255, 128}}},
      {0, 0, 0, {{0, 0}, {1, 1}, {128, 128}, {254, 254}, {255, 255}}},  // gamma 0 reads as 100
      {100, 300, 0, {{0, 255}, {128, 255}}},
      {100, -300, 0, {{0, 0}, {255, 0}}},
      {100, 2000000000, 0, {{0, 255}}},  // clamped before conversion: no overflow
  };
  for (const Case& c : cases) {
    uint8_t t[256];
    imgkit::tone_table_build(c.gamma, c.brightness, c.contrast, t);
    for (auto [in, out] : c.entries)
      EXPECT_EQ(t[in], out) << "gamma " << c.gamma << " b " << c.brightness << " c " << c.contrast << " at " << in;
  }
}

TEST(ToneTable, GammaHundredEqualsGammaZero) {
  uint8_t a[256], b[256];
  imgkit::tone_table_build(100, 5, 9, a);
  imgkit::tone_table_build(0, 5, 9, b);
  EXPECT_EQ(std::vector<uint8_t>(a, a + 256), std::vector<uint8_t>(b, b + 256));
}

}  // namespace
