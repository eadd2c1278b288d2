// An adaptive palette for a picture: its colours counted exactly (a picture of more than a
// million colours loses low bits until they fit), a first palette by splitting boxes of them,
// then Lloyd's iterations (k-means), each entry becoming the mean of the colours nearest to it.
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

#include "colour/colour_dib.h"
#include "imgkit.h"

namespace imgkit {

// Makes up to `max_colours` (1 to 256) entries in `palette` for the picture held by `source`
// (8 or 24 bits), reporting each row counted against `report_total` when that is not 0. The
// number made, every one the nearest to some colour of the picture (so a picture of fewer
// colours gets as many entries as it has), kErrMemory, or the status callback's negative value.
int adaptive_palette(const SlotDib& source, int max_colours, IMG_RGBQUAD* palette, int32_t report_total);

// The nearest of a set of points (squared Euclidean distance) to a colour, starting from a
// guess: each point keeps the others in order of their distance from it, and no point whose
// distance from the guess is twice the colour's distance from the guess or more can be nearer
// than the guess (triangle inequality), so the search ends there. Neighbouring pixels, and a
// colour's entry in the previous Lloyd iteration, make good guesses: most searches look at a
// handful of points instead of all of them.
class NearestSearch {
 public:
  // `rgb` holds red, green and blue of each of `count` points (1 to 256), each 0 to 4095, and
  // so do the colours searched for: squared distances, four times over, stay within 32 bits.
  // False when the tables cannot be had.
  bool init(const int32_t* rgb, int count);
  int count() const { return count_; }
  // The squared distance from point `e` to the nearest other point (0 for a lone point).
  int32_t closest_gap(int e) const { return count_ > 1 ? gaps_[static_cast<size_t>(e) * static_cast<size_t>(count_ - 1)] : 0; }
  // The nearest point to (r, g, b) (of points at the same distance, one of them; the same
  // one for the same guess). `guess` is any point's number.
  int nearest(int32_t r, int32_t g, int32_t b, int guess) const {
    const int32_t d0 = distance(r, g, b, guess);
    // A point j can be nearer than the best found only while its distance from the guess is
    // below the colour's distance from the guess plus its distance from the best: the bound
    // starts at twice the first and shrinks with each better point.
    const double root0 = std::sqrt(static_cast<double>(d0));
    double bound = 4.0 * d0 + 1;
    int best = guess;
    int32_t best_d = d0;
    const size_t row = static_cast<size_t>(guess) * static_cast<size_t>(count_ - 1);
    const int32_t* gap = gaps_.data() + row;
    const uint8_t* other = others_.data() + row;
    auto consider = [&](int k) {
      const int32_t d = distance(r, g, b, other[k]);
      if (d < best_d) {
        best_d = d, best = other[k];
        const double reach = root0 + std::sqrt(static_cast<double>(d));
        bound = reach * reach + 1;
      }
    };
    int k = 0;
    for (; k < sorted_ && gap[k] < bound; ++k) consider(k);
    // Past the sorted part the others are no nearer the guess than the last of it, in no order.
    if (k == sorted_ && k < count_ - 1)
      for (; k < count_ - 1; ++k)
        if (gap[k] < bound) consider(k);
    return best;
  }
  // The distance from (r, g, b) to point e, squared.
  int32_t distance(int32_t r, int32_t g, int32_t b, int e) const {
    const int32_t* q = &rgb_[4 * static_cast<size_t>(e)];
    return square(r - q[0]) + square(g - q[1]) + square(b - q[2]);
  }

 private:
  static int32_t square(int32_t v) { return v * v; }
  // Only the nearest others of each point are kept in order: searches from a good guess end
  // among them, and ordering all of them costs more than the searches.
  static constexpr int kSorted = 32;
  int count_ = 0, sorted_ = 0;
  std::vector<int32_t> rgb_;    // red, green, blue and a spare, per point
  std::vector<int32_t> gaps_;    // per point, the squared distances to the others, rising over the sorted part
  std::vector<uint8_t> others_;  // per point, the others in that order
};

}  // namespace imgkit
