// The popularity reduction: the 256 most frequent colours of a 12-bit histogram, each pixel
// mapped to the nearest of them without dithering.
#include <array>
#include <climits>
#include <cstdint>
#include <vector>

#include "colour/colour_dib.h"
#include "core/c_api.h"
#include "core/errors.h"
#include "imgkit.h"

namespace imgkit {

namespace {

constexpr int kBins = 4096;
constexpr int kEntries = 256;

inline int bin_of(int r, int g, int b) { return (r >> 4) << 8 | (g >> 4) << 4 | (b >> 4); }

class Popularity {
 public:
  // Counters are 16 bits and wrap: a colour seen 65536 times counts as unseen.
  void count(const SlotDib& source) {
    for (int32_t y = 0; y < source.height(); ++y) {
      const uint8_t* p = source.row(y);
      for (int32_t x = 0; x < source.width(); ++x, p += 3) ++histogram_[bin_of(p[2], p[1], p[0])];
    }
  }
  // Entry 0 is bin 0; then the largest count each time, the highest bin among equals, which
  // makes bin 4095 repeat once every count is spent.
  void choose() {
    palette_[0] = 0;
    for (int e = 1; e < kEntries; ++e) {
      int best = kBins - 1;
      for (int bin = kBins - 1; bin >= 0; --bin)
        if (histogram_[bin] > histogram_[best]) best = bin;
      palette_[e] = static_cast<uint16_t>(best);
      histogram_[best] = 0;
    }
  }
  void fill_table(IMG_RGBQUAD* table) const {
    for (int e = 0; e < kEntries; ++e) {
      int bin = palette_[e];  // a bin's colour is its low end
      table[e] = IMG_RGBQUAD{static_cast<uint8_t>((bin & 15) * 16), static_cast<uint8_t>(((bin >> 4) & 15) * 16),
                             static_cast<uint8_t>(((bin >> 8) & 15) * 16), 0};
    }
  }
  // The nearest entry depends on the bin alone, so each bin is searched once.
  void map_bins() {
    for (int bin = 0; bin < kBins; ++bin) nearest_[bin] = nearest(bin);
  }
  uint8_t index_of(int r, int g, int b) const { return nearest_[bin_of(r, g, b)]; }

 private:
  // Distances in doubled 4-bit units; the first smallest wins, an exact match at once.
  uint8_t nearest(int bin) const {
    int r = (bin >> 8) & 15, g = (bin >> 4) & 15, b = bin & 15;
    int best = 0, best_distance = INT32_MAX;
    for (int e = 0; e < kEntries; ++e) {
      int pe = palette_[e];
      int dr = 2 * r - 2 * ((pe >> 8) & 15), dg = 2 * g - 2 * ((pe >> 4) & 15), db = 2 * b - 2 * (pe & 15);
      int d = dr * dr + dg * dg + db * db;
      if (d < best_distance) {
        best = e, best_distance = d;
        if (d == 0) break;
      }
    }
    return static_cast<uint8_t>(best);
  }

  std::array<uint16_t, kBins> histogram_{};
  std::array<uint16_t, kEntries> palette_{};
  std::array<uint8_t, kBins> nearest_{};
};

}  // namespace

}  // namespace imgkit

using namespace imgkit;

extern "C" {

int IMG_popularity_color(int handle) try {
  SlotDib source;
  int r = source.open(handle);
  if (r < 0) return r;
  if (source.bits() != 24) return kErrFormat;
  NewDib result;
  if ((r = result.create(source.header(), source.width(), source.height(), 8, NewDib::kFreshTable)) < 0) return r;
  Popularity work;
  work.count(source);
  work.choose();
  work.fill_table(result.palette());
  work.map_bins();
  const int32_t width = source.width(), height = source.height();
  for (int32_t y = 0; y < height; ++y) {
    if ((r = status_report(height)) < 0) return r;
    const uint8_t* p = source.row(y);
    uint8_t* out = result.row(y);
    for (int32_t x = 0; x < width; ++x, p += 3) out[x] = work.index_of(p[2], p[1], p[0]);
  }
  result.install(source);
  return 0;
} IMG_CATCH_ALL

}  // extern "C"
