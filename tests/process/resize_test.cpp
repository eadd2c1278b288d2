// Resizing: nearest neighbour against a model of its 16.16 steps, the interpolating resize
// against the values its ramps and averages give by hand, and what both do to the slot.
#include <gtest/gtest.h>

#include <algorithm>

#include <vector>

#include "core/slots.h"
#include "process_fixtures.h"

using processtest::Crop;
using processtest::dib_bytes;
using processtest::grey_picture;
using processtest::pixel_values;
using processtest::random_picture;
using processtest::status_log;
using processtest::status_start;

namespace {

class Resize : public processtest::ProcessTest {};

// Destination pixel (x, y), counted from the bottom, takes source pixel
// (x * sx >> 16, y * sy >> 16) with s = (old << 16) / new.
std::vector<uint32_t> nearest_model(const std::vector<uint32_t>& src, int64_t w, int64_t h, int64_t nw, int64_t nh) {
  int64_t sx = (w << 16) / nw, sy = (h << 16) / nh;
  std::vector<uint32_t> out(static_cast<size_t>(nw * nh));
  for (int64_t y = 0; y < nh; ++y) {
    int64_t sy_from_bottom = (y * sy) >> 16;
    for (int64_t x = 0; x < nw; ++x) {
      int64_t top_y = nh - 1 - y, src_top_y = h - 1 - sy_from_bottom;
      out[static_cast<size_t>(top_y * nw + x)] = src[static_cast<size_t>(src_top_y * w + ((x * sx) >> 16))];
    }
  }
  return out;
}

TEST_F(Resize, NearestEqualsTheModelAtEveryDepth) {
  struct Size {
    int w, h, nw, nh;
  } sizes[] = {{13, 7, 5, 3}, {13, 7, 29, 11}, {3, 2, 7, 2}, {9, 9, 9, 9}, {1, 1, 6, 5}, {17, 5, 16, 6}};
  for (int bits : {1, 4, 8, 24}) {
    for (const Size& s : sizes) {
      SCOPED_TRACE(testing::Message() << bits << " bits " << s.w << "x" << s.h << " -> " << s.nw << "x" << s.nh);
      int h = random_picture(bits, s.w, s.h).make_handle();
      std::vector<uint32_t> before = pixel_values(h);
      ASSERT_EQ(IMG_resize_bitmap(h, s.nw, s.nh), 0);
      EXPECT_EQ(pixel_values(h), nearest_model(before, s.w, s.h, s.nw, s.nh));
      IMG_delete_bitmap(h);
    }
  }
}

TEST_F(Resize, NearestFromThreeToSevenRepeatsPixels) {
  int h = grey_picture(3, 1, {10, 20, 30}).make_handle();
  ASSERT_EQ(IMG_resize_bitmap(h, 7, 1), 0);
  EXPECT_EQ(pixel_values(h), (std::vector<uint32_t>{10, 10, 10, 20, 20, 30, 30}));
  IMG_delete_bitmap(h);
}

TEST_F(Resize, NearestToTheSameSizeReproducesTheImage) {
  for (int bits : {1, 4, 8, 24}) {
    int h = random_picture(bits, 21, 9).make_handle();
    std::vector<uint8_t> before = dib_bytes(h);
    ASSERT_EQ(IMG_resize_bitmap(h, 21, 9), 0);
    EXPECT_EQ(dib_bytes(h), before) << bits;
    IMG_delete_bitmap(h);
  }
}

TEST_F(Resize, NearestStepsDoNotOverflowOnWideRows) {
  // (40000 << 16) does not fit in 32 bits.
  for (int bits : {1, 8}) {
    int h = random_picture(bits, 40000, 2).make_handle();
    std::vector<uint32_t> before = pixel_values(h);
    ASSERT_EQ(IMG_resize_bitmap(h, 33000, 3), 0);
    EXPECT_EQ(pixel_values(h), nearest_model(before, 40000, 2, 33000, 3)) << bits;
    IMG_delete_bitmap(h);
  }
}

TEST_F(Resize, BothResizesResetCropAndSetTheDestinationSize) {
  for (auto resize : {IMG_resize_bitmap, IMG_resize_bitmap_interp}) {
    int h = random_picture(24, 10, 10).make_handle();
    IMG_set_croprect(h, 1, 2, 3, 4);
    ASSERT_EQ(resize(h, 6, 15), 0);
    EXPECT_EQ(processtest::crop_of(h), (Crop{0, 0, 6, 15}));
    imgkit::BitmapSlot* slot = imgkit::slot_get(h);
    EXPECT_EQ(slot->dest_width, 6);
    EXPECT_EQ(slot->dest_height, 15);
    EXPECT_EQ(slot->row_size, 20u);
    IMG_delete_bitmap(h);
  }
}

TEST_F(Resize, SizesBelowOneAreRefusedBeforeAnythingChanges) {
  for (auto resize : {IMG_resize_bitmap, IMG_resize_bitmap_interp}) {
    int h = random_picture(24, 10, 10).make_handle();
    std::vector<uint8_t> before = dib_bytes(h);
    for (auto [w, ht] : {std::pair{0, 5}, {5, 0}, {-3, 5}, {5, INT32_MIN}}) EXPECT_EQ(resize(h, w, ht), IMG_ERR_FORMAT);
    // Too large to be had: refused, not wrapped.
    EXPECT_EQ(IMG_resize_bitmap(h, 0x7FFFFFFF, 0x7FFFFFFF), IMG_ERR_MEMORY);
    EXPECT_EQ(dib_bytes(h), before);
    IMG_delete_bitmap(h);
  }
}

TEST_F(Resize, InterpolatedWideningRampsAndEndsOnTheLastPixel) {
  int h = grey_picture(2, 1, {0, 100}).make_handle();
  ASSERT_EQ(IMG_resize_bitmap_interp(h, 4, 1), 0);
  EXPECT_EQ(pixel_values(h), (std::vector<uint32_t>{0, 50, 100, 100}));
  IMG_delete_bitmap(h);
}

TEST_F(Resize, InterpolatedEnlargementRampsBetweenRows) {
  // Top line first: 200 40 over 0 100. Rows from the bottom after the horizontal ramps:
  // 0 50 100 100 and 200 120 40 40 (a falling ramp: 200, 200 - 80); the row between them is
  // their vertical ramp; the source's top row fills both top rows.
  int h = grey_picture(2, 2, {200, 40, 0, 100}).make_handle();
  ASSERT_EQ(IMG_resize_bitmap_interp(h, 4, 4), 0);
  EXPECT_EQ(pixel_values(h), (std::vector<uint32_t>{200, 120, 40, 40,  //
                                                    200, 120, 40, 40,  //
                                                    100, 85, 70, 70,   //
                                                    0, 50, 100, 100}));
  IMG_delete_bitmap(h);
}

TEST_F(Resize, InterpolatedTwentyFourBitWorksChannelByChannel) {
  testsupport::TestDib d(2, 1, 24);
  d.set(0, 0, 0x0064C8);  // red 0, green 100, blue 200
  d.set(1, 0, 0x640032);  // red 100, green 0, blue 50
  int h = d.make_handle();
  ASSERT_EQ(IMG_resize_bitmap_interp(h, 4, 1), 0);
  EXPECT_EQ(pixel_values(h), (std::vector<uint32_t>{0x0064C8, 0x32327D, 0x640032, 0x640032}));
  IMG_delete_bitmap(h);
}

TEST_F(Resize, InterpolatedReductionAveragesThreeByThree) {
  // Columns left of the first pixel count as 0; rows beyond the image repeat the centre row.
  int h = grey_picture(4, 1, {10, 20, 30, 40}).make_handle();
  ASSERT_EQ(IMG_resize_bitmap_interp(h, 2, 1), 0);
  EXPECT_EQ(pixel_values(h), (std::vector<uint32_t>{10, 30}));
  IMG_delete_bitmap(h);

  h = grey_picture(9, 9, std::vector<uint8_t>(81, 90)).make_handle();
  ASSERT_EQ(IMG_resize_bitmap_interp(h, 3, 3), 0);
  EXPECT_EQ(pixel_values(h), (std::vector<uint32_t>{60, 90, 90, 60, 90, 90, 60, 90, 90}));
  IMG_delete_bitmap(h);
}

TEST_F(Resize, InterpolationRefusesPaletteImages) {
  testsupport::TestDib colour = random_picture(8, 5, 5);
  for (const testsupport::TestDib& d : {random_picture(1, 5, 5), random_picture(4, 5, 5), colour}) {
    SCOPED_TRACE(d.bits());
    int h = d.make_handle();
    std::vector<uint8_t> before = dib_bytes(h);
    EXPECT_EQ(IMG_resize_bitmap_interp(h, 10, 10), IMG_ERR_FORMAT);
    EXPECT_EQ(dib_bytes(h), before);
    IMG_delete_bitmap(h);
  }
}

TEST_F(Resize, InterpolationEnlargesPastTheOld64KWorkArea) {
  // Four rows of 16384 grey pixels were over the 65535-byte area the ramps were once made in;
  // such enlargements (a 2x photo) must work, with the same ramps as narrower ones.
  for (int32_t width : {16380, 16384, 40000}) {
    int h = grey_picture(4, 1, {1, 2, 3, 4}).make_handle();
    ASSERT_EQ(IMG_resize_bitmap_interp(h, width, 2), 0) << width;
    std::vector<uint8_t> rows = dib_bytes(h);
    const size_t row = (static_cast<size_t>(width) + 3) / 4 * 4;
    const uint8_t* top = rows.data() + rows.size() - row;  // the DIB's last row is the top
    EXPECT_EQ(top[0], 1) << width;
    EXPECT_EQ(top[width - 1], 4) << width;
    EXPECT_TRUE(std::is_sorted(top, top + width)) << width;
    IMG_delete_bitmap(h);
  }
}

TEST_F(Resize, StatusTotalsAndStoppedResizes) {
  struct Case {
    int (*resize)(int, int32_t, int32_t);
    int32_t total;  // the plain resize reports against the old height, interpolation the new
  } cases[] = {{IMG_resize_bitmap, 9}, {IMG_resize_bitmap_interp, 5}};
  for (const Case& c : cases) {
    for (int new_width : {20, 3}) {
      int h = grey_picture(6, 9, std::vector<uint8_t>(54, 7)).make_handle();
      status_start();
      ASSERT_EQ(c.resize(h, new_width, 5), 0);
      EXPECT_EQ(status_log().total, c.total);
      EXPECT_GE(status_log().calls, 5);
      IMG_delete_bitmap(h);

      h = grey_picture(6, 9, std::vector<uint8_t>(54, 7)).make_handle();
      std::vector<uint8_t> before = dib_bytes(h);
      status_start(3);
      EXPECT_EQ(c.resize(h, new_width, 5), processtest::StatusLog::kStop);
      EXPECT_EQ(dib_bytes(h), before);
      IMG_delete_bitmap(h);
    }
  }
}

}  // namespace
