// What every colour operation shares: bad handles, refused depths that leave the image alone,
// a status callback that stops the work, and the handle keeping its number and size.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "colour_fixture.h"

using colourtest::ColourTest;
using colourtest::Operation;
using colourtest::read_handle;
using testsupport::TestDib;

namespace {

// Puts each colour operation in the table through the same four checks, with its refused depths,
// result depth and pass count as the expected values. `accepted` derives the depths to try,
// `picture` builds a 5 by 3 image, and the tests adopt it as a handle, run the operation and read
// the handle back. The octree entries clamp their return with `min(..., 0)`, so errors stay
// negative and any positive result counts as 0. The callbacks keep static state that must be reset
// before each run.
const Operation kOperations[] = {
    {"color_gray", IMG_color_gray, {1}, 8},
    {"bayer_mono", IMG_bayer_mono, {1}, 1},
    {"halftone_mono", IMG_halftone_mono, {1}, 1},
    {"diffusion_mono", IMG_diffusion_mono, {1}, 1},
    {"bayer_color", IMG_bayer_color, {1}, 4},
    {"diffusion_color", IMG_diffusion_color, {1}, 4},
    {"mediancut_color", IMG_mediancut_color, {1}, 8},
    {"promote_8", IMG_promote_8, {24}, 8},
    {"promote_24", IMG_promote_24, {24}, 24},
    {"popularity_color", IMG_popularity_color, {1, 4, 8}, 8},
    {"octree_color_8", [](int h) { return std::min(IMG_octree_color(h, 8, nullptr, 256), 0); }, {1, 4}, 8, 2},
    {"octree_color_4", [](int h) { return std::min(IMG_octree_color(h, 4, nullptr, 16), 0); }, {1, 4}, 4, 2},
};

// Keeps the order 1, 4, 8, 24: a refused list of {1, 4} leaves {8, 24}.
std::vector<int> accepted(const Operation& op) {
  std::vector<int> out;
  for (int bits : {1, 4, 8, 24})
    if (std::find(op.refused_bits.begin(), op.refused_bits.end(), bits) == op.refused_bits.end()) out.push_back(bits);
  return out;
}

class EveryOperation : public ColourTest, public ::testing::WithParamInterface<Operation> {};

// Pixels are x + y, at most 4 + 2 = 6, so they fit a 4-bit index; at 24 bits the largest is
// 0x102030 * 6 = 0x60C120.
TestDib picture(int bits) {
  TestDib d(5, 3, bits);
  if (bits != 24 && bits != 1)
    for (int i = 0; i < (1 << bits); ++i) d.set_palette(i, i * 13 & 255, i * 7 & 255, i * 31 & 255);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 5; ++x) d.set(x, y, bits == 24 ? 0x102030u * (x + y) : static_cast<uint32_t>(x + y));
  return d;
}

TEST_P(EveryOperation, InvalidHandle) { EXPECT_EQ(GetParam().run(4000), IMG_ERR_HANDLE); }

TEST_P(EveryOperation, RefusedDepthLeftUnchanged) {
  for (int bits : GetParam().refused_bits) {
    int h = adopt(picture(bits));
    auto before = read_handle(h);
    EXPECT_EQ(GetParam().run(h), IMG_ERR_FORMAT) << bits;
    auto after = read_handle(h);
    EXPECT_EQ(after.bits, bits);
    EXPECT_EQ(after.rows, before.rows);
  }
}

// A negative total resets the count, but that call still reaches the increment and counts as 1, so
// the next call, the operation's first, returns -77.
int stop_at_second(int32_t, int32_t total) {
  static int calls = 0;
  if (total < 0) calls = 0;  // reset
  return ++calls >= 2 ? -77 : 0;
}

TEST_P(EveryOperation, StatusCallbackStopsAndKeepsTheOldImage) {
  for (int bits : accepted(GetParam())) {
    int h = adopt(picture(bits));
    auto before = read_handle(h);
    // The count is static and stays at 2 or more after a stop, so each depth needs its own reset.
    stop_at_second(0, -1);
    IMG_set_statusbar(0, stop_at_second, 1);
    EXPECT_EQ(GetParam().run(h), -77) << bits;
    IMG_set_statusbar(0, nullptr, 0);
    auto after = read_handle(h);
    EXPECT_EQ(after.bits, bits);
    EXPECT_EQ(after.rows, before.rows);
  }
}

struct StatusCalls {
  int calls = 0;
  int32_t last_total = 0;
};
StatusCalls g_status;

int count_calls(int32_t, int32_t total) {
  ++g_status.calls;
  g_status.last_total = total;
  return 0;
}

TEST_P(EveryOperation, EveryDepthGivesItsResultOncePerRow) {
  for (int bits : accepted(GetParam())) {
    int h = adopt(picture(bits));
    g_status = StatusCalls{};
    IMG_set_statusbar(0, count_calls, 1);
    EXPECT_EQ(GetParam().run(h), 0) << bits;
    IMG_set_statusbar(0, nullptr, 0);
    // One call per row and pass, with the height times the passes.
    EXPECT_EQ(g_status.calls, 3 * GetParam().passes) << bits;
    // The octree entries make two passes, so they expect 3 * 2 = 6 here.
    EXPECT_EQ(g_status.last_total, 3 * GetParam().passes) << bits;
    auto img = read_handle(h);
    EXPECT_EQ(img.width, 5);
    EXPECT_EQ(img.height, 3);
    EXPECT_EQ(img.bits, GetParam().result_bits);
    EXPECT_EQ(img.size_image, img.stride * 3);
  }
}

// The operation's name becomes the test's suffix, so it must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Colour, EveryOperation, ::testing::ValuesIn(kOperations),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
