// The octree reduction of a handle: the palette from the image's colours (or from the
// caller's palette), then every pixel mapped with serpentine Floyd-Steinberg diffusion.
#include <algorithm>
#include <memory>
#include <new>
#include <vector>

#include "colour/colour_dib.h"
#include "colour/octree.h"
#include "core/errors.h"
#include "imgkit.h"

namespace imgkit {

namespace {

constexpr int kMinColours = 8, kMaxColours = 256;
// Two indices share a byte at 4 bits: more than 16 colours cannot be told apart there.
constexpr int kMaxColours4 = 16;
constexpr int kSpare = 2;  // accumulator pixels on either side of a row

// Floyd-Steinberg over two rows of blue, green and red accumulators.
class FloydSteinberg {
 public:
  explicit FloydSteinberg(const ColourSource& source)
      : source_(source), bgri_(4 * static_cast<size_t>(source.width())) {
    for (auto& r : rows_) r.assign(3 * (static_cast<size_t>(source.width()) + 2 * kSpare), 0);
    load(1, 0);
    std::swap(rows_[0], rows_[1]);
    load(1, 1);
  }
  // Maps stored row y into `out` (cleared, of the result's depth), then moves on a row.
  void map_row(int32_t y, OctreeLookup& tree, const IMG_RGBQUAD* palette, int bits, uint8_t* out) {
    const int32_t width = source_.width();
    const int d = (y & 1) ? -1 : 1;
    int32_t* cur = rows_[0].data() + 3 * kSpare;
    int32_t* next = rows_[1].data() + 3 * kSpare;
    for (int32_t n = 0, x = d > 0 ? 0 : width - 1; n < width; ++n, x += d) {
      int32_t* a = cur + 3 * x;
      int32_t* below = next + 3 * x;
      int b = std::clamp(a[0], 0, 255), g = std::clamp(a[1], 0, 255), r = std::clamp(a[2], 0, 255);
      int index = tree.index(r, g, b);
      if (bits == 8) {
        out[x] = static_cast<uint8_t>(index);
      } else {
        out[x >> 1] |= static_cast<uint8_t>((x & 1) ? index : index << 4);
      }
      const IMG_RGBQUAD& e = palette[index];
      const int32_t errors[3] = {b - e.rgbBlue, g - e.rgbGreen, r - e.rgbRed};
      for (int c = 0; c < 3; ++c) {
        int32_t err = errors[c];
        a[3 * d + c] += 7 * err / 16;
        below[-3 * d + c] += 3 * err / 16;
        below[c] += 5 * err / 16;
        below[3 * d + c] += err / 16;
      }
    }
    std::swap(rows_[0], rows_[1]);
    load(1, int64_t{y} + 2);
  }

 private:
  void load(int which, int64_t y) {
    std::vector<int32_t>& row = rows_[which];
    std::fill(row.begin(), row.end(), 0);
    source_.expand(y, bgri_.data());
    int32_t* a = row.data() + 3 * kSpare;
    const uint8_t* p = bgri_.data();
    for (int32_t x = 0; x < source_.width(); ++x, p += 4, a += 3) a[0] = p[0], a[1] = p[1], a[2] = p[2];
  }

  const ColourSource& source_;
  std::vector<uint8_t> bgri_;
  std::vector<int32_t> rows_[2];
};

// Counts every pixel into the tree, bottom row first, reporting after each row.
int insert_image(const ColourSource& source, Octree& tree) {
  const int32_t width = source.width(), height = source.height();
  const IMG_RGBQUAD* palette = source.palette();
  for (int32_t y = 0; y < height; ++y) {
    const uint8_t* p = source.row(y);
    int r = 0;
    if (source.bits() == 24) {
      for (int32_t x = 0; x < width && r == 0; ++x, p += 3) r = tree.insert(p[2], p[1], p[0]);
    } else {
      for (int32_t x = 0; x < width && r == 0; ++x) {
        const IMG_RGBQUAD& c = palette[p[x]];
        r = tree.insert(c.rgbRed, c.rgbGreen, c.rgbBlue);
      }
    }
    if (r < 0) return kErrMemory;
    if ((r = ResultDib::report(2 * height)) < 0) return r;
  }
  return 0;
}

}  // namespace

}  // namespace imgkit

using namespace imgkit;

extern "C" {

int IMG_octree_color(int handle, int32_t bits, const IMG_RGBQUAD* palette, int32_t colours) {
  const int result_bits = bits == 4 ? 4 : 8;
  int max_colours = std::clamp<int32_t>(colours, kMinColours, kMaxColours);
  if (result_bits == 4) max_colours = std::min(max_colours, kMaxColours4);
  std::unique_ptr<Octree> tree(new (std::nothrow) Octree(max_colours));
  if (!tree) return kErrMemory;

  ColourSource source;
  int r = source.open(handle);
  if (r < 0) return r;
  if (source.bits() != 8 && source.bits() != 24) return kErrFormat;

  if (palette) {
    for (int32_t i = 0; i < colours; ++i) {
      if (tree->insert(palette[i].rgbRed, palette[i].rgbGreen, palette[i].rgbBlue) < 0) return kErrMemory;
    }
  } else if ((r = insert_image(source, *tree)) < 0) {
    return r;
  }

  ResultDib result;
  if ((r = result.create(source, result_bits)) < 0) return r;
  const int made = tree->make_palette(result.palette());
  const int32_t height = source.height();
  FloydSteinberg diffusion(source);
  OctreeLookup lookup(*tree);
  lookup.init();  // without its table the lookup is slower, not wrong
  std::vector<uint8_t> row(result.row_bytes());
  for (int32_t y = 0; y < height; ++y) {
    std::fill(row.begin(), row.end(), 0);
    diffusion.map_row(y, lookup, result.palette(), result_bits, row.data());
    if ((r = result.put(y, row.data(), 2 * height)) < 0) return r;
  }
  result.install(source);
  return made;
}

}  // extern "C"
