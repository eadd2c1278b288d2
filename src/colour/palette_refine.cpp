#include "colour/palette_refine.h"

#include <algorithm>
#include <climits>
#include <memory>
#include <new>
#include <vector>

#include "core/errors.h"

namespace imgkit {

namespace {

constexpr int kBinBits = 6;  // per channel: 262144 bins, each keeping the mean of its colours
constexpr int kIterations = 10;

struct Bin {
  uint32_t count;
  uint64_t r, g, b;
};

struct Point {
  int32_t r, g, b;  // the mean colour of a bin, in 1/16 levels
  uint32_t weight;
};

}  // namespace

int refine_palette(const SlotDib& source, IMG_RGBQUAD* palette, int colours) {
  if (colours < 2) return 0;
  std::unique_ptr<Bin[]> bins(new (std::nothrow) Bin[size_t{1} << (3 * kBinBits)]());
  if (!bins) return kErrMemory;
  const int32_t width = source.width(), height = source.height();
  const IMG_RGBQUAD* table = source.palette();
  constexpr int shift = 8 - kBinBits;
  for (int32_t y = 0; y < height; ++y) {
    const uint8_t* p = source.row(y);
    for (int32_t x = 0; x < width; ++x) {
      int r, g, b;
      if (source.bits() == 24) {
        b = p[3 * x], g = p[3 * x + 1], r = p[3 * x + 2];
      } else {
        const IMG_RGBQUAD& c = table[p[x]];
        r = c.rgbRed, g = c.rgbGreen, b = c.rgbBlue;
      }
      Bin& bin = bins[static_cast<size_t>((r >> shift) << (2 * kBinBits) | (g >> shift) << kBinBits | (b >> shift))];
      ++bin.count, bin.r += static_cast<uint64_t>(r), bin.g += static_cast<uint64_t>(g), bin.b += static_cast<uint64_t>(b);
    }
  }
  std::vector<Point> points;
  for (size_t i = 0; i < size_t{1} << (3 * kBinBits); ++i) {
    const Bin& bin = bins[i];
    if (!bin.count) continue;
    auto mean16 = [&bin](uint64_t sum) { return static_cast<int32_t>(sum * 16 / bin.count); };
    points.push_back(Point{mean16(bin.r), mean16(bin.g), mean16(bin.b), bin.count});
  }
  bins.reset();

  std::vector<int32_t> centre(3 * static_cast<size_t>(colours));
  for (int e = 0; e < colours; ++e) {
    centre[3 * e] = palette[e].rgbRed * 16, centre[3 * e + 1] = palette[e].rgbGreen * 16;
    centre[3 * e + 2] = palette[e].rgbBlue * 16;
  }
  std::vector<uint64_t> sums(4 * static_cast<size_t>(colours));
  // The entries in order of red, so that the search for a colour's nearest entry can start at
  // its red and stop, on either side, once red alone is farther than the best found.
  std::vector<uint32_t> by_red(static_cast<size_t>(colours));
  std::vector<int32_t> reds(static_cast<size_t>(colours));
  for (int pass = 0; pass < kIterations; ++pass) {
    for (int e = 0; e < colours; ++e) by_red[e] = static_cast<uint32_t>(e);
    std::sort(by_red.begin(), by_red.end(), [&](uint32_t a, uint32_t b) { return centre[3 * a] < centre[3 * b]; });
    for (int i = 0; i < colours; ++i) reds[i] = centre[3 * by_red[i]];
    std::fill(sums.begin(), sums.end(), 0);
    for (const Point& q : points) {
      auto distance = [&](size_t e) {
        const int64_t dr = q.r - centre[3 * e], dg = q.g - centre[3 * e + 1], db = q.b - centre[3 * e + 2];
        return dr * dr + dg * dg + db * db;
      };
      const int at = static_cast<int>(std::lower_bound(reds.begin(), reds.end(), q.r) - reds.begin());
      size_t best = by_red[static_cast<size_t>(std::min(at, colours - 1))];
      int64_t best_d = distance(best);
      for (int i = at; i < colours; ++i) {
        const int64_t dr = reds[i] - q.r;
        if (dr * dr >= best_d) break;
        const int64_t d = distance(by_red[i]);
        if (d < best_d) best_d = d, best = by_red[i];
      }
      for (int i = at - 1; i >= 0; --i) {
        const int64_t dr = q.r - reds[i];
        if (dr * dr >= best_d) break;
        const int64_t d = distance(by_red[i]);
        if (d < best_d) best_d = d, best = by_red[i];
      }
      uint64_t* s = &sums[4 * best];
      s[0] += q.weight, s[1] += uint64_t(q.r) * q.weight, s[2] += uint64_t(q.g) * q.weight, s[3] += uint64_t(q.b) * q.weight;
    }
    for (size_t e = 0; e < static_cast<size_t>(colours); ++e) {
      const uint64_t* s = &sums[4 * e];
      if (!s[0]) continue;  // an entry no colour is nearest to keeps its place
      centre[3 * e] = static_cast<int32_t>(s[1] / s[0]), centre[3 * e + 1] = static_cast<int32_t>(s[2] / s[0]);
      centre[3 * e + 2] = static_cast<int32_t>(s[3] / s[0]);
    }
  }
  auto level = [](int32_t v16) { return static_cast<uint8_t>(std::clamp((v16 + 8) / 16, 0, 255)); };
  for (int e = 0; e < colours; ++e) {
    palette[e].rgbRed = level(centre[3 * e]), palette[e].rgbGreen = level(centre[3 * e + 1]);
    palette[e].rgbBlue = level(centre[3 * e + 2]);
  }
  return 0;
}

}  // namespace imgkit
