// The octree reduction of a handle: the palette from the image's colours (or from the
// caller's palette), then every pixel mapped with serpentine Floyd-Steinberg diffusion. The
// tree walk keeps the tree's own palette and plain diffusion; the nearest mapping makes its
// palette from the picture's colours directly (adaptive_palette) unless the caller gives one,
// and diffuses with limits of its own (NearestDiffusion).
#include <algorithm>
#include <cmath>
#include <memory>
#include <new>
#include <vector>

#include "colour/colour_dib.h"
#include "colour/octree.h"
#include "colour/palette_refine.h"
#include "core/c_api.h"
#include "core/errors.h"
#include "imgkit.h"

namespace imgkit {

namespace {

constexpr int kMinColours = 8, kMaxColours = 256;
// Two indices share a byte at 4 bits: more than 16 colours cannot be told apart there.
constexpr int kMaxColours4 = 16;
constexpr int kSpare = 2;  // accumulator pixels on either side of a row

// A level as the lookup takes it. Accumulated values leave 0 ... 255 only where the picture
// is at its extremes, so the test is a branch the predictor gets right, off the chain from one
// pixel's error to the next pixel's value.
inline int clamp_level(int32_t v) {
  if (static_cast<uint32_t>(v) > 255) [[unlikely]]
    return v < 0 ? 0 : 255;
  return static_cast<int>(v);
}

// Floyd-Steinberg over two rows of blue, green and red accumulators. A row is mapped in two
// passes: along the scan direction, pixel by pixel, with the 7/16 share for the next pixel
// carried in registers, keeping each pixel's errors; then the next row takes its 3/16, 5/16
// and 1/16 shares of those errors in one sweep, which has no chain from pixel to pixel. Each
// share is truncated on its own, as the pixel-by-pixel spreading would, and integer sums do
// not depend on their order, so the result is the same.
class FloydSteinberg {
 public:
  explicit FloydSteinberg(const SlotDib& source)
      : source_(source),
        indices_(static_cast<size_t>(source.width())) {
    for (auto& r : rows_) r.assign(3 * (static_cast<size_t>(source.width()) + 2 * kSpare), 0);
    load(1, 0);
    std::swap(rows_[0], rows_[1]);
    load(1, 1);
  }
  // Maps stored row y into `out` (cleared, of the result's depth), then moves on a row.
  void map_row(int32_t y, OctreeLookup& lookup, const IMG_RGBQUAD* palette, int bits, uint8_t* out) {
    const int32_t width = source_.width();
    if (y & 1) {
      map_pixels<-1>(lookup, palette);
      spread_below<-1>();
    } else {
      map_pixels<1>(lookup, palette);
      spread_below<1>();
    }
    if (bits == 8) {
      std::copy(indices_.begin(), indices_.end(), out);
    } else {
      for (int32_t x = 0; x < width; ++x)
        out[x >> 1] |= static_cast<uint8_t>((x & 1) ? indices_[x] : indices_[x] << 4);
    }
    std::swap(rows_[0], rows_[1]);
    load(1, int64_t{y} + 2);
  }

 private:
  // Where the pass along a row is: the next pixel's accumulators (overwritten by its errors
  // once it is mapped), where its index goes, how many pixels are left, and the 7/16 shares of
  // the previous pixel's errors that it takes.
  struct Walk {
    int32_t* pixel;
    uint8_t* index;
    int32_t left;
    int32_t carry_b, carry_g, carry_r;
  };
  // Takes palette entry `e` for the pixel at `p` (levels b, g, r): its errors in place of its
  // accumulators, and their 7/16 shares as the carries for the next pixel.
  static void settle(int32_t* p, int b, int g, int r, const IMG_RGBQUAD& e, int32_t& carry_b, int32_t& carry_g,
                     int32_t& carry_r) {
    const int32_t eb = b - e.rgbBlue, eg = g - e.rgbGreen, er = r - e.rgbRed;
    p[0] = eb, p[1] = eg, p[2] = er;
    carry_b = 7 * eb / 16, carry_g = 7 * eg / 16, carry_r = 7 * er / 16;
  }
  // Maps pixels in direction D while the lookup has their keys; stops at the first it has not.
  // No call in the loop, so that everything it carries stays in registers.
  template <int D>
  static void map_known(const OctreeLookup::Tables& tables, const IMG_RGBQUAD* palette, Walk& w) {
    int32_t* p = w.pixel;
    uint8_t* out = w.index;
    int32_t left = w.left;
    int32_t carry_b = w.carry_b, carry_g = w.carry_g, carry_r = w.carry_r;
    for (; left > 0; --left, p += 3 * D, out += D) {
      const int b = clamp_level(p[0] + carry_b), g = clamp_level(p[1] + carry_g), r = clamp_level(p[2] + carry_r);
      const uint32_t key = OctreeLookup::key(r, g, b);
      if (!OctreeLookup::knows(tables, key)) [[unlikely]] {
        if (!OctreeLookup::is_grouped(tables, key)) break;
        const int index = OctreeLookup::grouped_index(tables, key, r, g, b);
        *out = static_cast<uint8_t>(index);
        settle(p, b, g, r, palette[index], carry_b, carry_g, carry_r);
        continue;
      }
      const int index = tables.answers[key];
      *out = static_cast<uint8_t>(index);
      settle(p, b, g, r, palette[index], carry_b, carry_g, carry_r);
    }
    w = Walk{p, out, left, carry_b, carry_g, carry_r};
  }
  // The pass along the row, direction D: the index of every pixel, and its errors in place of
  // its accumulators, which nothing reads again. A pixel the lookup does not know is mapped
  // here, after asking the tree.
  template <int D>
  void map_pixels(OctreeLookup& lookup, const IMG_RGBQUAD* palette) {
    const int32_t width = source_.width();
    const int32_t first = D > 0 ? 0 : width - 1;
    Walk w{rows_[0].data() + 3 * (kSpare + static_cast<size_t>(first)), indices_.data() + first, width, 0, 0, 0};
    const OctreeLookup::Tables tables = lookup.tables();
    for (;;) {
      map_known<D>(tables, palette, w);
      if (w.left == 0) return;
      int32_t* p = w.pixel;
      const int b = clamp_level(p[0] + w.carry_b), g = clamp_level(p[1] + w.carry_g), r = clamp_level(p[2] + w.carry_r);
      const int index = lookup.ask(OctreeLookup::key(r, g, b), r, g, b);
      *w.index = static_cast<uint8_t>(index);
      settle(p, b, g, r, palette[index], w.carry_b, w.carry_g, w.carry_r);
      w.pixel += 3 * D, w.index += D, --w.left;
    }
  }
  // The next row's shares of a row scanned in direction D: pixel x of the next row takes 3/16
  // of the error of the pixel after it in scan order, 5/16 of the one above it and 1/16 of the
  // one before. The spare values past either end are never written, so they are zero.
  template <int D>
  void spread_below() {
    const int32_t count = 3 * source_.width();
    int32_t* __restrict below = rows_[1].data() + 3 * kSpare;
    const int32_t* __restrict errors = rows_[0].data() + 3 * kSpare;
    constexpr int ahead = 3 * D;
    for (int32_t i = 0; i < count; ++i)
      below[i] += 3 * errors[i + ahead] / 16 + 5 * errors[i] / 16 + errors[i - ahead] / 16;
  }
  // Stored row y (the last when past it) as blue, green and red accumulators.
  void load(int which, int64_t y) {
    int32_t* a = rows_[which].data() + 3 * kSpare;
    const uint8_t* p = source_.row(y);
    const int32_t count = 3 * source_.width();
    if (source_.bits() == 24) {
      for (int32_t i = 0; i < count; ++i) a[i] = p[i];
    } else {
      const IMG_RGBQUAD* palette = source_.palette();
      for (int32_t i = 0; i < count; i += 3, ++p) {
        const IMG_RGBQUAD& c = palette[*p];
        a[i] = c.rgbBlue, a[i + 1] = c.rgbGreen, a[i + 2] = c.rgbRed;
      }
    }
  }

  const SlotDib& source_;
  std::vector<int32_t> rows_[2];
  std::vector<uint8_t> indices_;
};

// Serpentine Floyd-Steinberg onto the nearest palette entry, with the error that reaches a
// pixel limited in two ways, so that dithering breaks up bands in smooth areas without the
// noise that full-strength diffusion spreads over the rest of a photo (measured at 256
// colours: full strength costs 1.3 to 2.8 dB of PSNR, these limits 0.1 to 0.3 dB):
// - Where a pixel differs from one of its four neighbours by more than kBusy levels in some
//   channel, the picture's own detail hides bands and the diffused error only adds noise: the
//   pixel takes no error. Between kFlat and kBusy the share it takes falls linearly; at kFlat or
//   less (gradients, skies) it takes all of it.
// - No channel of the error taken exceeds the distance from the previous pixel's entry to the
//   entry nearest to it (at least one level): half that is enough to move a colour across to a
//   neighbouring entry, and more only lets error pile up where the palette cannot follow the
//   picture (outside the colours it spans), to come out later as streaks.
// The tree-walk mapping keeps its plain diffusion; this one is the nearest mapping's own.
class NearestDiffusion {
 public:
  NearestDiffusion(const SlotDib& source, const NearestSearch& search, const IMG_RGBQUAD* palette)
      : source_(source), search_(search), palette_(palette), indices_(static_cast<size_t>(source.width())) {
    for (auto& r : rows_) r.assign(3 * (static_cast<size_t>(source.width()) + 2), 0);
    for (int e = 0; e < search.count(); ++e)
      spacing_[e] = std::max(16, static_cast<int32_t>(std::sqrt(static_cast<double>(search.closest_gap(e))) * 16));
  }
  void map_row(int32_t y, int bits, uint8_t* out) {
    const int32_t width = source_.width();
    if (y == 0) {
      expand(above_, y + 1);
      expand(bgr_, y);
      expand(below_, y - 1);
    } else {
      std::swap(below_, bgr_);
      std::swap(bgr_, above_);
      expand(above_, y + 1);
    }
    measure_shares();
    std::fill(rows_[1].begin(), rows_[1].end(), 0);
    const int d = (y & 1) ? -1 : 1;
    int32_t x = d > 0 ? 0 : width - 1;
    int guess = guess_;
    for (int32_t left = width; left > 0; --left, x += d) {
      int32_t* acc = &rows_[0][3 * (static_cast<size_t>(x) + 1)];
      int32_t* below = &rows_[1][3 * (static_cast<size_t>(x) + 1)];
      const uint8_t* o = &bgr_[3 * (static_cast<size_t>(x) + 1)];
      int32_t t[3];
      const int32_t limit = spacing_[guess];
      const int32_t share = shares_[static_cast<size_t>(x)];
      for (int c = 0; c < 3; ++c) {
        const int32_t e = std::clamp(acc[c] / 16, -limit, limit) * share / 16;  // in 1/16 levels
        t[c] = std::clamp(o[c] * 16 + e, 0, 255 * 16);
      }
      const int tr = (t[2] + 8) >> 4, tg = (t[1] + 8) >> 4, tb = (t[0] + 8) >> 4;
      const uint32_t key = static_cast<uint32_t>(tr << 16 | tg << 8 | tb);
      // Colours in one 4 x 4 x 4 block share a run of slots: the targets of neighbouring
      // pixels differ by a few levels, and so stay in the lines they were found in.
      const uint32_t block = static_cast<uint32_t>((tr >> 2) << 12 | (tg >> 2) << 6 | (tb >> 2));
      const uint32_t place = static_cast<uint32_t>((tr & 3) << 4 | (tg & 3) << 2 | (tb & 3));
      const size_t slot = ((block * 2654435761u) >> cache_shift_ << 6) | place;
      int index;
      if (cache_keys_[slot] == key) {
        index = cache_answers_[slot];
      } else {
        // Of the entries of the pixel before, of the one above and of the middle of the colour's
        // cell, the nearest is the guess: at edges the neighbours' entries are far, and a far
        // guess makes a long search.
        // An entry closer to the colour than half its distance to any other entry is the
        // nearest: in smooth areas the previous pixel's entry mostly is.
        int32_t guess_d = search_.distance(tr, tg, tb, guess);
        if (4 * guess_d < search_.closest_gap(guess)) {
          index = guess;
        } else {
          const int above = indices_[static_cast<size_t>(x)];
          if (const int32_t d = search_.distance(tr, tg, tb, above); d < guess_d) guess = above, guess_d = d;
          const int in_cell = cell_entry(tr, tg, tb, guess);
          if (search_.distance(tr, tg, tb, in_cell) < guess_d) guess = in_cell;
          index = search_.nearest(tr, tg, tb, guess);
        }
        cache_keys_[slot] = key, cache_answers_[slot] = static_cast<uint8_t>(index);
      }
      guess = index;
      indices_[static_cast<size_t>(x)] = static_cast<uint8_t>(index);
      const IMG_RGBQUAD& p = palette_[index];
      const int32_t err[3] = {t[0] - p.rgbBlue * 16, t[1] - p.rgbGreen * 16, t[2] - p.rgbRed * 16};
      for (int c = 0; c < 3; ++c) {
        acc[3 * d + c] += 7 * err[c];
        below[-3 * d + c] += 3 * err[c];
        below[c] += 5 * err[c];
        below[3 * d + c] += err[c];
      }
    }
    guess_ = guess;
    if (bits == 8) {
      std::copy(indices_.begin(), indices_.end(), out);
    } else {
      for (int32_t i = 0; i < width; ++i)
        out[i >> 1] |= static_cast<uint8_t>((i & 1) ? indices_[i] : indices_[i] << 4);
    }
    std::swap(rows_[0], rows_[1]);
  }

 private:
  // Stored row y as blue, green and red, with a copy of the first and last pixels outside
  // either end, so that every pixel has neighbours on both sides.
  void expand(std::vector<uint8_t>& bgr, int32_t y) {
    const size_t width = static_cast<size_t>(source_.width());
    bgr.resize(3 * (width + 2));
    const uint8_t* p = source_.row(y);
    if (source_.bits() == 24) {
      std::copy(p, p + 3 * width, bgr.begin() + 3);
    } else {
      const IMG_RGBQUAD* table = source_.palette();
      for (size_t x = 0; x < width; ++x) {
        const IMG_RGBQUAD& c = table[p[x]];
        bgr[3 * x + 3] = c.rgbBlue, bgr[3 * x + 4] = c.rgbGreen, bgr[3 * x + 5] = c.rgbRed;
      }
    }
    std::copy(&bgr[3], &bgr[6], &bgr[0]);
    std::copy(&bgr[3 * width], &bgr[3 * width + 3], &bgr[3 * width + 3]);
  }
  // The share of the error (in 1/16) each pixel of the row takes, by the largest difference
  // from one of its four neighbours in any channel.
  void measure_shares() {
    const size_t width = static_cast<size_t>(source_.width()), count = 3 * width;
    differences_.resize(count);
    shares_.resize(width);
    const uint8_t* __restrict o = bgr_.data() + 3;
    const uint8_t* __restrict u = above_.data() + 3;
    const uint8_t* __restrict w = below_.data() + 3;
    uint8_t* __restrict difference = differences_.data();
    auto apart = [](uint8_t a, uint8_t b) { return static_cast<uint8_t>(a > b ? a - b : b - a); };
    for (size_t i = 0; i < count; ++i)
      difference[i] = std::max(std::max(apart(o[i], o[i - 3]), apart(o[i], o[i + 3])), std::max(apart(o[i], u[i]), apart(o[i], w[i])));
    for (size_t x = 0; x < width; ++x) {
      const int activity = std::max({difference[3 * x], difference[3 * x + 1], difference[3 * x + 2]});
      shares_[x] = static_cast<uint8_t>(activity <= kFlat ? 16 : activity >= kBusy ? 0 : 16 * (kBusy - activity) / (kBusy - kFlat));
    }
  }
  const SlotDib& source_;
  const NearestSearch& search_;
  const IMG_RGBQUAD* palette_;
  std::vector<int32_t> rows_[2];  // errors times 16 for the row and the next, with a spare pixel each side
  std::vector<uint8_t> bgr_, above_, below_;  // the row and its neighbours, see expand()
  std::vector<uint8_t> differences_, shares_;
  std::vector<uint8_t> indices_;
  int guess_ = 0;
  static constexpr int kFlat = 2, kBusy = 8;
  // The answers for recent colours: colours repeat, above all where the picture is busy and
  // takes no error.
  // Sized by the picture: from 2^14 answers (80 KB, in the second-level cache) for a photo of
  // a few hundred thousand pixels to 2^20 (5 MB) for tens of millions, whose colours repeat far
  // more often than a small table keeps them.
  static int cache_bits(const SlotDib& source) {
    const uint64_t pixels = static_cast<uint64_t>(source.width()) * static_cast<uint64_t>(source.height());
    int bits = 14;
    while (bits < 20 && (uint64_t{1} << (bits + 5)) < pixels) ++bits;
    return bits;
  }
  // The entry nearest to the middle of each cell of 8 x 8 x 8 levels, found when first needed.
  int cell_entry(int r, int g, int b, int guess) {
    const size_t cell = static_cast<size_t>((r >> 3) << 10 | (g >> 3) << 5 | (b >> 3));
    if (cells_[cell] > 0xFF) cells_[cell] = static_cast<uint16_t>(search_.nearest((r & ~7) + 4, (g & ~7) + 4, (b & ~7) + 4, guess));
    return cells_[cell];
  }
  std::vector<uint16_t> cells_ = std::vector<uint16_t>(size_t{1} << 15, 0xFFFF);
  int cache_shift_ = 32 - (cache_bits(source_) - 6);  // of the block's number
  std::vector<uint32_t> cache_keys_ = std::vector<uint32_t>(size_t{1} << (38 - cache_shift_), ~0u);
  std::vector<uint8_t> cache_answers_ = std::vector<uint8_t>(size_t{1} << (38 - cache_shift_), 0);
  int32_t spacing_[256] = {};  // per entry, in 1/16 levels
};

// Counts every pixel into the tree, bottom row first, reporting after each row.
int insert_image(const SlotDib& source, Octree& tree) {
  const int32_t width = source.width(), height = source.height();
  const IMG_RGBQUAD* palette = source.palette();
  for (int32_t y = 0; y < height; ++y) {
    const uint8_t* p = source.row(y);
    int r = source.bits() == 24 ? tree.insert_row(p, width) : tree.insert_row(p, width, palette);
    if (r < 0) return kErrMemory;
    if ((r = status_report(2 * height)) < 0) return r;
  }
  return 0;
}

enum class OctreeMapping { kTreeWalk, kNearest };

int octree_reduce(int handle, int32_t bits, const IMG_RGBQUAD* palette, int32_t colours, OctreeMapping mapping) {
  const int result_bits = bits == 4 ? 4 : 8;
  int max_colours = std::clamp<int32_t>(colours, kMinColours, kMaxColours);
  if (result_bits == 4) max_colours = std::min(max_colours, kMaxColours4);
  std::unique_ptr<Octree> tree(new (std::nothrow) Octree(max_colours));
  if (!tree) return kErrMemory;

  SlotDib source;
  int r = source.open(handle);
  if (r < 0) return r;
  if (source.bits() != 8 && source.bits() != 24) return kErrFormat;

  // The nearest mapping's own palette comes from the picture's colours directly (see
  // adaptive_palette); the tree still makes it from a caller's palette.
  const bool own_palette = mapping == OctreeMapping::kNearest && !palette;
  if (palette) {
    for (int32_t i = 0; i < colours; ++i) {
      if (tree->insert(palette[i].rgbRed, palette[i].rgbGreen, palette[i].rgbBlue) < 0) return kErrMemory;
    }
  } else if (!own_palette && (r = insert_image(source, *tree)) < 0) {
    return r;
  }

  NewDib result;
  if ((r = result.create(source.header(), source.width(), source.height(), result_bits, NewDib::kFreshTable)) < 0) return r;
  int made = 0;
  if (own_palette) {
    if ((made = adaptive_palette(source, max_colours, result.palette(), 2 * source.height())) < 0) return made;
  } else {
    made = tree->make_palette(result.palette());
  }
  const int32_t height = source.height();
  if (mapping == OctreeMapping::kNearest) {
    std::vector<int32_t> rgb(3 * static_cast<size_t>(std::max(made, 1)));
    const IMG_RGBQUAD* table = result.palette();
    for (int e = 0; e < made; ++e) rgb[3 * e] = table[e].rgbRed, rgb[3 * e + 1] = table[e].rgbGreen, rgb[3 * e + 2] = table[e].rgbBlue;
    NearestSearch search;
    if (!search.init(rgb.data(), std::max(made, 1))) return kErrMemory;
    NearestDiffusion diffusion(source, search, table);
    std::vector<uint8_t> row(result.row_bytes());
    for (int32_t y = 0; y < height; ++y) {
      std::fill(row.begin(), row.end(), 0);
      diffusion.map_row(y, result_bits, row.data());
      if ((r = result.put(y, row.data(), 2 * height)) < 0) return r;
    }
    result.install(source);
    return made;
  }
  FloydSteinberg diffusion(source);
  OctreeLookup lookup(*tree);
  if (!lookup.init()) return kErrMemory;
  std::vector<uint8_t> row(result.row_bytes());
  for (int32_t y = 0; y < height; ++y) {
    std::fill(row.begin(), row.end(), 0);
    diffusion.map_row(y, lookup, result.palette(), result_bits, row.data());
    if ((r = result.put(y, row.data(), 2 * height)) < 0) return r;
  }
  result.install(source);
  return made;
}

}  // namespace

}  // namespace imgkit

using namespace imgkit;

extern "C" {

int IMG_octree_color(int handle, int32_t bits, const IMG_RGBQUAD* palette, int32_t colours) try {
  return octree_reduce(handle, bits, palette, colours, OctreeMapping::kTreeWalk);
} IMG_CATCH_ALL

int IMG_octree_color_nearest(int handle, int32_t bits, const IMG_RGBQUAD* palette, int32_t colours) try {
  return octree_reduce(handle, bits, palette, colours, OctreeMapping::kNearest);
} IMG_CATCH_ALL

}  // extern "C"
