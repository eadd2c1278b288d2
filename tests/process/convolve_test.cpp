// The 3 x 3 kernels: every filter against the kernel rule on a grey ramp and a 24-bit pattern,
// the orientation of the kernel rows, the built-in cases worked by hand, the grey conversion
// of colour tables and the errors.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <vector>

#include "process_fixtures.h"

using processtest::dib_bytes;
using processtest::grey_picture;
using processtest::pixel_values;
using testsupport::TestDib;

namespace {

class Convolve : public processtest::ProcessTest {};

using Values = std::vector<uint32_t>;
using Kernel = std::array<int8_t, 9>;

// Rows k0 k1 k2 / k3 k4 k5 / k6 k7 k8, as the filters are documented.
using processtest::kDocumentedKernels;

// The rule, on one channel of a picture held top line first: k0 to k2 weigh the line below
// (y + 1 on screen), k6 to k8 the line above; the first and last lines are their own
// neighbours; the first and last pixels keep their values.
std::vector<int> model(const std::vector<int>& in, int w, int h, const Kernel& k) {
  std::vector<int> out = in;
  for (int y = 0; y < h; ++y)
    for (int x = 1; x + 1 < w; ++x) {
      int below = std::min(y + 1, h - 1), above = std::max(y - 1, 0);
      int sum = 0;
      for (int dx = -1; dx <= 1; ++dx)
        sum += k[1 + dx] * in[below * w + x + dx] + k[4 + dx] * in[y * w + x + dx] + k[7 + dx] * in[above * w + x + dx];
      out[y * w + x] = std::clamp(sum, 0, 255);
    }
  return out;
}

Values convolved(const TestDib& d, int filter, const int8_t* weights = nullptr) {
  int h = d.make_handle();
  EXPECT_EQ(IMG_process_bitmap(h, filter, weights), 0);
  Values v = pixel_values(h);
  IMG_delete_bitmap(h);
  return v;
}

TEST_F(Convolve, EveryFilterFollowsTheKernelRuleOnAGreyRamp) {
  const int w = 9, h = 6;
  std::vector<uint8_t> ramp;
  std::vector<int> ramp_values;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      int v = (x * 29 + y * 11 + (x * y) % 7 * 5) & 255;
      ramp.push_back(static_cast<uint8_t>(v));
      ramp_values.push_back(v);
    }
  TestDib picture = grey_picture(w, h, ramp);
  for (int filter = 1; filter <= 9; ++filter) {
    SCOPED_TRACE(filter);
    std::vector<int> want = model(ramp_values, w, h, kDocumentedKernels[filter - 1]);
    EXPECT_EQ(convolved(picture, filter), Values(want.begin(), want.end()));
    // Filter 0 with the same weights from the caller.
    EXPECT_EQ(convolved(picture, 0, kDocumentedKernels[filter - 1].data()), Values(want.begin(), want.end()));
  }
}

TEST_F(Convolve, EveryFilterWorksChannelByChannelOnTwentyFourBits) {
  const int w = 7, h = 5;  // 21 pixel bytes and 3 fill bytes per row
  TestDib picture(w, h, 24);
  std::array<std::vector<int>, 3> channels;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      int r = (x * 40 + y * 3) & 255, g = (y * 60 + x * x * 9) & 255, b = ((x ^ y) * 37) & 255;
      picture.set(x, y, static_cast<uint32_t>(r << 16 | g << 8 | b));
      channels[0].push_back(r), channels[1].push_back(g), channels[2].push_back(b);
    }
  for (int filter = 1; filter <= 9; ++filter) {
    SCOPED_TRACE(filter);
    std::array<std::vector<int>, 3> want;
    for (int c = 0; c < 3; ++c) want[c] = model(channels[c], w, h, kDocumentedKernels[filter - 1]);
    Values expected;
    for (size_t i = 0; i < want[0].size(); ++i)
      expected.push_back(static_cast<uint32_t>(want[0][i] << 16 | want[1][i] << 8 | want[2][i]));
    EXPECT_EQ(convolved(picture, filter), expected);
  }
}

TEST_F(Convolve, KernelRowsRunFromTheLineBelow) {
  // One bright pixel: filter 5 weighs 2 the centre, the pixel below-right and the one above-left,
  // so the spot shows at itself, up-left of it and down-right of it.
  std::vector<uint8_t> spot(25, 0);
  spot[2 * 5 + 2] = 100;
  Values out = convolved(grey_picture(5, 5, spot), 5);
  Values want(25, 0);
  want[2 * 5 + 2] = want[1 * 5 + 1] = want[3 * 5 + 3] = 200;
  EXPECT_EQ(out, want);
}

TEST_F(Convolve, HorizontalLinesAnswerFilterThree) {
  // A horizontal line gives 3 x 2 x 100 (clamped), a vertical line -100 + 200 - 100 = 0.
  std::vector<uint8_t> lines(49, 0);
  for (int x = 0; x < 7; ++x) lines[1 * 7 + x] = 100;
  for (int y = 0; y < 7; ++y) lines[y * 7 + 4] = 100;
  Values out = convolved(grey_picture(7, 7, lines), 3);
  EXPECT_EQ(out[1 * 7 + 2], 255u);
  EXPECT_EQ(out[5 * 7 + 4], 0u);
}

TEST_F(Convolve, UniformImagesUnderKernelsSummingToOneAndZero) {
  TestDib uniform = grey_picture(6, 4, std::vector<uint8_t>(24, 90));
  EXPECT_EQ(convolved(uniform, 7), Values(24, 90));
  Values black = convolved(uniform, 2);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 6; ++x) EXPECT_EQ(black[y * 6 + x], x == 0 || x == 5 ? 90u : 0u) << x << "," << y;
  const int8_t identity[9] = {0, 0, 0, 0, 1, 0, 0, 0, 0};
  TestDib picture = processtest::random_picture(24, 11, 6);
  int h = picture.make_handle();
  std::vector<uint8_t> before = dib_bytes(h);
  ASSERT_EQ(IMG_process_bitmap(h, 0, identity), 0);
  EXPECT_EQ(dib_bytes(h), before);
  IMG_delete_bitmap(h);
}

TEST_F(Convolve, ColourTablesAreMadeGreyFirst) {
  TestDib colour = processtest::random_picture(8, 6, 4);
  int h = colour.make_handle();
  ASSERT_EQ(IMG_process_bitmap(h, 7, nullptr), 0);
  int32_t bits = 0;
  IMG_bitmap_info(h, nullptr, nullptr, &bits);
  EXPECT_EQ(bits, 8);
  std::vector<uint8_t> table(1024);
  IMGLOW_get_palette(h, table.data());
  for (int i = 0; i < 256; ++i) {
    ASSERT_EQ(table[4 * i], table[4 * i + 1]) << i;
    ASSERT_EQ(table[4 * i + 1], table[4 * i + 2]) << i;
  }
  IMG_delete_bitmap(h);
}

TEST_F(Convolve, RefusedBeforeAnythingChanges) {
  TestDib colour = processtest::random_picture(8, 6, 4);
  struct Case {
    const TestDib picture;
    int filter;
    bool null_weights;
    int result;
  } cases[] = {
      {processtest::random_picture(1, 6, 4), 1, true, IMG_ERR_DEPTH},
      {processtest::random_picture(4, 6, 4), 1, true, IMG_ERR_DEPTH},
      {colour, 10, true, IMG_ERR_FORMAT},
      {colour, -1, true, IMG_ERR_FORMAT},
      {colour, 0, true, IMG_ERR_FORMAT},
  };
  const int8_t weights[9] = {};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.picture.bits() << " bits, filter " << c.filter);
    int h = c.picture.make_handle();
    std::vector<uint8_t> before = dib_bytes(h);
    EXPECT_EQ(IMG_process_bitmap(h, c.filter, c.null_weights ? nullptr : weights), c.result);
    EXPECT_EQ(dib_bytes(h), before);
    IMG_delete_bitmap(h);
  }
  EXPECT_EQ(IMG_process_bitmap(-1, 1, nullptr), IMG_ERR_HANDLE);
}

}  // namespace
