// Resizing with interpolation for 24-bit and grey 8-bit images: linear ramps in 8.8 fixed
// point when the width grows (or stays), 3 x 3 averaging when it shrinks. The width alone
// picks the branch, so a wider but lower image is ramped too.
#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#include "core/c_api.h"
#include "core/errors.h"
#include "process/resize.h"

namespace imgkit {

namespace {

int64_t scaled(int64_t index, uint64_t step) { return static_cast<int64_t>((static_cast<uint64_t>(index) * step) >> 16); }

// A ramp of `count` values from a towards b (a itself first), as the library has always made
// it: the step truncated, each value the 8.8 sum's integer part.
struct Ramp {
  int value, step;
  Ramp(int a, int b, int64_t count) : value(a * 256), step(static_cast<int>((b - a) * 256 / count)) {}
  uint8_t next() {
    int v = value >> 8;
    value += step;
    return static_cast<uint8_t>(v);
  }
};

struct Enlarger {
  const DibRows& src;
  const DibRows& dst;
  int channels;
  uint64_t step_x, step_y;

  // Source pixel j spreads over [start, end) of the new row, both limited to the last pixel,
  // ramping towards pixel j + 1; the last new pixel is the last source pixel.
  void expand(const uint8_t* in, uint8_t* out) const {
    int64_t last = dst.width - 1;
    for (int64_t j = 0; j < src.width; ++j) {
      int64_t start = std::min(scaled(j, step_x), last), end = std::min(scaled(j + 1, step_x), last);
      int64_t span = end - start;
      const uint8_t* p = in + j * channels;
      const uint8_t* q = j + 1 < src.width ? p + channels : p;
      uint8_t* o = out + start * channels;
      for (int c = 0; c < channels; ++c) {
        if (span <= 1) {
          o[c] = p[c];
          continue;
        }
        Ramp ramp(p[c], q[c], span);
        for (int64_t k = 0; k < span; ++k) o[k * channels + c] = ramp.next();
      }
    }
    std::memcpy(out + last * channels, in + (src.width - 1) * static_cast<int64_t>(channels), channels);
  }

  int run(const RowProgress& progress) const {
    std::vector<uint8_t> current(dst.row_size), next(dst.row_size);
    int64_t last_row = dst.height - 1;
    expand(src.row(0), current.data());
    for (int32_t i = 0; i < src.height; ++i) {
      int64_t a = std::min(scaled(i, step_y), last_row), b = std::min(scaled(i + 1, step_y), last_row);
      int64_t n = b - a;
      // The row above ramps towards the next source row (the top row towards itself).
      expand(src.row(std::min(i + 1, src.height - 1)), next.data());
      if (n > 1) {
        for (int64_t k = 0; k < n; ++k)
          if (int r = progress.step()) return r;
        for (uint32_t col = 0; col < dst.row_size; ++col) {
          Ramp ramp(current[col], next[col], n);
          for (int64_t k = 0; k < n; ++k) dst.row(a + k)[col] = ramp.next();
        }
      } else {
        // Several source rows on one new row: the last one stays.
        if (int r = progress.step()) return r;
        std::memcpy(dst.row(a), current.data(), dst.row_size);
      }
      std::swap(current, next);
    }
    if (int r = progress.step()) return r;
    expand(src.row(src.height - 1), dst.row(last_row));
    return 0;
  }
};

struct Reducer {
  const DibRows& src;
  const DibRows& dst;
  int channels;
  uint64_t step_x, step_y;

  // The 3 x 3 neighbourhood's sum / 9 around the centre pixel; rows beyond the image repeat
  // the centre row, columns beyond it count as 0 (the first column darkens: 90 becomes 60).
  int run(const RowProgress& progress) const {
    for (int32_t r = 0; r < dst.height; ++r) {
      if (int s = progress.step()) return s;
      int64_t s = std::min<int64_t>(scaled(r, step_y), src.height - 1);
      const uint8_t* rows[3] = {src.row(s > 0 ? s - 1 : s), src.row(s), src.row(s + 1 < src.height ? s + 1 : s)};
      if (channels == 3) average_row<3>(rows, dst.row(r));
      else average_row<1>(rows, dst.row(r));
    }
    return 0;
  }

  template <int Channels>
  void average_row(const uint8_t* const rows[3], uint8_t* out) const {
    for (int64_t i = 0; i < dst.width; ++i) {
      int64_t centre = std::min<int64_t>(scaled(i, step_x), src.width - 1);
      int64_t from = std::max<int64_t>(centre - 1, 0), to = std::min<int64_t>(centre + 1, src.width - 1);
      for (int c = 0; c < Channels; ++c) {
        int sum = 0;
        if (to - from == 2) {
          const size_t at = static_cast<size_t>(from) * Channels + c;
          for (const uint8_t* row : {rows[0], rows[1], rows[2]}) sum += row[at] + row[at + Channels] + row[at + 2 * Channels];
        } else {
          for (const uint8_t* row : {rows[0], rows[1], rows[2]})
            for (int64_t x = from; x <= to; ++x) sum += row[x * Channels + c];
        }
        out[i * Channels + c] = static_cast<uint8_t>(sum / 9);
      }
    }
  }
};

}  // namespace

}  // namespace imgkit

using namespace imgkit;

extern "C" {

IMG_API int IMG_resize_bitmap_interp(int handle, int32_t width, int32_t height) try {
  SlotDib locked(handle);
  if (int e = locked.error()) return e;
  const DibRows& dib = locked.dib();
  if (dib.bits < 8 || (dib.bits == 8 && dib_is_colour(dib))) return kErrFormat;
  if (width < 1 || height < 1) return kErrFormat;
  int channels = dib.bits == 24 ? 3 : 1;
  // The ramps between rows need two new rows of work space, whatever the enlargement: the
  // 64 KB area they were once made in refused a 2x enlargement of an ordinary photo.
  bool enlarging = width >= dib.width;
  NewDib resized;
  if (resized.create(dib.header, width, height) < 0) return kErrMemory;
  RowProgress progress(true, height);
  int r;
  if (enlarging) {
    r = Enlarger{dib, resized.rows(), channels, resize_step(width, dib.width), resize_step(height, dib.height)}.run(progress);
  } else {
    r = Reducer{dib, resized.rows(), channels, resize_step(dib.width, width), resize_step(dib.height, height)}.run(progress);
  }
  if (r < 0) return r;
  resize_finish(locked, resized);
  return 0;
} IMG_CATCH_ALL

}  // extern "C"
