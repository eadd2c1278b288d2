/*
 * Packs a row greedily from left to right, keeping no state between calls.
 */
#include "tiff/tiff_write.h"

namespace imgkit {

namespace {
constexpr size_t kMaxPacket = 127;
}

size_t tiff_packbits(const uint8_t* in, size_t n, uint8_t* out) {
  size_t o = 0, i = 0;
  while (i < n) {
    if (i + 3 < n && in[i] == in[i + 1] && in[i] == in[i + 2]) {
      size_t count = 3;
      while (count < kMaxPacket && i + count < n && in[i + count] == in[i]) ++count;
      // The control byte is 257 minus the count: 3 gives 254, 127 gives 130.
      out[o++] = static_cast<uint8_t>(257 - count);
      out[o++] = in[i];
      i += count;
      continue;
    }
    size_t start = i, count = 1;
    // The first byte is taken untested, so each pass advances.
    for (size_t k = i + 1; k < n && count < kMaxPacket; ++k, ++count) {
      if (k + 1 < n && in[k] == in[k + 1]) break;
    }
    out[o++] = static_cast<uint8_t>(count - 1);
    for (size_t k = 0; k < count; ++k) out[o++] = in[start + k];
    i += count;
  }
  return o;
}

}  // namespace imgkit
