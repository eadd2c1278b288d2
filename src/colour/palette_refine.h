// An adaptive palette for a picture: its colours counted exactly (a picture of more than a
// million colours loses low bits until they fit), a first palette by splitting boxes of them,
// then Lloyd's iterations (k-means), each entry becoming the mean of the colours nearest to it.
#pragma once

#include <cmath>
#include <cstdint>
#include <memory>
#include <new>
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

// The nearest of a set of points through a lattice of cells, each 4 levels wide per channel:
// a cell keeps, from the first time a colour in it is asked for, the points that can be the
// nearest to some colour in it. A point whose least distance from the cell exceeds another's
// greatest cannot be, so smooth palettes leave one to a few points per cell. The lists are
// made from those of cells 16 levels wide, made the same way from all the points. Of points at
// the same distance it answers the lowest numbered, whatever the path to it.
class NearestCells {
 public:
  // `rgb` as for NearestSearch; each channel of the points and of the colours asked for runs
  // from 0 to (256 << scale) - 1, scale 0 to 4. False when the tables cannot be had.
  bool init(const int32_t* rgb, int count, int scale);
  int nearest(int32_t r, int32_t g, int32_t b) {
    const uint32_t cell = static_cast<uint32_t>((r >> fine_shift_) << 12 | (g >> fine_shift_) << 6 | (b >> fine_shift_));
    uint32_t v = fine_[cell];
    if (v & 1) [[likely]]
      return static_cast<int>(v >> 1);
    if (v == 0) {
      v = fill(cell);
      if (v & 1) return static_cast<int>(v >> 1);
    }
    const Candidate* c;
    uint32_t n;
    if (v == kOverflow) {
      const uint32_t list = coarse_[coarse_of(cell)];
      c = coarse_pool_.data() + (list >> 9), n = list & 0x1FF;
    } else {
      c = pool_.data() + (v >> 7), n = (v >> 1) & 0x3F;
    }
    int best = c[0].e;
    int32_t best_d = square(r - c[0].r) + square(g - c[0].g) + square(b - c[0].b);
    for (uint32_t k = 1; k < n; ++k) {
      const int32_t d = square(r - c[k].r) + square(g - c[k].g) + square(b - c[k].b);
      if (d < best_d) best_d = d, best = c[k].e;
    }
    return best;
  }

 private:
  struct Candidate {
    int16_t r, g, b;
    uint16_t e;
  };
  static int32_t square(int32_t v) { return v * v; }
  // A fine cell's word: 0 before its list is made; a lone point p as 2p + 1; a list of n
  // (2 to kLongest) points at `pool_[at]` as at << 7 | n << 1; kOverflow when the pool is full,
  // and the cell is searched through its coarse cell's list.
  static constexpr uint32_t kOverflow = 2;
  static constexpr uint32_t kLongest = 63;
  static constexpr size_t kPoolMost = size_t{1} << 21;  // candidates, 16 MB
  static uint32_t coarse_of(uint32_t cell) { return ((cell >> 2) & 0xF) | ((cell >> 4) & 0xF0) | ((cell >> 6) & 0xF00); }
  uint32_t fill(uint32_t cell);
  uint32_t coarse_list(uint32_t coarse);
  // The points of `from` (n) that can be nearest to a colour in the box lo ... lo + side - 1.
  size_t prune(const Candidate* from, size_t n, const int32_t lo[3], int32_t side, Candidate* to) const;
  int fine_shift_ = 2;
  int count_ = 0;
  std::vector<Candidate> points_;
  std::vector<uint32_t> fine_;    // 64^3 cells
  std::vector<uint32_t> coarse_;  // 16^3 cells: at << 9 | n into coarse_pool_, or 0 before it is made
  std::vector<Candidate> pool_, coarse_pool_;
};

// The nearest of a set of points to every colour of whole levels (scale 0 of NearestCells),
// each kept once first asked for. For a large picture the answers are a table of all 2^24
// colours, of which only the pages its colours fall in are ever touched; the answer depends on
// the colour alone, so it can be read before the test that it is known has settled, and the
// reads wait on one another only through the colour. A picture of few pixels keeps its
// answers in a hash table of twice as many slots as it has pixels instead, and searches each
// new colour from a guess rather than through the lattice, whose lists and pages cost more
// to make than they save there.
class NearestLevels {
 public:
  // False when the tables cannot be had. With `few` (the same points), the picture has
  // `pixels` pixels, a few million at most.
  bool init(const int32_t* rgb, int count, const NearestSearch* few, uint64_t pixels) {
    few_ = few;
    if (few) {
      int bits = 10;
      while ((uint64_t{1} << bits) < 2 * pixels) ++bits;
      hash_bits_ = bits;
      hash_.assign(size_t{1} << bits, 0);
      return true;
    }
    answers_.reset(new (std::nothrow) uint8_t[size_t{1} << 24]);
    return answers_ && cells_.init(rgb, count, 0) && (known_.assign(size_t{1} << 18, 0), true);
  }
  // The nearest point to (r, g, b); `guess` is any point's number (a good one makes a search
  // short). The same colour has the same answer every time.
  [[gnu::always_inline]] int nearest(int32_t r, int32_t g, int32_t b, int guess) {
    if (few_) return remembered(r, g, b, guess);
    // A cell's 64 colours share a line of answers and a word of bits.
    const uint32_t cell = static_cast<uint32_t>((r >> 2) << 12 | (g >> 2) << 6 | (b >> 2));
    const uint32_t place = static_cast<uint32_t>((r & 3) << 4 | (g & 3) << 2 | (b & 3));
    const size_t at = size_t{cell} << 6 | place;
    if (!(known_[cell] >> place & 1)) [[unlikely]] {
      answers_[at] = static_cast<uint8_t>(cells_.nearest(r, g, b));
      known_[cell] |= uint64_t{1} << place;
    }
    return answers_[at];
  }

 private:
  // Slots hold colour << 8 | answer, 0 when free; black, whose slot could not be told from
  // a free one, is kept apart. No more colours than pixels come, so the table is never more
  // than half full.
  int remembered(int32_t r, int32_t g, int32_t b, int guess);
  NearestCells cells_;
  const NearestSearch* few_ = nullptr;
  std::unique_ptr<uint8_t[]> answers_;  // by colour, red in the top bits
  std::vector<uint64_t> known_;          // per cell, a bit per colour
  std::vector<uint32_t> hash_;
  int hash_bits_ = 10;
  int black_ = -1;
};

}  // namespace imgkit
