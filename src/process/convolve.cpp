// 3 x 3 convolution of grey and 24-bit images with a built-in or the caller's kernel.
//
// Weights k0 k1 k2 take the line below the pixel (the previous DIB row: rows are stored
// bottom-up), k3 k4 k5 its own line, k6 k7 k8 the line above. The output is the raw weighted
// sum, clamped to 0 ... 255, always from unfiltered values. Only inner byte columns change (the
// fill bytes at a row's end are no pixels and take no part); the bottom line is its own lower
// neighbour and the top line its own upper one.
#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "core/c_api.h"
#include "core/errors.h"
#include "core/dib_edit.h"

namespace imgkit {

namespace {

using Kernel = std::array<int, 9>;

// Filters 1 to 9; filter 0 is the caller's.
constexpr Kernel kKernels[] = {
    {0, 1, 0, 1, -4, 1, 0, 1, 0},          // 1 Laplacian
    {-1, -1, -1, -1, 8, -1, -1, -1, -1},   // 2 edges in every direction
    {-1, -1, -1, 2, 2, 2, -1, -1, -1},     // 3 horizontal lines
    {-1, 2, -1, -1, 2, -1, -1, 2, -1},     // 4 vertical lines
    {-1, -1, 2, -1, 2, -1, 2, -1, -1},     // 5 one diagonal
    {2, -1, -1, -1, 2, -1, -1, -1, 2},     // 6 the other diagonal
    {0, -1, 0, -1, 5, -1, 0, -1, 0},       // 7 sharpen
    {1, 1, 1, 0, 0, 1, 1, 1, 1},           // 8
    {-1, 0, -1, 0, 4, 0, -1, 0, -1},       // 9
};
constexpr int kFilters = 10;

// One output row from the three unfiltered rows around it.
void convolve_row(const Kernel& k, const uint8_t* below, const uint8_t* own, const uint8_t* above, uint8_t* out,
                  int64_t first, int64_t end, int64_t s) {
  for (int64_t c = first; c < end; ++c) {
    int sum = k[0] * below[c - s] + k[1] * below[c] + k[2] * below[c + s] + k[3] * own[c - s] + k[4] * own[c] +
              k[5] * own[c + s] + k[6] * above[c - s] + k[7] * above[c] + k[8] * above[c + s];
    out[c] = static_cast<uint8_t>(std::clamp(sum, 0, 255));
  }
}

int convolve(const DibRows& dib, const Kernel& kernel) {
  const uint32_t size = dib.row_size;
  const int64_t s = dib.bits == 24 ? 3 : 1;  // the same channel's neighbour
  std::vector<uint8_t> buffers(3 * static_cast<size_t>(size));
  uint8_t* below = buffers.data();
  uint8_t* own = below + size;
  uint8_t* above = own + size;
  std::memcpy(own, dib.row(0), size);
  std::memcpy(below, own, size);
  RowProgress progress(true, dib.height);
  for (int32_t r = 0; r < dib.height; ++r) {
    std::memcpy(above, dib.row(std::min(r + 1, dib.height - 1)), size);
    // Rows already stored stay filtered when the callback stops the work.
    if (int e = progress.step()) return e;
    convolve_row(kernel, below, own, above, dib.row(r), s, pixel_bytes(dib) - s, s);
    std::swap(below, own);
    std::swap(own, above);
  }
  return 0;
}

}  // namespace

}  // namespace imgkit

using namespace imgkit;

extern "C" {

IMG_API int IMG_process_bitmap(int handle, int32_t filter, const int8_t* weights) try {
  Kernel kernel{};
  bool needs_grey;
  {
    SlotDib locked(handle);
    if (int e = locked.error()) return e;
    if (locked.dib().bits < 8) return kErrDepth;
    if (filter < 0 || filter >= kFilters || (filter == 0 && !weights)) return kErrFormat;
    if (filter == 0) std::copy_n(weights, 9, kernel.begin());
    else kernel = kKernels[filter - 1];
    needs_grey = locked.dib().bits == 8 && dib_is_colour(locked.dib());
  }
  // The grey conversion replaces the DIB, so it runs with none of our locks held; the handle
  // keeps the grey image even if the filter is stopped.
  if (needs_grey)
    if (int r = IMG_color_gray(handle); r < 0) return r;
  SlotDib locked(handle);
  if (int e = locked.error()) return e;
  return convolve(locked.dib(), kernel);
} IMG_CATCH_ALL

}  // extern "C"
