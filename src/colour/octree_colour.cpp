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
#include "core/cpu_features.h"
#include "core/errors.h"
#include "imgkit.h"

#ifdef IMGKIT_X86_VECTORS
#include <immintrin.h>
#endif

namespace imgkit {

namespace {

constexpr int kMinColours = 8, kMaxColours = 256;
// Two indices share a byte at 4 bits: more than 16 colours cannot be told apart there.
constexpr int kMaxColours4 = 16;
constexpr int kSpare = 2;  // accumulator pixels on either side of a row
constexpr uint64_t kLatticePixels = uint64_t{1} << 20;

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
// The picture is diffused as two bands, the rows above an even row near the middle and the
// rest, each starting without error as the top row does, and a row of each is mapped in one
// pass: a pixel's target waits on the entry of the pixel before it, and two such chains side
// by side keep the processor busy where one leaves it waiting.
// The tree-walk mapping keeps its plain diffusion; this one is the nearest mapping's own.
class NearestDiffusion {
 public:
  NearestDiffusion(const SlotDib& source, const NearestSearch& search, NearestLevels& cells, const IMG_RGBQUAD* palette)
      : source_(source), cells_(cells), indices_(static_cast<size_t>(source.width())) {
    const size_t spread = 4 * (static_cast<size_t>(source.width()) + 2);
    acc_.assign(spread, 0), next_.assign(spread, 0), errors_.assign(spread, 0), targets_.assign(spread, 0);
    for (int e = 0; e < search.count(); ++e) {
      spacing_[e] = std::max(16, static_cast<int32_t>(std::sqrt(static_cast<double>(search.closest_gap(e))) * 16));
      entries_[4 * e] = palette[e].rgbBlue * 16, entries_[4 * e + 1] = palette[e].rgbGreen * 16, entries_[4 * e + 2] = palette[e].rgbRed * 16;
    }
  }
  NearestDiffusion(const NearestDiffusion&) = delete;
  NearestDiffusion& operator=(const NearestDiffusion&) = delete;
  // The row at which this band starts.
  void start_at(int32_t y) { first_ = y; }
  // Maps stored row ya of band `a` into `out_a` and, with band `b`, row yb of `b` (of the same
  // parity) into `out_b`, both cleared, of the result's depth.
  static void map_rows(NearestDiffusion& a, int32_t ya, uint8_t* out_a, NearestDiffusion* b, int32_t yb, uint8_t* out_b, int bits) {
    a.prepare(ya);
    if (b) b->prepare(yb);
    if (ya & 1) {
      pass<-1>(a, b);
    } else {
      pass<1>(a, b);
    }
    a.finish(bits, out_a);
    if (b) b->finish(bits, out_b);
  }

 private:
  void prepare(int32_t y) {
    if (y == first_) {
      expand(above_, y + 1);
      expand(bgr_, y);
      expand(below_, y - 1);
    } else {
      std::swap(below_, bgr_);
      std::swap(bgr_, above_);
      expand(above_, y + 1);
    }
    measure_shares();
  }
  void finish(int bits, uint8_t* out) {
    const int32_t width = source_.width();
    if (bits == 8) {
      std::copy(indices_.begin(), indices_.end(), out);
    } else {
      for (int32_t i = 0; i < width; ++i)
        out[i >> 1] |= static_cast<uint8_t>((i & 1) ? indices_[i] : indices_[i] << 4);
    }
    std::swap(acc_, next_);
  }
  template <int D>
  static void pass(NearestDiffusion& a, NearestDiffusion* b) {
#ifdef IMGKIT_X86_VECTORS
    if (vector_paths()) {
      b ? walk_vector<D, 2>(a, *b) : walk_vector<D, 1>(a, a);
    } else {
      b ? walk<D, 2>(a, *b) : walk<D, 1>(a, a);
    }
#else
    b ? walk<D, 2>(a, *b) : walk<D, 1>(a, a);
#endif
    a.spread_below<D>();
    if (b) b->spread_below<D>();
  }
  // A band's place in its pass along a row.
  struct Walker {
    const int32_t* __restrict acc;
    int32_t* __restrict errors;
    const int32_t* __restrict original;  // the row's levels times 16
    const uint8_t* __restrict shares;
    uint8_t* __restrict indices;
    int guess;
    int32_t carry_b, carry_g, carry_r;
    explicit Walker(NearestDiffusion& d)
        : acc(d.acc_.data() + 4), errors(d.errors_.data() + 4), original(d.targets_.data() + 4), shares(d.shares_.data()),
          indices(d.indices_.data()), guess(d.guess_), carry_b(0), carry_g(0), carry_r(0) {}
  };
  // The pass along the row of N bands (1 or 2; `b` is ignored for 1) in direction D: each
  // pixel's entry, and its error (times 16) kept for the next row. The 7/16 share for the next
  // pixel stays in registers.
  template <int D, int N>
  static void walk(NearestDiffusion& a, NearestDiffusion& b) {
    const int32_t width = a.source_.width();
    NearestLevels& cells = a.cells_;
    const int32_t* entries = a.entries_;
    const int32_t* spacing = a.spacing_;
    Walker wa(a), wb(b);
    auto step = [&](Walker& w, int32_t x) {
      const size_t at = 4 * static_cast<size_t>(x);
      const int32_t limit = spacing[w.guess];
      const int32_t share = w.shares[x];
      // In 1/16 levels. Smooth areas take all of the error and busy ones none, each over long
      // stretches: the branches are mostly foreseen, and spare those pixels the scaling.
      auto target = [&](int c, int32_t carry, auto scale) {
        const int32_t e = scale(std::clamp((w.acc[at + c] + carry) / 16, -limit, limit));
        return std::clamp(w.original[at + c] + e, 0, 255 * 16);
      };
      int32_t tb, tg, tr;
      if (share == 16) {
        auto all = [](int32_t e) { return e; };
        tb = target(0, w.carry_b, all), tg = target(1, w.carry_g, all), tr = target(2, w.carry_r, all);
      } else if (share == 0) {
        tb = w.original[at], tg = w.original[at + 1], tr = w.original[at + 2];
      } else {
        auto part = [share](int32_t e) { return e * share / 16; };
        tb = target(0, w.carry_b, part), tg = target(1, w.carry_g, part), tr = target(2, w.carry_r, part);
      }
      const int index = cells.nearest((tr + 8) >> 4, (tg + 8) >> 4, (tb + 8) >> 4, w.guess);
      w.guess = index;
      w.indices[x] = static_cast<uint8_t>(index);
      const int32_t* p = &entries[4 * index];
      const int32_t eb = tb - p[0], eg = tg - p[1], er = tr - p[2];
      w.errors[at] = eb, w.errors[at + 1] = eg, w.errors[at + 2] = er;
      w.carry_b = 7 * eb, w.carry_g = 7 * eg, w.carry_r = 7 * er;
    };
    int32_t x = D > 0 ? 0 : width - 1;
    for (int32_t left = width; left > 0; --left, x += D) {
      step(wa, x);
      if constexpr (N == 2) step(wb, x);
    }
    a.guess_ = wa.guess;
    if constexpr (N == 2) b.guess_ = wb.guess;
  }
#ifdef IMGKIT_X86_VECTORS
  // walk() with blue, green and red (and a zero) of a pixel in the lanes of one register:
  // the same sums, a third of the instructions.
  struct VectorWalker {
    const int32_t* acc;
    int32_t* errors;
    const int32_t* original;
    const uint8_t* shares;
    uint8_t* indices;
    int guess;
    __m128i carry;
  };
  IMGKIT_AVX2_INLINE static __m128i sixteenth(__m128i v) {  // v / 16, truncated as in C
    return _mm_srai_epi32(_mm_add_epi32(v, _mm_and_si128(_mm_srai_epi32(v, 31), _mm_set1_epi32(15))), 4);
  }
  IMGKIT_AVX2_INLINE static void step_vector(VectorWalker& w, int32_t x, NearestLevels& cells, const int32_t* spacing,
                                             const int32_t* entries) {
    const size_t at = 4 * static_cast<size_t>(x);
    const int32_t share = w.shares[x];
    const __m128i original = _mm_loadu_si128(reinterpret_cast<const __m128i*>(w.original + at));
    __m128i t = original;
    if (share != 0) {
      const __m128i limit = _mm_set1_epi32(spacing[w.guess]);
      __m128i e = sixteenth(_mm_add_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(w.acc + at)), w.carry));
      e = _mm_min_epi32(_mm_max_epi32(e, _mm_sub_epi32(_mm_setzero_si128(), limit)), limit);
      if (share != 16) e = sixteenth(_mm_mullo_epi32(e, _mm_set1_epi32(share)));
      t = _mm_min_epi32(_mm_max_epi32(_mm_add_epi32(original, e), _mm_setzero_si128()), _mm_set1_epi32(255 * 16));
    }
    const __m128i level = _mm_srai_epi32(_mm_add_epi32(t, _mm_set1_epi32(8)), 4);
    const int index = cells.nearest(_mm_extract_epi32(level, 2), _mm_extract_epi32(level, 1), _mm_cvtsi128_si32(level), w.guess);
    w.guess = index;
    w.indices[x] = static_cast<uint8_t>(index);
    const __m128i error = _mm_sub_epi32(t, _mm_loadu_si128(reinterpret_cast<const __m128i*>(entries + 4 * index)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(w.errors + at), error);
    w.carry = _mm_sub_epi32(_mm_slli_epi32(error, 3), error);
  }
  template <int D, int N>
  __attribute__((target("avx2"))) static void walk_vector(NearestDiffusion& a, NearestDiffusion& b) {
    const int32_t width = a.source_.width();
    auto start = [](NearestDiffusion& d) {
      return VectorWalker{d.acc_.data() + 4, d.errors_.data() + 4, d.targets_.data() + 4, d.shares_.data(),
                          d.indices_.data(), d.guess_, _mm_setzero_si128()};
    };
    VectorWalker wa = start(a), wb = start(b);
    int32_t x = D > 0 ? 0 : width - 1;
    for (int32_t left = width; left > 0; --left, x += D) {
      step_vector(wa, x, a.cells_, a.spacing_, a.entries_);
      if constexpr (N == 2) step_vector(wb, x, a.cells_, a.spacing_, a.entries_);
    }
    a.guess_ = wa.guess;
    if constexpr (N == 2) b.guess_ = wb.guess;
  }
#endif
  // The next row's shares of a row scanned in direction D: 3/16 of the error of the pixel after
  // it in scan order, 5/16 of the one above it and 1/16 of the one before (divided when taken).
  // The spare pixels either side stay zero.
  template <int D>
  void spread_below() {
    const int32_t count = 4 * source_.width();
    int32_t* __restrict below = next_.data() + 4;
    const int32_t* __restrict errors = errors_.data() + 4;
    constexpr int ahead = 4 * D;
    for (int32_t i = 0; i < count; ++i) below[i] = 3 * errors[i + ahead] + 5 * errors[i] + errors[i - ahead];
  }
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
    int32_t* __restrict level = targets_.data() + 4;
    for (size_t x = 0; x < width; ++x)
      for (int c = 0; c < 3; ++c) level[4 * x + c] = o[3 * x + c] * 16;
  }
  const SlotDib& source_;
  NearestLevels& cells_;
  // Per pixel blue, green, red and a zero, with a spare pixel each side: errors times 16, what
  // the row takes from the row above, what the next row takes from this one and this row's
  // own; and the row's levels times 16.
  std::vector<int32_t> acc_, next_, errors_, targets_;
  std::vector<uint8_t> bgr_, above_, below_;  // the row and its neighbours, see expand()
  std::vector<uint8_t> differences_, shares_;
  std::vector<uint8_t> indices_;
  int guess_ = 0;  // the entry of the last pixel mapped
  int32_t first_ = 0;
  static constexpr int kFlat = 2, kBusy = 8;
  int32_t spacing_[256] = {};  // per entry, in 1/16 levels
  alignas(16) int32_t entries_[4 * 256] = {};  // per entry, blue, green, red and a zero, in 1/16 levels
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
    NearestLevels cells;
    // Below a million pixels or so, searches from the neighbour's entry cost less than the
    // lattice's lists.
    const uint64_t pixels = static_cast<uint64_t>(source.width()) * static_cast<uint64_t>(height);
    const bool few = pixels < kLatticePixels;
    if (!search.init(rgb.data(), std::max(made, 1)) || !cells.init(rgb.data(), std::max(made, 1), few ? &search : nullptr, pixels))
      return kErrMemory;
    // Two bands when the picture has four rows or more; the lower starts at an even row, so
    // that rows of both run the same way.
    const int32_t split = (height / 2) & ~1;
    NearestDiffusion top(source, search, cells, table), bottom(source, search, cells, table);
    bottom.start_at(split);
    std::vector<uint8_t> upper(result.row_bytes()), lower(result.row_bytes());
    for (int32_t y = split; y < height; ++y) {
      std::fill(lower.begin(), lower.end(), 0);
      const int32_t y_top = y - split;
      if (y_top < split) {
        std::fill(upper.begin(), upper.end(), 0);
        NearestDiffusion::map_rows(top, y_top, upper.data(), &bottom, y, lower.data(), result_bits);
        if ((r = result.put(y_top, upper.data(), 2 * height)) < 0) return r;
      } else {
        NearestDiffusion::map_rows(bottom, y, lower.data(), nullptr, 0, nullptr, result_bits);
      }
      if ((r = result.put(y, lower.data(), 2 * height)) < 0) return r;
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
