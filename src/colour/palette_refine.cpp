#include "colour/palette_refine.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <utility>
#include <memory>
#include <new>
#include <sys/mman.h>

#include "core/errors.h"
#include "core/settings.h"

namespace imgkit {

bool NearestSearch::init(const int32_t* rgb, int count) {
  if (count < 1 || count > 256) return false;
  count_ = count;
  const size_t n = static_cast<size_t>(count), row = n - 1;
  sorted_ = std::min(kSorted, count - 1);
  rgb_.assign(4 * n, 0);
  for (size_t e = 0; e < n; ++e) std::copy(rgb + 3 * e, rgb + 3 * e + 3, &rgb_[4 * e]);
  gaps_.resize(n * row);
  others_.resize(n * row);
  std::vector<uint64_t> order(row);
  const auto sorted = static_cast<std::ptrdiff_t>(sorted_);
  for (size_t e = 0; e < n; ++e) {
    const int32_t* p = &rgb_[4 * e];
    size_t k = 0;
    for (size_t j = 0; j < n; ++j) {
      if (j == e) continue;
      const int32_t* q = &rgb_[4 * j];
      const int32_t d = square(p[0] - q[0]) + square(p[1] - q[1]) + square(p[2] - q[2]);
      order[k++] = static_cast<uint64_t>(d) << 8 | j;
    }
    if (sorted < static_cast<std::ptrdiff_t>(row)) std::nth_element(order.begin(), order.begin() + sorted, order.end());
    std::sort(order.begin(), order.begin() + sorted);
    for (k = 0; k < row; ++k) {
      gaps_[e * row + k] = static_cast<int32_t>(order[k] >> 8);
      others_[e * row + k] = static_cast<uint8_t>(order[k] & 0xFF);
    }
  }
  return true;
}

bool NearestCells::init(const int32_t* rgb, int count, int scale) {
  if (count < 1 || count > 256 || scale < 0 || scale > 4) return false;
  count_ = count;
  fine_shift_ = 2 + scale;
  points_.resize(static_cast<size_t>(count));
  for (int e = 0; e < count; ++e)
    points_[static_cast<size_t>(e)] = Candidate{static_cast<int16_t>(rgb[3 * e]), static_cast<int16_t>(rgb[3 * e + 1]),
                                                static_cast<int16_t>(rgb[3 * e + 2]), static_cast<uint16_t>(e)};
  fine_.assign(size_t{1} << 18, 0);
  coarse_.assign(size_t{1} << 12, 0);
  pool_.clear();
  coarse_pool_.clear();
  // Offset 0 stays unused, so that no list's word is 0.
  pool_.push_back(Candidate{});
  coarse_pool_.push_back(Candidate{});
  return true;
}

size_t NearestCells::prune(const Candidate* from, size_t n, const int32_t lo[3], int32_t side, Candidate* to) const {
  // Per point, its least and greatest squared distance from the box.
  int32_t least[256];
  int32_t bound = INT32_MAX;
  for (size_t k = 0; k < n; ++k) {
    const int32_t p[3] = {from[k].r, from[k].g, from[k].b};
    int32_t l = 0, m = 0;
    for (int c = 0; c < 3; ++c) {
      const int32_t below = lo[c] - p[c], above = p[c] - (lo[c] + side - 1);
      const int32_t out = std::max({below, above, 0});
      const int32_t far = std::max(p[c] - lo[c], lo[c] + side - 1 - p[c]);
      l += out * out, m += far * far;
    }
    least[k] = l;
    bound = std::min(bound, m);
  }
  size_t kept = 0;
  for (size_t k = 0; k < n; ++k)
    if (least[k] <= bound) to[kept++] = from[k];
  return kept;
}

uint32_t NearestCells::coarse_list(uint32_t coarse) {
  if (coarse_[coarse]) return coarse_[coarse];
  const int32_t side = 16 << (fine_shift_ - 2);
  const int32_t lo[3] = {static_cast<int32_t>(coarse >> 8) * side, static_cast<int32_t>(coarse >> 4 & 0xF) * side,
                         static_cast<int32_t>(coarse & 0xF) * side};
  const size_t at = coarse_pool_.size();
  coarse_pool_.resize(at + points_.size());
  const size_t n = prune(points_.data(), points_.size(), lo, side, coarse_pool_.data() + at);
  coarse_pool_.resize(at + n);
  return coarse_[coarse] = static_cast<uint32_t>(at << 9 | n);
}

uint32_t NearestCells::fill(uint32_t cell) {
  const uint32_t list = coarse_list(coarse_of(cell));
  const Candidate* from = coarse_pool_.data() + (list >> 9);
  const size_t from_n = list & 0x1FF;
  uint32_t& word = fine_[cell];
  if (from_n == 1) return word = 2u * from[0].e + 1;
  const int32_t side = 1 << fine_shift_;
  const int32_t lo[3] = {static_cast<int32_t>(cell >> 12) * side, static_cast<int32_t>(cell >> 6 & 0x3F) * side,
                         static_cast<int32_t>(cell & 0x3F) * side};
  Candidate kept[256];
  const size_t n = prune(from, from_n, lo, side, kept);
  if (n == 1) return word = 2u * kept[0].e + 1;
  if (n > kLongest || pool_.size() + n > kPoolMost) return word = kOverflow;
  const size_t at = pool_.size();
  pool_.insert(pool_.end(), kept, kept + n);
  return word = static_cast<uint32_t>(at << 7 | n << 1);
}

int NearestLevels::remembered(int32_t r, int32_t g, int32_t b, int guess) {
  const uint32_t colour = static_cast<uint32_t>(r << 16 | g << 8 | b);
  if (colour == 0) {
    if (black_ < 0) black_ = few_->nearest(0, 0, 0, guess);
    return black_;
  }
  const size_t mask = hash_.size() - 1;
  for (size_t i = (colour * 2654435761u) >> (32 - hash_bits_);; i = (i + 1) & mask) {
    const uint32_t slot = hash_[i];
    if (slot >> 8 == colour) return static_cast<int>(slot & 0xFF);
    if (!slot) {
      const int answer = few_->nearest(r, g, b, guess);
      hash_[i] = colour << 8 | static_cast<uint32_t>(answer);
      return answer;
    }
  }
}

namespace {

constexpr int kIterations = 4;
constexpr size_t kLatticeColours = size_t{1} << 17;

// The picture's colours with their counts, in an open-addressed table. A picture with more
// colours than the largest table holds loses its lowest bit of each channel, as often as it
// takes: a point then stands for a small cube of colours.
class ColourCounts {
 public:
  // A colour's key plus one (0 marks a free slot) in the top 25 bits, its count below.
  struct Slot {
    uint64_t bits;
    uint32_t key_plus_one() const { return static_cast<uint32_t>(bits >> kCountBits); }
    uint64_t count() const { return bits & kCountMask; }
  };
  // For a picture of `pixels` pixels: a slot for every two pixels, up to 2^17 (1 MB), to
  // start with saves most of the copies of growing.
  bool init(uint64_t pixels) {
    int bits = 12;
    while (bits < 17 && (uint64_t{1} << bits) < pixels / 2) ++bits;
    return make(bits);
  }
  // Counts `n` pixels of the colour (red << 16 | green << 8 | blue); false when memory ran out.
  bool add(uint32_t colour, uint64_t n) {
    const uint32_t key = reduced(colour) + 1;
    Slot* slot = find(key);
    if (slot->key_plus_one()) {
      slot->bits += n;
      return true;
    }
    *slot = Slot{uint64_t{key} << kCountBits | n};
    if (2 * ++used_ <= capacity()) return true;
    return bits_ < kMaxBits ? rehash(bits_ + 1, 0) : rehash(bits_, 1);
  }
  // Asks for the colour's first slot ahead of its add(): the table is far larger than the
  // caches, and a row's colours, found first, can then be counted without waiting on each.
  void prefetch(uint32_t colour) const { __builtin_prefetch(&slots_[home(reduced(colour) + 1)]); }
  int dropped_bits() const { return drop_; }
  size_t used() const { return used_; }
  const Slot* begin() const { return slots_.get(); }
  const Slot* end() const { return slots_.get() + capacity(); }

 private:
  // 39 bits count more pixels than any picture holds.
  static constexpr int kCountBits = 39;
  static constexpr uint64_t kCountMask = (uint64_t{1} << kCountBits) - 1;
  static constexpr int kMaxBits = 21;  // 2M slots, 16 MB
  size_t capacity() const { return size_t{1} << bits_; }
  uint32_t reduced(uint32_t colour) const {
    const uint32_t mask = (0xFFu >> drop_) * 0x010101u;
    return (colour >> drop_) & mask;
  }
  size_t home(uint32_t key) const { return (key * 2654435761u) >> (32 - bits_); }
  Slot* find(uint32_t key) const {
    const size_t mask = capacity() - 1;
    size_t i = home(key);
    while (slots_[i].key_plus_one() && slots_[i].key_plus_one() != key) i = (i + 1) & mask;
    return &slots_[i];
  }
  bool make(int bits) {
    const size_t bytes = sizeof(Slot) << bits;
    void* memory = bytes >= (size_t{2} << 20) ? std::aligned_alloc(size_t{2} << 20, bytes) : std::malloc(bytes);
    if (memory && bytes >= (size_t{2} << 20)) madvise(memory, bytes, MADV_HUGEPAGE);
    if (memory) std::memset(memory, 0, bytes);
    slots_.reset(static_cast<Slot*>(memory));
    bits_ = bits;
    used_ = 0;
    return slots_ != nullptr;
  }
  // Moves every colour into a table of 2^bits slots, with `more_dropped` further low bits
  // of each channel dropped.
  bool rehash(int bits, int more_dropped) {
    std::unique_ptr<Slot[], Free> old = std::move(slots_);
    const size_t old_capacity = capacity();
    if (!make(bits)) return false;
    drop_ += more_dropped;
    for (size_t i = 0; i < old_capacity; ++i) {
      if (!old[i].key_plus_one()) continue;
      uint32_t key = old[i].key_plus_one() - 1;
      if (more_dropped) key = (key >> 1) & 0x7F7F7F;
      Slot* slot = find(key + 1);
      if (slot->key_plus_one()) {
        slot->bits += old[i].count();
      } else {
        *slot = Slot{uint64_t{key + 1} << kCountBits | old[i].count()};
        ++used_;
      }
    }
    // Dropping a bit at least halves the colours of every channel pair, so this ends.
    return 2 * used_ <= capacity() || rehash(bits_, 1);
  }

  struct Free { void operator()(Slot* p) const { std::free(p); } };
  std::unique_ptr<Slot[], Free> slots_;
  int bits_ = 0;
  int drop_ = 0;
  size_t used_ = 0;
};

struct Point {
  int32_t r, g, b;  // in 1/16 levels
  uint32_t entry;   // the entry it was nearest to in the last iteration
  uint64_t weight;
};

// A first palette by splitting boxes of colours: the box whose colours are farthest from their
// mean (in total, by count) is cut across its widest spread at its mean, until there are
// `count` boxes or none can be cut; each box gives its mean, and each point's entry is its
// box. Returns the number of boxes. The octree's leaves, as a start, split colours by their
// bits rather than where they gather: Lloyd's iterations from there stay 0.5 to 1.3 dB below
// these after ten passes, and a picture of a few hundred colours keeps several near copies.
int median_cut(std::vector<Point>& points, int count, int32_t* centre) {
  struct Box {
    size_t begin, end;
    double weight, sum[3], squares[3];
    double error() const {
      double e = 0;
      for (int c = 0; c < 3; ++c) e += squares[c] - sum[c] * sum[c] / weight;
      return end - begin > 1 ? e : 0;
    }
  };
  auto channel = [](const Point& q, int c) { return c == 0 ? q.r : c == 1 ? q.g : q.b; };
  auto measure = [&](size_t begin, size_t end) {
    Box box{begin, end, 0, {0, 0, 0}, {0, 0, 0}};
    for (size_t i = begin; i < end; ++i) {
      const double w = static_cast<double>(points[i].weight);
      box.weight += w;
      for (int c = 0; c < 3; ++c) {
        const double v = channel(points[i], c);
        box.sum[c] += w * v, box.squares[c] += w * v * v;
      }
    }
    return box;
  };
  std::vector<Box> boxes{measure(0, points.size())};
  while (static_cast<int>(boxes.size()) < count) {
    size_t worst = 0;
    for (size_t i = 1; i < boxes.size(); ++i)
      if (boxes[i].error() > boxes[worst].error()) worst = i;
    Box& box = boxes[worst];
    if (box.error() <= 0) break;
    int axis = 0;
    double spread[3];
    for (int c = 0; c < 3; ++c) spread[c] = box.squares[c] - box.sum[c] * box.sum[c] / box.weight;
    if (spread[1] > spread[axis]) axis = 1;
    if (spread[2] > spread[axis]) axis = 2;
    const double mean = box.sum[axis] / box.weight;
    auto first = points.begin() + static_cast<std::ptrdiff_t>(box.begin), last = points.begin() + static_cast<std::ptrdiff_t>(box.end);
    auto middle = std::partition(first, last, [&](const Point& q) { return channel(q, axis) <= mean; });
    // A spread box has colours on both sides of its mean along its widest channel.
    if (middle == first || middle == last) middle = first + (last - first) / 2;
    const size_t cut = static_cast<size_t>(middle - points.begin());
    // The smaller part is measured and the larger is what remains of the box.
    const bool low_smaller = cut - box.begin <= box.end - cut;
    const Box part = low_smaller ? measure(box.begin, cut) : measure(cut, box.end);
    Box rest = box;
    rest.weight -= part.weight;
    for (int c = 0; c < 3; ++c) rest.sum[c] -= part.sum[c], rest.squares[c] -= part.squares[c];
    if (low_smaller) {
      rest.begin = cut;
    } else {
      rest.end = cut;
    }
    // The lower part keeps the box's place, the upper part comes last.
    box = low_smaller ? part : rest;
    boxes.push_back(low_smaller ? rest : part);
  }
  for (size_t i = 0; i < boxes.size(); ++i) {
    for (int c = 0; c < 3; ++c) centre[3 * i + c] = static_cast<int32_t>(boxes[i].sum[c] / boxes[i].weight + 0.5);
    for (size_t k = boxes[i].begin; k < boxes[i].end; ++k) points[k].entry = static_cast<uint32_t>(i);
  }
  return static_cast<int>(boxes.size());
}

}  // namespace

int adaptive_palette(const SlotDib& source, int max_colours, IMG_RGBQUAD* palette, int32_t report_total) {
  const int colours = std::clamp(max_colours, 1, 256);
  ColourCounts counts;
  if (!counts.init(static_cast<uint64_t>(source.width()) * static_cast<uint64_t>(source.height()))) return kErrMemory;
  const int32_t width = source.width(), height = source.height();
  const IMG_RGBQUAD* table = source.palette();
  std::vector<uint32_t> run_colours(static_cast<size_t>(width));
  std::vector<uint32_t> run_starts(static_cast<size_t>(width) + 1);
  constexpr size_t kAhead = 16;  // runs between a colour's prefetch and its count
  for (int32_t y = 0; y < height; ++y) {
    const uint8_t* p = source.row(y);
    // A run of one colour is counted once. Runs are found without a branch on where they end
    // (photos have runs of one to a few pixels): each pixel's colour is written to the next
    // run's place, which moves on only where the colour changes.
    auto colour_at = [&](int32_t x) {
      if (source.bits() != 24) {
        const IMG_RGBQUAD& c = table[p[x]];
        return static_cast<uint32_t>(c.rgbRed << 16 | c.rgbGreen << 8 | c.rgbBlue);
      }
      const uint8_t* q = p + 3 * static_cast<size_t>(x);
      return static_cast<uint32_t>(q[2] << 16 | q[1] << 8 | q[0]);
    };
    uint32_t previous = colour_at(0);
    run_colours[0] = previous, run_starts[0] = 0;
    size_t runs = 1;
    for (int32_t x = 1; x < width; ++x) {
      const uint32_t c = colour_at(x);
      run_colours[runs] = c, run_starts[runs] = static_cast<uint32_t>(x);
      runs += c != previous;
      previous = c;
    }
    run_starts[runs] = static_cast<uint32_t>(width);
    for (size_t i = 0; i < std::min(runs, kAhead); ++i) counts.prefetch(run_colours[i]);
    for (size_t i = 0; i < runs; ++i) {
      if (i + kAhead < runs) counts.prefetch(run_colours[i + kAhead]);
      if (!counts.add(run_colours[i], run_starts[i + 1] - run_starts[i])) return kErrMemory;
    }
    if (report_total) {
      if (const int r = status_report(report_total); r < 0) return r;
    }
  }
  std::vector<Point> points;
  points.reserve(counts.used());
  const int drop = counts.dropped_bits();
  const int32_t half = ((1 << drop) - 1) * 8;  // the middle of the cube a point stands for
  for (const ColourCounts::Slot& s : counts) {
    if (!s.key_plus_one()) continue;
    const uint32_t key = s.key_plus_one() - 1;
    auto level16 = [&](uint32_t v) { return static_cast<int32_t>((v << drop) * 16) + half; };
    points.push_back(Point{level16(key >> 16), level16((key >> 8) & 0xFF), level16(key & 0xFF), 0, s.count()});
  }
  const size_t n = static_cast<size_t>(colours);
  std::vector<int32_t> centre(3 * n);
  // Entries past the boxes made (a picture of few colours) start on the first and stay idle.
  const int boxes = median_cut(points, colours, centre.data());
  for (size_t e = static_cast<size_t>(boxes); e < n; ++e) std::copy(&centre[0], &centre[3], &centre[3 * e]);
  std::vector<uint64_t> sums(4 * n);
  // The lattice's lists cost more to make than they save until a picture has many colours
  // to a cell; fewer are searched from their last entry.
  const bool lattice = points.size() >= kLatticeColours;
  NearestCells cells;
  NearestSearch search;
  const int iterations = kIterations;
  std::vector<uint8_t> live(n, 0);
  for (int pass = 0; pass < iterations; ++pass) {
    if (lattice ? !cells.init(centre.data(), colours, 4) : !search.init(centre.data(), colours)) return kErrMemory;
    std::fill(sums.begin(), sums.end(), 0);
    size_t moved = 0;
    for (Point& q : points) {
      const uint32_t best = static_cast<uint32_t>(lattice ? cells.nearest(q.r, q.g, q.b) : search.nearest(q.r, q.g, q.b, static_cast<int>(q.entry)));
      moved += best != q.entry;
      q.entry = best;
      uint64_t* s = &sums[4 * best];
      s[0] += q.weight, s[1] += uint64_t(q.r) * q.weight, s[2] += uint64_t(q.g) * q.weight, s[3] += uint64_t(q.b) * q.weight;
    }
    // An entry no colour is nearest to moves onto the colour that costs most where it is.
    std::vector<uint32_t> idle;
    for (size_t e = 0; e < n; ++e) {
      live[e] = sums[4 * e] != 0;
      if (!live[e]) idle.push_back(static_cast<uint32_t>(e));
    }
    if (!idle.empty()) {
      std::vector<std::pair<uint64_t, uint32_t>> cost;
      cost.reserve(points.size());
      for (size_t i = 0; i < points.size(); ++i) {
        const Point& q = points[i];
        const int32_t* c = &centre[3 * q.entry];
        const int64_t dr = q.r - c[0], dg = q.g - c[1], db = q.b - c[2];
        cost.emplace_back(static_cast<uint64_t>(dr * dr + dg * dg + db * db) * q.weight, static_cast<uint32_t>(i));
      }
      const size_t k = std::min(idle.size(), cost.size());
      std::partial_sort(cost.begin(), cost.begin() + static_cast<std::ptrdiff_t>(k), cost.end(), std::greater<>());
      for (size_t i = 0; i < k && cost[i].first; ++i) {
        const Point& q = points[cost[i].second];
        const size_t e = idle[i];
        centre[3 * e] = q.r, centre[3 * e + 1] = q.g, centre[3 * e + 2] = q.b;
        live[e] = 1;
        moved += 1;
      }
    }
    for (size_t e = 0; e < n; ++e) {
      const uint64_t* s = &sums[4 * e];
      if (!s[0]) continue;
      centre[3 * e] = static_cast<int32_t>(s[1] / s[0]), centre[3 * e + 1] = static_cast<int32_t>(s[2] / s[0]);
      centre[3 * e + 2] = static_cast<int32_t>(s[3] / s[0]);
    }
    if (!moved) break;
  }
  auto level = [](int32_t v16) { return static_cast<uint8_t>(std::clamp((v16 + 8) / 16, 0, 255)); };
  // Entries that serve no colour are left out: a picture of few colours gets no more.
  int kept = 0;
  for (size_t e = 0; e < n; ++e) {
    if (!live[e]) continue;
    IMG_RGBQUAD& p = palette[kept++];
    p.rgbRed = level(centre[3 * e]), p.rgbGreen = level(centre[3 * e + 1]), p.rgbBlue = level(centre[3 * e + 2]);
    p.rgbReserved = 0;
  }
  return kept;
}

}  // namespace imgkit
