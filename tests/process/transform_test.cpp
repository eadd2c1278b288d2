// Rotation and mirrors: composition rules, crop and destination rectangles, status reports
// and what a stopped operation leaves, limits and errors.
#include <gtest/gtest.h>

#include <vector>

#include "core/cpu_features.h"
#include "core/slots.h"
#include "process_fixtures.h"

using processtest::Crop;
using processtest::dib_bytes;
using processtest::pixel_values;
using processtest::random_picture;
using processtest::status_log;
using processtest::status_start;

namespace {

// Adds nothing to ProcessTest; it only gives the tests below their own suite name.
class Transform : public processtest::ProcessTest {};

// Asks for one field and passes null for the others. The result code is not looked at, but if
// nothing is stored the 0 remains, which no size check here expects.
int32_t width_of(int h) {
  int32_t w = 0;
  IMG_bitmap_info(h, &w, nullptr, nullptr);
  return w;
}
int32_t height_of(int h) {
  int32_t ht = 0;
  IMG_bitmap_info(h, nullptr, &ht, nullptr);
  return ht;
}

TEST_F(Transform, QuarterAndHalfTurnsPutTheTopLeftCornerWhereTheyShould) {
  // A 3 x 2 picture whose top-left pixel is the only one set.
  struct Case {
    int angle;
    int x, y;  // where the old top-left pixel ends
  } cases[] = {{90, 1, 0}, {270, 0, 2}, {180, 2, 1}};
  // At 1 and 4 bits a pixel has to change its place inside a byte, while at 8 and 24 bits whole
  // bytes move, so each depth goes through all three angles.
  for (int bits : {1, 4, 8, 24}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << bits << " bits, " << c.angle);
      testsupport::TestDib d(3, 2, bits);
      d.set(0, 0, 1);
      int h = d.make_handle();
      ASSERT_EQ(IMG_rotate_bitmap(h, c.angle), 0);
      int32_t w = width_of(h);
      EXPECT_EQ(w, c.angle == 180 ? 3 : 2);
      EXPECT_EQ(height_of(h), c.angle == 180 ? 2 : 3);
      std::vector<uint32_t> px = pixel_values(h);
      // At 90 degrees the new width is 2, so (1, 0) is index 0 * 2 + 1 = 1; at 270 the index is 2
      // * 2 + 0 = 4; at 180 the width stays 3 and it is 1 * 3 + 2 = 5. The other pixels must be 0.
      for (size_t i = 0; i < px.size(); ++i)
        EXPECT_EQ(px[i], i == static_cast<size_t>(c.y * w + c.x) ? 1u : 0u) << i;
      IMG_delete_bitmap(h);
    }
  }
}

// These angles are neither refused nor taken as "no turn": even 0 and 360 swap width and height.
// New (x, y) is old (W - 1 - y, H - 1 - x), so the old bottom-right pixel lands at the top left.
TEST_F(Transform, OtherAnglesTransposeAcrossTheAntiDiagonal) {
  for (int angle : {0, 45, -90, 360}) {
    for (int bits : {1, 4, 8, 24}) {
      SCOPED_TRACE(testing::Message() << bits << " bits, angle " << angle);
      const int W = 11, H = 70;
      int h = random_picture(bits, W, H).make_handle();
      std::vector<uint32_t> before = pixel_values(h);
      IMG_set_croprect(h, 1, 2, 5, 3);
      ASSERT_EQ(IMG_rotate_bitmap(h, angle), 0);
      ASSERT_EQ(width_of(h), H);
      ASSERT_EQ(height_of(h), W);
      std::vector<uint32_t> after = pixel_values(h);
      for (int y = 0; y < W; ++y)
        for (int x = 0; x < H; ++x) ASSERT_EQ(after[y * H + x], before[(H - 1 - x) * W + (W - 1 - y)]) << x << "," << y;
      // The crop covers old columns 1 to 5 and rows 2 to 4. Rows become columns 67 down to 65 and
      // columns become rows 9 down to 5, which gives the corner (65, 5) and the swapped size 3 x
      // 5.
      EXPECT_EQ(processtest::crop_of(h), (Crop{H - 2 - 3, W - 1 - 5, 3, 5}));
      IMG_delete_bitmap(h);
    }
  }
}

// Quarter turns swap the crop's sides and measure one edge from the far side: 90 gives x = 7 - 1 -
// 3 = 3, 270 gives y = 13 - 1 - 5 = 7. A mirror changes one coordinate and a half turn both, with
// the size kept.
TEST_F(Transform, CropRectangleFollowsEachOperation) {
  // 13 x 7 with the crop (1, 1, 5, 3).
  struct Case {
    const char* name;
    int (*apply)(int);
    Crop crop;
  } cases[] = {
      {"90", [](int h) { return IMG_rotate_bitmap(h, 90); }, {3, 1, 3, 5}},
      {"270", [](int h) { return IMG_rotate_bitmap(h, 270); }, {1, 7, 3, 5}},
      {"180", [](int h) { return IMG_rotate_bitmap(h, 180); }, {7, 3, 5, 3}},
      {"flip x", IMG_flip_bitmapx, {7, 1, 5, 3}},
      {"flip y", IMG_flip_bitmapy, {1, 3, 5, 3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int h = random_picture(8, 13, 7).make_handle();
    IMG_set_croprect(h, 1, 1, 5, 3);
    ASSERT_EQ(c.apply(h), 0);
    EXPECT_EQ(processtest::crop_of(h), c.crop);
    IMG_delete_bitmap(h);
  }
}

TEST_F(Transform, FourQuarterTurnsRestoreImageAndCrop) {
  for (int bits : {1, 4, 8, 24}) {
    for (int angle : {90, 270}) {
      SCOPED_TRACE(testing::Message() << bits << " bits, " << angle);
      int h = random_picture(bits, 13, 67).make_handle();
      IMG_set_croprect(h, 3, 5, 7, 40);
      std::vector<uint8_t> before = dib_bytes(h);
      // The size alternates between 13 x 67 and 67 x 13, so both shapes are used as a source
      // before the original one returns.
      for (int i = 0; i < 4; ++i) ASSERT_EQ(IMG_rotate_bitmap(h, angle), 0);
      std::vector<uint8_t> after = dib_bytes(h);
      ASSERT_EQ(after.size(), before.size());
      // Pixels and unused bits alike: the picture was made with zero padding.
      EXPECT_EQ(after, before);
      EXPECT_EQ(processtest::crop_of(h), (Crop{3, 5, 7, 40}));
      IMG_delete_bitmap(h);
    }
  }
}

TEST_F(Transform, QuarterTurnsSetTheDestinationSizeAndKeepTheHandle) {
  int h = random_picture(24, 9, 4).make_handle();
  imgkit::BitmapSlot* slot = imgkit::slot_get(h);
  // Values that differ from both sides of the picture, so the checks below show that the turn
  // overwrites a destination size set earlier.
  slot->dest_width = 100, slot->dest_height = 200;
  ASSERT_EQ(IMG_rotate_bitmap(h, 90), 0);
  // The slot must be the same object after the turn, not merely the same handle number, as code
  // may hold the pointer across the call.
  EXPECT_EQ(imgkit::slot_get(h), slot);
  EXPECT_EQ(slot->dest_width, 4);
  EXPECT_EQ(slot->dest_height, 9);
  EXPECT_EQ(slot->width, 4);
  EXPECT_EQ(slot->height, 9);
  // Four 24-bit pixels take 4 * 3 = 12 bytes, already a multiple of four, so there is no padding.
  EXPECT_EQ(slot->row_size, 12u);
  IMG_delete_bitmap(h);
}

TEST_F(Transform, TheRowLimitOfQuarterTurnsIs8192) {
  for (int rows : {8192, 8193}) {
    SCOPED_TRACE(rows);
    // Three pixels wide keeps the picture small; the row count is what matters, as it becomes the
    // width after the turn.
    int h = random_picture(1, 3, rows).make_handle();
    std::vector<uint8_t> before = dib_bytes(h);
    int r = IMG_rotate_bitmap(h, 90);
    if (rows == 8192) {
      EXPECT_EQ(r, 0);
      EXPECT_EQ(width_of(h), 8192);
    } else {
      EXPECT_EQ(r, IMG_ERR_MEMORY);
      // A refused turn must leave the DIB byte for byte as it was, so the same handle can still be
      // used below.
      EXPECT_EQ(dib_bytes(h), before);
      // Half turns do not transpose and have no such limit.
      EXPECT_EQ(IMG_rotate_bitmap(h, 180), 0);
    }
    IMG_delete_bitmap(h);
  }
}

TEST_F(Transform, WideRowsTurn) {
  // Rows far wider than a strip of the old 32 KB layout: 24-bit from 5462 pixels, 1-bit rows
  // longer than its fixed 53248-byte buffer.
  struct Case {
    int bits, width, height;
  } cases[] = {{24, 5462, 3}, {8, 16385, 2}, {4, 40000, 3}, {1, 450000, 9}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bits);
    int h = random_picture(c.bits, c.width, c.height).make_handle();
    std::vector<uint32_t> before = pixel_values(h);
    ASSERT_EQ(IMG_rotate_bitmap(h, 270), 0);
    std::vector<uint32_t> after = pixel_values(h);
    // 270: new (x, y) is old (W - 1 - y, x).
    for (int y = 0; y < c.width; y += 997)
      for (int x = 0; x < c.height; ++x) ASSERT_EQ(after[y * c.height + x], before[x * c.width + (c.width - 1 - y)]);
    IMG_delete_bitmap(h);
  }
}

TEST_F(Transform, QuarterTurnsAgreeWithTheirDefinitionOnTileEdges) {
  // Turns move tiles of 8 x 8 pixels (24-bit, loads stopping 11 pixels short of a row's end),
  // 16 x 16 (8-bit), 8 x 8 bits and byte columns of 4-bit pixels, in groups of 256 source rows:
  // widths and heights on either side of a tile, the load margin and a group, with the vector
  // paths on and off.
  struct Size {
    int width, height;
  } sizes[] = {{10, 9}, {11, 8}, {12, 16}, {16, 31}, {19, 7}, {21, 17}, {32, 16}, {35, 255}, {64, 256}, {27, 257}, {43, 520}};
  for (bool vectors : {true, false}) {
    bool previous = imgkit::use_vector_paths(vectors);
    for (int bits : {1, 4, 8, 24}) {
      for (const Size& s : sizes) {
        for (int angle : {90, 270, 0}) {
          SCOPED_TRACE(testing::Message() << bits << " bits, " << s.width << " x " << s.height << ", angle " << angle
                                          << (vectors ? "" : ", scalar"));
          const int W = s.width, H = s.height;
          int h = random_picture(bits, W, H, static_cast<uint32_t>(W * H)).make_handle();
          std::vector<uint32_t> before = pixel_values(h);
          ASSERT_EQ(IMG_rotate_bitmap(h, angle), 0);
          std::vector<uint32_t> after = pixel_values(h);
          ASSERT_EQ(after.size(), before.size());
          // New (x, y) of a new row H pixels wide; 0 transposes across the anti-diagonal.
          auto old_index = [&](int x, int y) {
            if (angle == 90) return (H - 1 - x) * W + y;
            if (angle == 270) return x * W + (W - 1 - y);
            return (H - 1 - x) * W + (W - 1 - y);
          };
          for (int y = 0; y < W; ++y)
            for (int x = 0; x < H; ++x) ASSERT_EQ(after[y * H + x], before[old_index(x, y)]) << x << "," << y;
          IMG_delete_bitmap(h);
        }
      }
    }
    imgkit::use_vector_paths(previous);
  }
}

TEST_F(Transform, MirrorsAgreeWithTheirDefinitionOnEveryShortWidth) {
  // 24-bit rows turn round four pixels a step, keeping clear of both ends of the row: every
  // width up to past the first few steps, an odd height for the half turn's middle row, with
  // the vector paths on and off.
  for (bool vectors : {true, false}) {
    bool previous = imgkit::use_vector_paths(vectors);
    for (int width = 1; width <= 23; ++width) {
      SCOPED_TRACE(testing::Message() << width << " pixels" << (vectors ? "" : ", scalar"));
      const int H = 3;
      int h = random_picture(24, width, H, static_cast<uint32_t>(width)).make_handle();
      std::vector<uint32_t> before = pixel_values(h);
      ASSERT_EQ(IMG_flip_bitmapx(h), 0);
      std::vector<uint32_t> after = pixel_values(h);
      for (int y = 0; y < H; ++y)
        for (int x = 0; x < width; ++x) ASSERT_EQ(after[y * width + x], before[y * width + width - 1 - x]) << x << "," << y;
      ASSERT_EQ(IMG_rotate_bitmap(h, 180), 0);  // now the original mirrored top to bottom
      after = pixel_values(h);
      for (int y = 0; y < H; ++y)
        for (int x = 0; x < width; ++x) ASSERT_EQ(after[y * width + x], before[(H - 1 - y) * width + x]) << x << "," << y;
      IMG_delete_bitmap(h);
    }
    imgkit::use_vector_paths(previous);
  }
}

TEST_F(Transform, StatusTotalsAndStoppedOperations) {
  const int W = 13;
  struct Case {
    const char* name;
    int (*apply)(int);
    bool leaves_rows_done;  // in place: the rows before the stop stay mirrored
  } cases[] = {
      {"90", [](int h) { return IMG_rotate_bitmap(h, 90); }, false},
      {"270", [](int h) { return IMG_rotate_bitmap(h, 270); }, false},
      {"0", [](int h) { return IMG_rotate_bitmap(h, 0); }, false},
      {"180", [](int h) { return IMG_rotate_bitmap(h, 180); }, false},
      {"flip x", IMG_flip_bitmapx, true},
      {"flip y", IMG_flip_bitmapy, false},
  };
  for (const Case& c : cases) {
    for (int H : {70, 71}) {
      // Stops early, one row later, and on the very last report, where all other rows have already
      // been handled.
      for (int stop : {9, 10, H}) {
        SCOPED_TRACE(testing::Message() << c.name << ", height " << H << ", stop at " << stop);
        int h = random_picture(4, W, H).make_handle();
        std::vector<uint8_t> original = dib_bytes(h);
        // Every row reported once, against the source height, the mirrors of a rotation silent.
        status_start();
        ASSERT_EQ(c.apply(h), 0);
        EXPECT_EQ(status_log().calls, H);
        EXPECT_EQ(status_log().total, H);
        IMG_delete_bitmap(h);

        // A fresh picture, since the first run changed the other one. The comparison with the
        // original bytes relies on random_picture giving the same pixels for the same arguments.
        h = random_picture(4, W, H).make_handle();
        IMG_set_croprect(h, 1, 1, 5, 3);
        status_start(stop);
        EXPECT_EQ(c.apply(h), processtest::StatusLog::kStop);
        // The crop keeps its old place after a stop, even for flip x, whose pixels are by then
        // partly mirrored.
        EXPECT_EQ(processtest::crop_of(h), (Crop{1, 1, 5, 3}));
        std::vector<uint8_t> now = dib_bytes(h);
        ASSERT_EQ(now.size(), original.size());
        if (!c.leaves_rows_done) {
          EXPECT_EQ(now, original);
        } else {
          // The DIB rows before the stop mirrored, the rest as they were.
          std::vector<uint32_t> px = pixel_values(h);
          testsupport::TestDib source = random_picture(4, W, H);
          for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) {
              // DIB rows run bottom up, so picture row y is DIB row H - 1 - y. With H = 70 and a
              // stop at report 9, DIB rows 0 to 7 are mirrored, which are picture rows 69 down to
              // 62; the row of the stopping report is untouched.
              bool done = H - 1 - y < stop - 1;
              ASSERT_EQ(px[y * W + x], source.get(done ? W - 1 - x : x, y)) << x << "," << y;
            }
        }
        IMG_delete_bitmap(h);
      }
    }
  }
}

TEST_F(Transform, InvalidHandles) {
  int h = random_picture(8, 4, 4).make_handle();
  IMG_delete_bitmap(h);
  // A negative number, a handle that was valid until its deletion, and a number far above the
  // handles in use.
  for (int bad : {-1, h, 40000}) {
    EXPECT_EQ(IMG_rotate_bitmap(bad, 90), IMG_ERR_HANDLE);
    EXPECT_EQ(IMG_flip_bitmapx(bad), IMG_ERR_HANDLE);
    EXPECT_EQ(IMG_flip_bitmapy(bad), IMG_ERR_HANDLE);
    EXPECT_EQ(IMG_resize_bitmap(bad, 2, 2), IMG_ERR_HANDLE);
    EXPECT_EQ(IMG_resize_bitmap_interp(bad, 2, 2), IMG_ERR_HANDLE);
  }
}

}  // namespace
