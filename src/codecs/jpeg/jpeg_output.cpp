/*
 * Holds the decoded samples of one MCU row and turns them into finished image rows for a line
 * callback. setup comes first: it works out the geometry and carves the planes, replication rows,
 * colour terms and output row from a single allocation. The same planes serve each MCU row in
 * turn, so deliver has to run once a row's blocks are filled and before the next row overwrites
 * them. The count of rows delivered carries over from call to call until setup resets it.
 */
#include "codecs/jpeg/jpeg_output.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "core/errors.h"

namespace imgkit {

namespace {

// Vector loads and stores of the colour conversion reach a little past a row's end.
constexpr size_t kSlack = 256;

size_t aligned(size_t n) { return (n + 63) & ~size_t{63}; }

}  // namespace

int JpegMcuRows::setup(const JpegImageLayout& layout) {
  layout_ = layout;
  const int n = layout.components;
  for (int c = 0; c < n; ++c) {
    hmax_ = std::max(hmax_, layout.h[c]);
    vmax_ = std::max(vmax_, layout.v[c]);
  }
  // Rounded up to whole MCUs: width 100 with hmax_ 2 gives 115 / 16 = 7 MCUs, so rows are padded
  // to 112 samples.
  mcus_across_ = (layout.width + 8 * hmax_ - 1) / (8 * hmax_);
  const size_t padded = static_cast<size_t>(mcus_across_) * 8 * hmax_;

  // Chroma straight from the planes when the first (and a fourth) component is at full
  // resolution and the second and third share factors dividing it across; otherwise every
  // component is first replicated to a full row.
  direct_ = true;
  if (n > 1) {
    direct_ = layout.h[0] == hmax_ && layout.v[0] == vmax_ && layout.h[1] == layout.h[2] &&
              layout.v[1] == layout.v[2] && hmax_ % layout.h[1] == 0 &&
              (n < 4 || (layout.h[3] == hmax_ && layout.v[3] == vmax_));
  }
  // Plane rows can go to the callback as they stand only if no tail needs zeroing and a row has
  // exactly one byte per column.
  grey_direct_ = layout.model == JpegColourModel::kGrey && layout.zero_from < 0 && layout.columns == layout.row_bytes;
  row_layout_.model = layout.model;
  row_layout_.h_ratio = direct_ && n > 1 ? hmax_ / layout.h[1] : 1;
  row_layout_.columns = layout.columns;
  row_layout_.row_bytes = layout.row_bytes;

  size_t total = 0;
  size_t plane_at[4], up_at[4] = {};
  for (int c = 0; c < n; ++c) {
    stride_[c] = mcus_across_ * layout.h[c] * 8;
    plane_at[c] = total;
    total += aligned(static_cast<size_t>(8) * layout.v[c] * static_cast<size_t>(stride_[c]) + kSlack);
  }
  for (int c = 0; c < n; ++c) {
    if (direct_ || (layout.h[c] == hmax_ && layout.v[c] == vmax_)) continue;
    up_at[c] = total;
    total += aligned(padded + kSlack);
  }
  const size_t terms_at = total;
  total += aligned(3 * (padded + 32) * sizeof(int16_t));
  const size_t out_at = total;
  total += aligned(static_cast<size_t>(layout.row_bytes) + kSlack);

  if (!memory_.allocate(total)) return kErrMemory;
  uint8_t* base = memory_.get();
  for (int c = 0; c < n; ++c) {
    plane_[c] = reinterpret_cast<int8_t*>(base + plane_at[c]);
    // Offset 0 can mean "no replication row" because plane 0 always occupies the start of the
    // block.
    upsampled_[c] = up_at[c] ? reinterpret_cast<int8_t*>(base + up_at[c]) : nullptr;
  }
  auto* terms = reinterpret_cast<int16_t*>(base + terms_at);
  terms_ = JpegChromaTerms{terms, terms + padded + 32, terms + 2 * (padded + 32), nullptr};
  out_ = base + out_at;
  delivered_ = 0;
  return kOk;
}

void JpegMcuRows::clear_block(int c, int by, int bx) {
  int8_t* p = block(c, by, bx);
  for (int j = 0; j < 8; ++j) std::memset(p + j * stride_[c], bias(), 8);
}

const int8_t* JpegMcuRows::component_row(int c, int r, int columns) {
  const int h = layout_.h[c], v = layout_.v[c];
  // Rows are repeated downwards by integer division: with v 1 and vmax_ 2, output rows 0 and 1
  // both read plane row 0, and row 15 reads row 7.
  const int8_t* row = plane_[c] + (r * v / vmax_) * stride_[c];
  if (direct_ || !upsampled_[c]) return row;
  int8_t* up = upsampled_[c];
  // Nearest sample to the left: h 2 under hmax_ 3 maps columns 0, 1, 2 to samples 0, 0, 1.
  for (int x = 0; x < columns; ++x) up[x] = row[x * h / hmax_];
  return up;
}

int JpegMcuRows::deliver(IMG_LINE_CALLBACK line, void* user, int first_index, int limit) {
  terms_.source = nullptr;  // the planes hold a new MCU row
  const int columns = mcus_across_ * 8 * hmax_;
  // The limit cuts off the padding rows of the last MCU row.
  for (int r = 0; r < 8 * vmax_ && delivered_ < limit; ++r) {
    if (grey_direct_) {
      int rc = line(reinterpret_cast<uint8_t*>(plane_[0] + r * stride_[0]), user, first_index + delivered_, layout_.row_bytes);
      ++delivered_;
      if (rc < 0) return rc;
      continue;
    }
    const int8_t* rows[4] = {};
    for (int c = 0; c < layout_.components; ++c) rows[c] = component_row(c, r, columns);
    if (!direct_) terms_.source = nullptr;  // the replicated rows live in the same buffers
    jpeg_convert_row(row_layout_, rows, &terms_, out_);
    if (layout_.zero_from >= 0 && layout_.zero_from < layout_.row_bytes) {
      std::memset(out_ + layout_.zero_from, 0, static_cast<size_t>(layout_.row_bytes - layout_.zero_from));
    }
    int rc = line(out_, user, first_index + delivered_, layout_.row_bytes);
    // Counted before the result is checked, so a row the callback refuses still counts as
    // delivered.
    ++delivered_;
    if (rc < 0) return rc;
  }
  return kOk;
}

}  // namespace imgkit
