// The sample planes of one MCU row and the rows made from them: each component's blocks are
// transformed into its plane, then every output row takes each component's samples by
// replication (row r * V / Vmax, column x * H / Hmax) and goes through the colour conversion
// to the line callback. Shared by sequential scans decoded as they are read, by images decoded
// from a coefficient store (progressive and multi-scan), and by the TIFF JPEG strips.
#pragma once

#include <cstdint>
#include <memory>

#include "coding/jpeg_colour.h"
#include "core/work_buffer.h"
#include "imgkit.h"

namespace imgkit {

struct JpegImageLayout {
  int components = 1;          // 1, 3 or 4
  int h[4] = {1, 1, 1, 1};     // sampling factors, frame order
  int v[4] = {1, 1, 1, 1};
  int width = 0, height = 0;
  JpegColourModel model = JpegColourModel::kGrey;
  int row_bytes = 0;           // bytes handed to the line callback per row
  int columns = 0;             // pixels converted per row (bytes for grey)
  int zero_from = -1;          // bytes of each row from here on are zero; -1: none
};

class JpegMcuRows {
 public:
  // kErrMemory when the planes cannot be had.
  int setup(const JpegImageLayout& layout);

  int hmax() const { return hmax_; }
  int vmax() const { return vmax_; }
  int mcus_across() const { return mcus_across_; }
  int mcu_rows() const { return (layout_.height + 8 * vmax_ - 1) / (8 * vmax_); }
  // The 8 x 8 block at block row by (0..V-1) and block column bx of component c's plane.
  int8_t* block(int c, int by, int bx) { return plane_[c] + 8 * by * stride_[c] + 8 * bx; }
  int stride(int c) const { return stride_[c]; }
  // What the transform adds to its samples: 0x80 when the planes hold grey output bytes,
  // which are then delivered as they are.
  uint8_t bias() const { return grey_direct_ ? 0x80 : 0; }
  void clear_block(int c, int by, int bx);

  // Hands the rows of the MCU row in the planes to the line callback, with row indexes from
  // first_index + rows delivered so far, until `limit` rows are out. Returns 0, or the
  // callback's negative answer.
  int deliver(IMG_LINE_CALLBACK line, void* user, int first_index, int limit);
  int delivered() const { return delivered_; }
  // Counts rows from 0 again (the next strip of a TIFF).
  void restart_count() { delivered_ = 0; }

 private:
  const int8_t* component_row(int c, int r, int columns);

  JpegImageLayout layout_;
  int hmax_ = 1, vmax_ = 1;
  int mcus_across_ = 0;
  bool direct_ = true;  // chroma taken straight from the planes with one horizontal ratio
  bool grey_direct_ = false;
  JpegRowLayout row_layout_;
  JpegChromaTerms terms_;
  int stride_[4] = {};
  int8_t* plane_[4] = {};
  int8_t* upsampled_[4] = {};
  uint8_t* out_ = nullptr;
  WorkBuffer<uint8_t> memory_;
  int delivered_ = 0;
};

}  // namespace imgkit
