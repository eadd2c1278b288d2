// The five PNG row filters (none, sub, up, average, Paeth), both ways.
#include <cstdlib>

#include "codecs/png.h"

namespace imgkit {

namespace {

// Ties go to a, then b, then c, and both directions rely on that order. With a=10, b=20, c=5, p is
// 25, the distances are 15, 5 and 20, and b wins.
inline uint8_t paeth(int a, int b, int c) {
  int p = a + b - c;
  int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
  if (pa <= pb && pa <= pc) return static_cast<uint8_t>(a);
  return static_cast<uint8_t>(pb <= pc ? b : c);
}

}  // namespace

// Works in place and must run upwards, since row[i - bpp] has to be already restored; prior is the
// previous row, unfiltered.
void png_unfilter(int filter, uint8_t* row, const uint8_t* prior, size_t n, size_t bpp) {
  switch (filter) {
    case 1:
      for (size_t i = bpp; i < n; ++i) row[i] = static_cast<uint8_t>(row[i] + row[i - bpp]);
      break;
    case 2:
      for (size_t i = 0; i < n; ++i) row[i] = static_cast<uint8_t>(row[i] + prior[i]);
      break;
    case 3:
      for (size_t i = 0; i < bpp && i < n; ++i) row[i] = static_cast<uint8_t>(row[i] + (prior[i] >> 1));
      // The sum is taken as int, so 200 and 100 average to 150 without losing the carry.
      for (size_t i = bpp; i < n; ++i) row[i] = static_cast<uint8_t>(row[i] + ((row[i - bpp] + prior[i]) >> 1));
      break;
    case 4:
      // Without a left pixel a and c count as 0, and paeth(0, b, 0) is b.
      for (size_t i = 0; i < bpp && i < n; ++i) row[i] = static_cast<uint8_t>(row[i] + prior[i]);
      for (size_t i = bpp; i < n; ++i) row[i] = static_cast<uint8_t>(row[i] + paeth(row[i - bpp], prior[i], prior[i - bpp]));
      break;
    default: break;
  }
}

// Reads prior for every filter, even 0 and 1. out must not be row, whose unfiltered bytes are
// still needed as left neighbours.
void png_filter(int filter, const uint8_t* row, const uint8_t* prior, size_t n, size_t bpp, uint8_t* out) {
  for (size_t i = 0; i < n; ++i) {
    int a = i >= bpp ? row[i - bpp] : 0, b = prior[i], c = i >= bpp ? prior[i - bpp] : 0;
    int predicted = 0;
    switch (filter) {
      case 1: predicted = a; break;
      case 2: predicted = b; break;
      case 3: predicted = (a + b) >> 1; break;
      case 4: predicted = paeth(a, b, c); break;
      default: break;
    }
    // Wraps modulo 256: 5 - 10 is stored as 251, and 251 + 10 wraps back to 5.
    out[i] = static_cast<uint8_t>(row[i] - predicted);
  }
}

}  // namespace imgkit
