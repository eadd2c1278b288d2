// The DIB builder sink: the library's own line sink, which builds a packed DIB in a bitmap
// slot and can reduce the bit depth and shrink the image while the lines arrive.
#include <algorithm>
#include <cstring>

#include "core/decode.h"
#include "core/dib.h"
#include "core/ordered_dither.h"
#include "core/errors.h"
#include "core/settings.h"
#include "core/slots.h"
#include "core/stream.h"

namespace imgkit {

namespace {

// Reductions the builder honours: 24 -> 8, {8, 24} -> 4 and {4, 8, 24} -> 1.
bool reduction_allowed(int from, int to) {
  switch (to) {
    case 8: return from == 24;
    case 4: return from == 8 || from == 24;
    case 1: return from == 4 || from == 8 || from == 24;
    default: return false;
  }
}

// The decode size applies only when both values are set and both are below the image's size.
bool decode_size_applies(int32_t width, int32_t height, const IMG_BITMAPINFOHEADER& h) {
  // A 200 by 100 image asked for at 100 by 100 fails on the height and is decoded at full size.
  return width > 0 && height > 0 && width < h.biWidth && height < h.biHeight;
}

struct Colour {
  int r, g, b;
};

// In packed rows the leftmost pixel takes the high bits: at 4 bits, x = 0 is the high nibble of
// byte 0 and x = 1 the low one. Pixels of 24 bits are stored blue, green, red.
Colour pixel_colour(const uint8_t* line, int32_t x, int bits, const IMG_RGBQUAD* pal) {
  int index;
  switch (bits) {
    case 24: return Colour{line[3 * x + 2], line[3 * x + 1], line[3 * x]};
    case 8: index = line[x]; break;
    case 4: index = (x & 1) ? line[x >> 1] & 0x0F : line[x >> 1] >> 4; break;
    default: index = (line[x >> 3] >> (7 - (x & 7))) & 1; break;
  }
  return Colour{pal[index].rgbRed, pal[index].rgbGreen, pal[index].rgbBlue};
}

// Works in place: the byte written at x never passes the three read from 3 * x on, so walking left
// to right destroys no pixel still to be read.
void reduce_24_to_8(uint8_t* line, int32_t width, int row) {
  const uint8_t* m = kThresholdMatrix[row & 7];
  for (int32_t x = 0; x < width; ++x) {
    // The column runs from the right edge, as the palette mapping was tuned with.
    line[x] = ordered_332(line[3 * x + 2], line[3 * x + 1], line[3 * x], m[(width - x) & 7]);
  }
}

// Onto the "dither" 16 colours (level 200 and 255).
void reduce_to_4(uint8_t* line, int32_t width, int bits, const IMG_RGBQUAD* pal, int row) {
  const uint8_t* m = kThresholdMatrix[row & 7];
  for (int32_t x = 0; x < width; x += 2) {
    int out = 0;
    for (int k = 0; k < 2; ++k) {
      int32_t px = x + k;
      int nib = 0;
      // An odd width leaves the last low nibble 0: for width 5 the third byte holds pixel 4 alone.
      if (px < width) {
        Colour c = pixel_colour(line, px, bits, pal);
        nib = ordered_sixteen(c.r, c.g, c.b, m[px & 7], kDitherLow);
      }
      out |= nib << (k ? 0 : 4);
    }
    line[x >> 1] = static_cast<uint8_t>(out);
  }
}

void reduce_to_1(uint8_t* line, int32_t width, int bits, const IMG_RGBQUAD* pal, int row) {
  const uint8_t* m = kThresholdMatrix[row & 7];
  int acc = 0;
  for (int32_t x = 0; x < width; ++x) {
    Colour c = pixel_colour(line, x, bits, pal);
    // The weights add up to 127, so white gives 127 * 255 >> 7 = 253 and the result fits a byte.
    // Black gives 0, which is above no threshold, so its bit stays clear.
    int lum = ((75 * c.g + 38 * c.r + 14 * c.b) >> 7) & 0xFF;
    if (lum > m[x & 7]) acc |= 0x80 >> (x & 7);
    // A byte goes out when full or at the row's end: width 10 writes byte 0 at x = 7 and byte 1 at
    // x = 9, its low six bits 0.
    if ((x & 7) == 7 || x == width - 1) {
      line[x >> 3] = static_cast<uint8_t>(acc);
      acc = 0;
    }
  }
}

}  // namespace

int dib_builder_start(DibBuilder* b, const IMG_BITMAPINFOHEADER* h) {
  BitmapSlot* slot = slot_get(b->handle);
  if (!slot) return kErrHandle;
  if (h->biWidth < 1 || h->biHeight < 1 || !valid_bit_count(h->biBitCount)) return kErrBadHeader;

  uint32_t reader_palette = palette_size(h);
  std::memset(&b->reader_header, 0, sizeof b->reader_header);
  // The bit count was checked above, so this copies at most 40 + 1024 bytes. The reader must
  // supply the full palette directly behind its header.
  std::memcpy(&b->reader_header, h, kHeaderSize + reader_palette);
  b->reader_header.bmi.biSize = kHeaderSize;

  slot->rop = IMG_SRCCOPY;
  slot->gamma = 150;
  // No target row is stored yet; a 0 here would make the line step take the first row of a shrunk
  // image for a repeat and drop it.
  slot->display_row = -1;

  int source_bits = h->biBitCount;
  if (b->reduction != 0 && !reduction_allowed(source_bits, b->reduction)) b->reduction = 0;
  int target_bits = b->reduction ? b->reduction : source_bits;

  if (!decode_size_applies(b->decode_width, b->decode_height, *h)) b->decode_width = b->decode_height = 0;
  int32_t target_width = b->decode_width ? b->decode_width : h->biWidth;
  int32_t target_height = b->decode_height ? b->decode_height : h->biHeight;

  // All sizes in 64 bits: a hostile header must fail here, not wrap into a small block.
  uint64_t rows = row_size64(target_width, target_bits);
  uint64_t padded_height = (static_cast<uint64_t>(target_height) + 3) & ~uint64_t{3};
  // The header is not in the sum: the slack covers its 40 bytes and, for 24 to 8, the 1024-byte
  // palette the source lacked, 1064 of 2040 bytes.
  uint64_t block = rows * padded_height + reader_palette + kDibSlack;
  if (rows == 0 || rows > UINT32_MAX || block > PLAT_MAX_BLOCK_SIZE) return kErrMemory;

  slot->width = target_width;
  slot->height = target_height;
  slot->row_size = static_cast<uint32_t>(rows);
  slot->crop_x = slot->crop_y = 0;
  slot->crop_width = target_width;
  slot->crop_height = target_height;

  PLAT_HGLOBAL memory = plat_global_alloc(static_cast<size_t>(block));
  if (!memory) return kErrMemory;
  auto* dib = static_cast<uint8_t*>(plat_global_lock(memory));
  if (!dib) {
    plat_global_free(memory);
    return kErrMemory;
  }
  slot->dib_memory = memory;
  slot->locked_dib = dib;

  auto* out = reinterpret_cast<IMG_BITMAPINFOHEADER*>(dib);
  std::memcpy(out, &b->reader_header, kHeaderSize + reader_palette);
  out->biBitCount = static_cast<uint16_t>(target_bits);
  out->biWidth = target_width;
  out->biHeight = target_height;
  // Each palette pairs with the reduce function that picks its indices, so the two must change
  // together.
  if (b->reduction == 8) default_palette(out, "332");
  if (b->reduction == 4) default_palette(out, "dither");
  if (b->reduction == 1) default_palette(out, "tiff");
  return 1;
}

int dib_builder_header(IMG_BITMAPINFOHEADER* header, void* user) {
  auto* b = static_cast<DibBuilder*>(user);
  if (!header) return kErrBadHeader;
  if (b->header_seen) return kErrBadHeader;  // one header per decode
  b->decode_width = settings().decode_width;
  b->decode_height = settings().decode_height;
  int r = dib_builder_start(b, header);
  if (r >= 0) b->header_seen = true;
  return r;
}

// Changes the reader's own buffer: the row is zero-filled, reduced and scaled there, in that
// order, before it is copied into the DIB. A row that is not stored still returns 0, so the decode
// goes on.
int dib_builder_line(uint8_t* line, void* user, int n, int bytes) {
  auto* b = static_cast<DibBuilder*>(user);
  BitmapSlot* slot = slot_get(b->handle);
  if (!slot || !b->header_seen || !slot->locked_dib) return kErrBadHeader;
  const IMG_BITMAPINFOHEADER& src = b->reader_header.bmi;

  int r = status_report(src.biHeight);
  if (r < 0) return r;
  // A faulty reader's stray line must not land outside the DIB.
  if (n < 0 || n >= src.biHeight) return 0;

  int source_bits = src.biBitCount;
  uint32_t source_row = row_size(src.biWidth, source_bits);
  // Whatever the reader did not fill reads as zeros, never as stale bytes.
  if (bytes < 0) bytes = 0;
  // Needs the negative count clamped first: -1 would read as 4294967295 and skip the fill. The
  // buffer must hold a full padded row whatever count the reader gives.
  if (static_cast<uint32_t>(bytes) < source_row) std::memset(line + bytes, 0, source_row - bytes);

  int bits = source_bits;
  bool rebuilt = false;
  if (b->reduction) {
    const IMG_RGBQUAD* pal = b->reader_header.palette;
    if (b->reduction == 8) reduce_24_to_8(line, src.biWidth, n);
    if (b->reduction == 4) reduce_to_4(line, src.biWidth, source_bits, pal, n);
    if (b->reduction == 1) reduce_to_1(line, src.biWidth, source_bits, pal, n);
    bits = b->reduction;
    rebuilt = true;
  }

  if (b->decode_width) {
    // Of the neighbouring source rows that fall on one target row, the first is kept: 100 rows
    // shrunk to 30 send rows 0 to 3 to target 0 and row 4 to target 1. Only the latest target is
    // remembered, so this relies on such rows arriving together.
    int32_t t = static_cast<int32_t>(static_cast<int64_t>(n) * b->decode_height / src.biHeight);
    if (t == slot->display_row) return 0;
    slot->display_row = t;
    // 64 bits all the way: a wide image shrunk to a few pixels has a step above 2^32.
    uint64_t step = (static_cast<uint64_t>(src.biWidth) << 16) / static_cast<uint64_t>(b->decode_width);
    size_t copy = std::max<size_t>(row_size(src.biWidth, bits), slot->row_size);
    auto* scratch = static_cast<uint8_t*>(tracked_alloc(copy + 200));
    if (!scratch) return kErrMemory;
    std::memcpy(scratch, line, copy);
    line_scale(scratch, 0, line, b->decode_width, bits, step);
    tracked_free(scratch);
    n = t;
    rebuilt = true;
  }

  auto* dib = reinterpret_cast<IMG_BITMAPINFOHEADER*>(slot->locked_dib);
  uint8_t* rows = dib_pixels(dib);
  // Rows are stored bottom-up: with height 10, row 0 lands 9 rows in and row 9 at the start.
  uint8_t* dest = rows + static_cast<size_t>(slot->height - n - 1) * slot->row_size;
  if (rebuilt) {
    std::memcpy(dest, line, slot->row_size);
  } else {
    // The count may stop short of the padding or exceed the row: 5 pixels given as 5 bytes at 8
    // bits are copied and the remaining 3 bytes zeroed.
    size_t take = std::min<size_t>(static_cast<size_t>(bytes), slot->row_size);
    std::memcpy(dest, line, take);
    std::memset(dest + take, 0, slot->row_size - take);
  }
  return 0;
}

}  // namespace imgkit
