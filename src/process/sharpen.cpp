// Smoothing and unsharp masking of grey and 24-bit images.
//
// The smoothing is recursive, not a convolution: it works in place, left to right and
// upwards, so that a value's left neighbour and the three below it are already smoothed
// while the right one and the three above are not. The rows go through in chunks of about
// 32 KB; a chunk's first row leans on the finished row (smoothed and, for positive amounts,
// sharpened) that ended the chunk before it, inside a chunk on rows smoothed only. That is
// the filter's look, kept. The bottom line of the image never changes, nor do the first and
// last pixels of a line; the line above the top line is taken to be the top line itself.
// The fill bytes at the end of a row are no pixels: they neither change nor pull at the last
// pixel, so a uniform image stays uniform at every width.
#include <algorithm>
#include <vector>

#include "core/c_api.h"
#include "core/errors.h"
#include "core/dib_edit.h"

namespace imgkit {

namespace {

constexpr int64_t kChunkBytes = 32768;
// A larger magnitude would make the centre weight zero or negative.
constexpr int64_t kMaxAmount = 128;

struct Weights {
  int centre;
  int divisor;
  bool unsharp;
};

Weights weights_for(int32_t amount, int bits) {
  int64_t a = int64_t{amount} & ~int64_t{15};  // down to a multiple of 16: -1 becomes -16
  int64_t magnitude = std::min(a < 0 ? -a : a, kMaxAmount);
  int centre = static_cast<int>(bits == 4 ? (144 - magnitude) >> 4 : (136 - magnitude) >> 3);
  return Weights{centre, 8 + centre, a > 0};
}

int nibble(const uint8_t* row, int64_t p) { return (p & 1) ? row[p >> 1] & 0x0F : row[p >> 1] >> 4; }
void set_nibble(uint8_t* row, int64_t p, int v) {
  uint8_t& b = row[p >> 1];
  b = static_cast<uint8_t>((p & 1) ? (b & 0xF0) | v : (b & 0x0F) | v << 4);
}

class Smoother {
 public:
  Smoother(const DibRows& dib, Weights w) : dib_(dib), w_(w), quotient_(static_cast<size_t>(w.divisor) * 255 + 1) {
    for (size_t i = 0; i < quotient_.size(); ++i) quotient_[i] = static_cast<uint8_t>(i / static_cast<size_t>(w.divisor));
  }

  void smooth(uint8_t* row, const uint8_t* below, const uint8_t* above) const {
    if (dib_.bits == 4) return smooth_nibbles(row, below, above);
    const int64_t s = dib_.bits == 24 ? 3 : 1;  // the same channel's neighbour
    const int64_t end = pixel_bytes(dib_) - s;
    for (int64_t c = s; c < end; ++c) {
      int sum = w_.centre * row[c] + row[c - s] + row[c + s] + below[c - s] + below[c] + below[c + s] + above[c - s] +
                above[c] + above[c + s];
      row[c] = quotient_[static_cast<size_t>(sum)];
    }
  }

  // 2 x unsmoothed - smoothed, clamped.
  void unsharp(uint8_t* row, const uint8_t* original) const {
    if (dib_.bits == 4) {
      for (int64_t p = 0; p < 2 * int64_t{dib_.row_size}; ++p)
        set_nibble(row, p, std::clamp(2 * nibble(original, p) - nibble(row, p), 0, 15));
      return;
    }
    for (uint32_t k = 0; k < dib_.row_size; ++k) row[k] = static_cast<uint8_t>(std::clamp(2 * original[k] - row[k], 0, 255));
  }

 private:
  void smooth_nibbles(uint8_t* row, const uint8_t* below, const uint8_t* above) const {
    const int64_t end = int64_t{dib_.width} - 1;
    for (int64_t p = 1; p < end; ++p) {
      int sum = w_.centre * nibble(row, p) + nibble(row, p - 1) + nibble(row, p + 1);
      for (const uint8_t* r : {below, above}) sum += nibble(r, p - 1) + nibble(r, p) + nibble(r, p + 1);
      set_nibble(row, p, (sum & 0xFF) / w_.divisor);
    }
  }

  const DibRows& dib_;
  Weights w_;
  std::vector<uint8_t> quotient_;
};

// Rows of a chunk buffer.
class ChunkRows {
 public:
  ChunkRows(size_t rows, uint32_t row_size) : row_size_(row_size), bytes_(rows * row_size) {}
  uint8_t* operator[](int64_t k) { return bytes_.data() + static_cast<size_t>(k) * row_size_; }

 private:
  uint32_t row_size_;
  std::vector<uint8_t> bytes_;
};

int sharpen(const DibRows& dib, const Smoother& smoother, bool unsharp) {
  const uint32_t row = dib.row_size;
  int32_t n = static_cast<int32_t>(std::min<int64_t>(std::max<int64_t>(1, kChunkBytes / row - 2), dib.height));
  // a: the rows being filtered, a[0] the finished row below them; b: the same rows unfiltered.
  ChunkRows a(static_cast<size_t>(n) + 2, row), b(static_cast<size_t>(n) + 2, row);
  std::copy_n(dib.row(0), row, a[0]);
  RowProgress progress(true, dib.height);
  for (int32_t base = 0; base < dib.height;) {
    for (int32_t k = 0; k <= n + 1; ++k) std::copy_n(dib.row(std::min(base + k, dib.height - 1)), row, b[k]);
    for (int32_t k = 1; k <= n + 1; ++k) std::copy_n(b[k], row, a[k]);
    for (int32_t k = 1; k <= n; ++k) smoother.smooth(a[k], a[k - 1], a[k + 1]);
    if (unsharp)
      for (int32_t k = 1; k <= n; ++k) smoother.unsharp(a[k], b[k]);
    for (int32_t k = 0; k < n; ++k) {
      // Rows already stored stay filtered when the callback stops the work.
      if (int r = progress.step()) return r;
      std::copy_n(a[k], row, dib.row(base + k));
    }
    std::copy_n(a[n], row, a[0]);
    base += n;
    n = std::min(n, dib.height - base);
  }
  return 0;
}

}  // namespace

}  // namespace imgkit

using namespace imgkit;

extern "C" {

IMG_API int IMG_sharpen_bitmap(int handle, int32_t amount) try {
  SlotDib locked(handle);
  if (int e = locked.error()) return e;
  const DibRows& dib = locked.dib();
  if (dib.bits == 1 || (dib.bits != 24 && dib_is_colour(dib))) return kErrFormat;
  Weights w = weights_for(amount, dib.bits);
  return sharpen(dib, Smoother(dib, w), w.unsharp);
} IMG_CATCH_ALL

}  // extern "C"
