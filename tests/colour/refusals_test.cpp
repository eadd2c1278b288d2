// What every colour operation shares: bad handles, refused depths that leave the image alone,
// a status callback that stops the work, and the handle keeping its number and size.
#include <gtest/gtest.h>

#include "colour_fixture.h"

using colourtest::ColourTest;
using colourtest::Operation;
using colourtest::read_handle;
using testsupport::TestDib;

namespace {

const Operation kOperations[] = {
    {"color_gray", IMG_color_gray},
    {"bayer_mono", IMG_bayer_mono},
    {"halftone_mono", IMG_halftone_mono},
    {"diffusion_mono", IMG_diffusion_mono},
};

class EveryOperation : public ColourTest, public ::testing::WithParamInterface<Operation> {};

TestDib picture(int bits) {
  TestDib d(5, 3, bits);
  if (bits != 24 && bits != 1)
    for (int i = 0; i < (1 << bits); ++i) d.set_palette(i, i * 13 & 255, i * 7 & 255, i * 31 & 255);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 5; ++x) d.set(x, y, bits == 24 ? 0x102030u * (x + y) : static_cast<uint32_t>(x + y));
  return d;
}

TEST_P(EveryOperation, InvalidHandle) { EXPECT_EQ(GetParam().run(4000), IMG_ERR_HANDLE); }

TEST_P(EveryOperation, OneBitRefusedAndUnchanged) {
  int h = adopt(picture(1));
  auto before = read_handle(h);
  EXPECT_EQ(GetParam().run(h), IMG_ERR_FORMAT);
  auto after = read_handle(h);
  EXPECT_EQ(after.bits, 1);
  EXPECT_EQ(after.rows, before.rows);
}

int stop_at_second(int32_t, int32_t total) {
  static int calls = 0;
  if (total < 0) calls = 0;  // reset
  return ++calls >= 2 ? -77 : 0;
}

TEST_P(EveryOperation, StatusCallbackStopsAndKeepsTheOldImage) {
  for (int bits : {4, 8, 24}) {
    int h = adopt(picture(bits));
    auto before = read_handle(h);
    stop_at_second(0, -1);
    IMG_set_statusbar(0, stop_at_second, 1);
    EXPECT_EQ(GetParam().run(h), -77) << bits;
    IMG_set_statusbar(0, nullptr, 0);
    auto after = read_handle(h);
    EXPECT_EQ(after.bits, bits);
    EXPECT_EQ(after.rows, before.rows);
  }
}

int count_calls(int32_t, int32_t total) {
  static int calls = 0;
  if (total < 0) return calls = 0;
  if (total == 3) ++calls;
  return calls;
}

TEST_P(EveryOperation, EveryDepthGivesItsResultOncePerRow) {
  for (int bits : {4, 8, 24}) {
    int h = adopt(picture(bits));
    count_calls(0, -1);
    IMG_set_statusbar(0, count_calls, 1);
    EXPECT_EQ(GetParam().run(h), 0) << bits;
    IMG_set_statusbar(0, nullptr, 0);
    EXPECT_EQ(count_calls(0, 0), 3) << bits;  // one call per stored row, with the height
    auto img = read_handle(h);
    EXPECT_EQ(img.width, 5);
    EXPECT_EQ(img.height, 3);
    EXPECT_EQ(img.bits, std::string(GetParam().name) == "color_gray" ? 8 : 1);
  }
}

INSTANTIATE_TEST_SUITE_P(Colour, EveryOperation, ::testing::ValuesIn(kOperations),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
