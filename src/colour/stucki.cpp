#include "colour/stucki.h"

namespace imgkit {

namespace {

// Weights 8, 4 / 2, 4, 8, 4, 2 / 1, 2, 4, 2, 1 over 42; each share is truncated toward zero,
// and 8/42 = 4/21, 4/42 = 2/21, 2/42 = 1/21 give the same quotients.
template <int D>
void diffuse(int32_t* cur, int32_t* next, int32_t* after, int32_t width, uint8_t* bits) {
  int32_t x = D > 0 ? 0 : width - 1;
  for (int32_t n = 0; n < width; ++n, x += D) {
    int32_t e = cur[x];
    if (e > 127) {
      bits[x >> 3] |= static_cast<uint8_t>(0x80 >> (x & 7));
      e -= 255;
    }
    int32_t w1 = e / 42, w2 = e / 21, w4 = 2 * e / 21, w8 = 4 * e / 21;
    cur[x + D] += w8;
    cur[x + 2 * D] += w4;
    next[x - 2 * D] += w2;
    next[x - D] += w4;
    next[x] += w8;
    next[x + D] += w4;
    next[x + 2 * D] += w2;
    after[x - 2 * D] += w1;
    after[x - D] += w2;
    after[x] += w4;
    after[x + D] += w2;
    after[x + 2 * D] += w1;
  }
}

}  // namespace

void stucki_diffuse_row(int32_t* cur, int32_t* next, int32_t* after, int32_t width, bool forward, uint8_t* bits) {
  if (forward) {
    diffuse<1>(cur, next, after, width, bits);
  } else {
    diffuse<-1>(cur, next, after, width, bits);
  }
}

}  // namespace imgkit
