// Photo CD: the ".pcd" reader and the pieces its stored and interpolated pages share.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/reader_protocol.h"
#include "core/stream.h"

namespace imgkit {

int photo_cd_read(uint32_t start, IMG_LINE_CALLBACK line, void* user, IMG_HEADER_CALLBACK header, int fd);

namespace photo_cd {

constexpr int32_t kBaseWidth = 768;
constexpr int32_t kBaseHeight = 512;
constexpr int64_t kBaseOffset = 0x30000;

// Integer luminance/chrominance to RGB, in units of 1/4096.
struct YccTables {
  YccTables();
  // One row to blue, green, red; each chrominance sample serves two pixels.
  void convert_row(const uint8_t* y, const uint8_t* c1, const uint8_t* c2, int32_t width, uint8_t* bgr) const;
  int32_t ty[256], tb[256], tr[256], tg1[256], tg2[256];
};

// Reads from its own position in the stream, so that the Base planes and one or two residual
// streams of a pack can be read side by side through one designator.
class PackInput {
 public:
  PackInput(int fd, int64_t position) : fd_(fd), position_(position) {}
  size_t read(uint8_t* dst, size_t n);  // the count read; short at the end of the data
  bool read_exactly(uint8_t* dst, size_t n);
  int64_t position() const { return position_; }

 private:
  int fd_;
  int64_t position_;
};

// Horizontal doubling: the samples at even places, the rounded mean of two neighbours between
// them, the last sample twice. out holds 2n samples.
void double_row(const uint8_t* in, int32_t n, uint8_t* out);
// The rounded mean of two rows.
void middle_row(const uint8_t* above, const uint8_t* below, int32_t n, uint8_t* out);

// The rows of a stored page top first: each one's luminance, the luminance of the row below
// it (the row itself for the last), and the chrominance of its row pair. Row pairs are
// Y(2k), Y(2k + 1), C1, C2 with the chrominance at half the width.
class BaseRows {
 public:
  BaseRows(PackInput in, int32_t width, int32_t height)
      : in_(in), width_(width), height_(height), current_(3 * static_cast<size_t>(width)),
        ahead_(3 * static_cast<size_t>(width)) {}
  // 0, or -12 when the planes end early.
  int next(const uint8_t** y, const uint8_t** y_below, const uint8_t** c1, const uint8_t** c2);

 private:
  PackInput in_;
  int32_t width_, height_;
  int32_t row_ = 0;
  std::vector<uint8_t> current_, ahead_;
};

// Pages 3 (4Base) and 4 (16Base, when sixteen is set): header and rows.
int read_interpolated(bool sixteen, IMG_LINE_CALLBACK line, void* user, IMG_HEADER_CALLBACK header, int fd);

}  // namespace photo_cd

}  // namespace imgkit
