// PICT row packing and unpacking.
#include "codecs/pict/pict_packbits.h"

#include <algorithm>
#include <cstring>

namespace imgkit {

namespace {

// Runs and literal groups stop at 127 so that every flag byte means the same to the oldest
// readers, which take 128 as "no operation" in both directions.
constexpr size_t kMaxGroup = 127;

size_t run_length(const uint8_t* src, size_t n, size_t i) {
  size_t j = i + 1;
  while (j < n && j - i < kMaxGroup && src[j] == src[i]) ++j;
  return j - i;
}

}  // namespace

size_t pict_unpack(const uint8_t* src, size_t n, size_t unit, uint8_t* dst, size_t capacity) {
  size_t in = 0, out = 0;
  auto put = [&](const uint8_t* bytes, size_t count) {
    if (out < capacity) std::memcpy(dst + out, bytes, std::min(count, capacity - out));
    out += count;
  };
  while (in < n) {
    const unsigned flag = src[in++];
    if (flag < 128) {
      // A literal group cut short by the count keeps what is there.
      size_t count = std::min<size_t>((flag + 1) * unit, n - in);
      put(src + in, count);
      in += count;
    } else if (flag > 128) {
      if (n - in < unit) break;
      const size_t repeats = 257 - flag;
      const size_t before = out;
      for (size_t k = 0; k < repeats && out < capacity; ++k) put(src + in, unit);
      out = before + repeats * unit;  // past the capacity only the count matters
      in += unit;
    }
  }
  return out;
}

size_t pict_pack(const uint8_t* src, size_t n, uint8_t* out) {
  size_t i = 0, o = 0;
  while (i < n) {
    // Fewer than four bytes left always go out as literals: a run there saves nothing.
    if (n - i >= 4) {
      size_t run = run_length(src, n, i);
      if (run >= 3) {
        out[o++] = static_cast<uint8_t>(257 - run);
        out[o++] = src[i];
        i += run;
        continue;
      }
    }
    size_t j = i;
    while (j < n && j - i < kMaxGroup) {
      if (n - j >= 4 && run_length(src, n, j) >= 3) break;
      ++j;
    }
    out[o++] = static_cast<uint8_t>(j - i - 1);
    std::memcpy(out + o, src + i, j - i);
    o += j - i;
    i = j;
  }
  return o;
}

}  // namespace imgkit
