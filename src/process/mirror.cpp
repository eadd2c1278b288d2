// Mirroring left to right (in place) and top to bottom (into a new DIB).
#include <algorithm>
#include <vector>

#include "core/c_api.h"
#include "core/cpu_features.h"
#include "core/errors.h"
#include "process/transforms.h"

#ifdef IMGKIT_X86_VECTORS
#include <immintrin.h>
#endif

namespace imgkit {

namespace {

// Mirrors a locked bitmap's pixels within its own memory. reverse_row picks a method by pixel
// depth and needs separate source and target rows, so its callers go through a scratch row.
// mirror_rows_in_place exchanges rows from the outermost pair inwards and repeats those exchanges
// when a progress report stops it. The exported entries lock the slot, move the pixels, and move
// the crop rectangle only after the last row is done.
uint8_t bits_reversed(uint8_t b) {
  b = static_cast<uint8_t>((b & 0xF0) >> 4 | (b & 0x0F) << 4);
  b = static_cast<uint8_t>((b & 0xCC) >> 2 | (b & 0x33) << 2);
  return static_cast<uint8_t>((b & 0xAA) >> 1 | (b & 0x55) << 1);
}

void reverse_bits(const uint8_t* src, uint8_t* dst, int32_t width) {
  int32_t bytes = (width + 7) / 8;
  for (int32_t k = 0; k < bytes; ++k) dst[k] = bits_reversed(src[bytes - 1 - k]);
  // Reversed whole bytes start with the unused bits of the last source byte: move them out.
  int shift = 8 * bytes - width;
  if (shift == 0) return;
  // With width 10 there are two bytes and shift is 6: after the reversal, 6 unused bits precede
  // pixels 9 to 0. Each byte but the last moves up by 6 and takes its low 6 bits from the next
  // byte, which going upwards is still unshifted.
  for (int32_t k = 0; k + 1 < bytes; ++k) dst[k] = static_cast<uint8_t>(dst[k] << shift | dst[k + 1] >> (8 - shift));
  dst[bytes - 1] = static_cast<uint8_t>(dst[bytes - 1] << shift);
}

void reverse_nibbles(const uint8_t* src, uint8_t* dst, int32_t width) {
  auto nibble = [src](int32_t x) { return (x & 1) ? src[x >> 1] & 0x0F : src[x >> 1] >> 4; };
  for (int32_t i = 0; i < width; i += 2) {
    int hi = nibble(width - 1 - i);
    int lo = i + 1 < width ? nibble(width - 2 - i) : 0;
    dst[i >> 1] = static_cast<uint8_t>(hi << 4 | lo);
  }
}

#ifdef IMGKIT_X86_VECTORS
// Four 24-bit pixels a step: 16 bytes loaded so that the four end the load, turned round by one
// shuffle, stored as 16 bytes whose last four the next step (or the scalar tail) overwrites.
// The loads start 4 bytes before the four and the stores run 4 bytes past them, so the steps
// keep 2 pixels from the source's start and 6 from the destination's end. Returns the pixels
// done.
__attribute__((target("avx2"))) int32_t reverse_pixels3_avx2(const uint8_t* src, uint8_t* dst, int32_t width) {
  const __m128i turn = _mm_setr_epi8(13, 14, 15, 10, 11, 12, 7, 8, 9, 4, 5, 6, 0, 0, 0, 0);
  int32_t i = 0;
  for (; i + 6 <= width; i += 4) {
    const uint8_t* four = src + 3 * static_cast<size_t>(width - 4 - i);
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(four - 4));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 3 * static_cast<size_t>(i)), _mm_shuffle_epi8(v, turn));
  }
  return i;
}
#endif

}  // namespace

void reverse_row(const uint8_t* src, uint8_t* dst, int32_t width, int bits) {
  switch (bits) {
    case 1: reverse_bits(src, dst, width); break;
    case 4: reverse_nibbles(src, dst, width); break;
    case 8:
      for (int32_t i = 0; i < width; ++i) dst[i] = src[width - 1 - i];
      break;
    case 24: {
      int32_t i = 0;
#ifdef IMGKIT_X86_VECTORS
      if (vector_paths()) i = reverse_pixels3_avx2(src, dst, width);
#endif
      for (; i < width; ++i) {
        const uint8_t* p = src + 3 * static_cast<size_t>(width - 1 - i);
        dst[3 * i] = p[0];
        dst[3 * i + 1] = p[1];
        dst[3 * i + 2] = p[2];
      }
      break;
    }
    default: break;
  }
}

namespace {

// One exchange of rows a and b through the scratch row; doing it twice undoes it.
void exchange(uint8_t* a, uint8_t* b, uint8_t* scratch, const DibRows& dib, bool reverse_pixels) {
  if (!reverse_pixels) {
    std::copy_n(a, dib.row_size, scratch);
    std::copy_n(b, dib.row_size, a);
    std::copy_n(scratch, dib.row_size, b);
    return;
  }
  reverse_row(a, scratch, dib.width, dib.bits);
  reverse_row(b, a, dib.width, dib.bits);
  std::copy_n(scratch, dib.row_size, b);
}

}  // namespace

int mirror_rows_in_place(const DibRows& dib, bool reverse_pixels, const RowProgress& progress) {
  std::vector<uint8_t> scratch(dib.row_size);
  auto exchange_pair = [&](int32_t k) {
    exchange(dib.row(k), dib.row(dib.height - 1 - k), scratch.data(), dib, reverse_pixels);
  };
  auto undo = [&](int32_t pairs_done, int result) {
    for (int32_t k = 0; k < pairs_done; ++k) exchange_pair(k);
    return result;
  };
  int32_t pairs = dib.height / 2;
  for (int32_t i = 0; i < pairs; ++i) {
    // One report for each of the two rows about to be stored, both before the exchange, so a stop
    // at pair i has exactly i pairs to undo.
    int r = progress.step();
    if (r == 0) r = progress.step();
    if (r < 0) return undo(i, r);
    exchange_pair(i);
  }
  if (dib.height % 2 == 0) return 0;
  // Only an odd height gets here, with all pairs already exchanged: height 5 swaps rows 0 and 4, 1
  // and 3, and leaves row 2.
  if (int r = progress.step()) return undo(pairs, r);
  if (reverse_pixels) {
    uint8_t* middle = dib.row(pairs);
    std::copy_n(middle, dib.row_size, scratch.begin());
    reverse_row(scratch.data(), middle, dib.width, dib.bits);
  }
  return 0;
}

}  // namespace imgkit

using namespace imgkit;

extern "C" {

IMG_API int IMG_flip_bitmapx(int handle) try {
  SlotDib locked(handle);
  if (int e = locked.error()) return e;
  BitmapSlot* slot = locked.slot();
  const DibRows& dib = locked.dib();
  std::vector<uint8_t> row(dib.row_size);
  RowProgress progress(true, dib.height);
  for (int32_t i = 0; i < dib.height; ++i) {
    // Rows already mirrored stay so when the callback stops the work.
    if (int r = progress.step()) return r;
    std::copy_n(dib.row(i), dib.row_size, row.begin());
    reverse_row(row.data(), dib.row(i), dib.width, dib.bits);
  }
  slot->crop_x = dib.width - slot->crop_width - slot->crop_x;
  return 0;
} IMG_CATCH_ALL

IMG_API int IMG_flip_bitmapy(int handle) try {
  SlotDib locked(handle);
  if (int e = locked.error()) return e;
  BitmapSlot* slot = locked.slot();
  const DibRows& dib = locked.dib();
  if (int r = mirror_rows_in_place(dib, false, RowProgress(true, dib.height))) return r;
  slot->crop_y = dib.height - slot->crop_height - slot->crop_y;
  return 0;
} IMG_CATCH_ALL

}  // extern "C"
