// Nearest-neighbour horizontal scaling of 1-, 4-, 8- and 24-bit rows with a 16.16 step.
#include <cstring>

#include "core/decode.h"

namespace imgkit {

void line_scale(const uint8_t* src, int start_bit, uint8_t* dst, int32_t n, int bits, uint64_t step) {
  if (n < 1) return;
  uint64_t pos = 0;  // 16.16; 64 bits so that wide rows with large steps cannot wrap
  switch (bits) {
    case 1: {
      std::memset(dst, 0, (static_cast<size_t>(n) + 7) / 8);
      for (int32_t i = 0; i < n; ++i, pos += step) {
        uint64_t bit = static_cast<uint64_t>(start_bit) + (pos >> 16);
        if (src[bit >> 3] & (0x80 >> (bit & 7))) dst[i >> 3] |= static_cast<uint8_t>(0x80 >> (i & 7));
      }
      break;
    }
    case 4: {
      auto nibble = [src](uint64_t p) { return (p & 1) ? src[p >> 1] & 0x0F : src[p >> 1] >> 4; };
      for (int32_t i = 0; i < n; i += 2) {
        uint8_t hi = static_cast<uint8_t>(nibble(pos >> 16));
        pos += step;
        uint8_t lo = static_cast<uint8_t>(nibble(pos >> 16));
        pos += step;
        // The odd last pixel still reads the pixel one step on: the caller's source has slack.
        dst[i >> 1] = static_cast<uint8_t>(hi << 4 | lo);
      }
      break;
    }
    case 8:
      for (int32_t i = 0; i < n; ++i, pos += step) dst[i] = src[pos >> 16];
      break;
    case 24:
      for (int32_t i = 0; i < n; ++i, pos += step) {
        const uint8_t* p = src + (pos >> 16) * 3;
        dst[3 * i] = p[0];
        dst[3 * i + 1] = p[1];
        dst[3 * i + 2] = p[2];
      }
      break;
    default:
      break;
  }
}

}  // namespace imgkit
