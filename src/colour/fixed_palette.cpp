// Reductions to fixed palettes: 16 colours by ordered dithering or Burkes diffusion, and the
// 256-colour 3-3-2 palette by Burkes diffusion.
#include <vector>

#include "colour/burkes.h"
#include "colour/colour_dib.h"
#include "core/ordered_dither.h"
#include "core/c_api.h"
#include "core/decode.h"
#include "core/errors.h"
#include "imgkit.h"

namespace imgkit {

namespace {

// The accumulator rows of the diffusing reductions were sized for blocks below 64000 bytes;
// pictures wider than that bound are refused, as they always were.
constexpr uint32_t kSixteenPad = 8, kSixteenBytesPerPixel = 48;
constexpr uint32_t kPalettePad = 16, kPaletteBytesPerPixel = 32;

// Opens the source (1-bit refused, width bound checked) and makes the result with its
// default palette.
int start(int handle, int bits, const char* palette, SlotDib* source, NewDib* result,
          uint32_t pad = 0, uint32_t bytes_per_pixel = 0) {
  int r = source->open(handle);
  if (r < 0) return r;
  if (source->bits() == 1) return kErrFormat;
  if (bytes_per_pixel && !accumulators_fit(source->width(), pad, bytes_per_pixel)) return kErrMemory;
  if ((r = result->create(source->header(), source->width(), source->height(), bits, NewDib::kFreshTable)) < 0) return r;
  default_palette(result->header(), palette);
  return 0;
}

// The 16-colour choice for an accumulated pixel: a channel above 180 sets its bit (blue 4,
// green 2, red 1), any above 220 the bright bit 8.
int sixteen_colour_index(int32_t b, int32_t g, int32_t r) {
  int index = (b > 180 ? 4 : 0) | (g > 180 ? 2 : 0) | (r > 180 ? 1 : 0);
  if (b > 220 || g > 220 || r > 220) index |= 8;
  return index;
}

// Runs a diffusion over every row: `map_row` turns the current accumulator row into the
// result row, then the rows move on and the row after the next is loaded.
template <typename MapRow>
int diffuse_rows(SlotDib& source, NewDib& result, MapRow map_row) {
  const int32_t width = source.width(), height = source.height();
  std::vector<uint8_t> bgri(4 * static_cast<size_t>(width));
  BurkesRows rows(width);
  for (int y = 0; y < 2; ++y) {
    rows.advance();
    expand_row_bgri(source, y, bgri.data());
    rows.load_next(bgri.data(), 4);
  }
  for (int32_t y = 0; y < height; ++y) {
    int r = status_report(height);
    if (r < 0) return r;
    map_row(rows, result.row(y));
    rows.advance();
    expand_row_bgri(source, int64_t{y} + 2, bgri.data());
    rows.load_next(bgri.data(), 4);
  }
  result.install(source);
  return 0;
}

}  // namespace

}  // namespace imgkit

using namespace imgkit;

extern "C" {

int IMG_bayer_color(int handle) try {
  SlotDib source;
  NewDib result;
  int r = start(handle, 4, "pcx", &source, &result);
  if (r < 0) return r;
  const int32_t width = source.width(), height = source.height();
  // One pixel more: an odd width's last pair takes a zero pixel into its padding nibble.
  std::vector<uint8_t> bgri(4 * (static_cast<size_t>(width) + 1), 0);
  const int32_t pairs = (width + 1) / 2;
  for (int32_t y = 0; y < height; ++y) {
    expand_row_bgri(source, y, bgri.data());
    if ((r = status_report(height)) < 0) return r;
    uint8_t* out = result.row(y);
    const uint8_t* p = bgri.data();
    for (int32_t j = 0; j < pairs; ++j, p += 8) {
      int first = ordered_sixteen(p[2], p[1], p[0], kThresholdMatrix[(2 * j) & 7][y & 7], kSixteenLow);
      int second = ordered_sixteen(p[6], p[5], p[4], kThresholdMatrix[(2 * j + 1) & 7][y & 7], kSixteenLow);
      out[j] = static_cast<uint8_t>(first << 4 | second);
    }
  }
  result.install(source);
  return 0;
} IMG_CATCH_ALL

int IMG_diffusion_color(int handle) try {
  SlotDib source;
  NewDib result;
  int r = start(handle, 4, "pcx", &source, &result, kSixteenPad, kSixteenBytesPerPixel);
  if (r < 0) return r;
  const IMG_RGBQUAD* palette = result.palette();
  return diffuse_rows(source, result, [palette](BurkesRows& rows, uint8_t* out) {
    int32_t* cur = rows.current();
    int32_t* next = rows.next();
    for (int32_t x = 0; x < rows.width(); ++x, cur += 3, next += 3) {
      // No clamping: the error of an overshoot carries on whole.
      int index = sixteen_colour_index(cur[0], cur[1], cur[2]);
      if (x & 1) {
        out[x >> 1] |= static_cast<uint8_t>(index);
      } else {
        out[x >> 1] = static_cast<uint8_t>(index << 4);
      }
      burkes_spread_pixel(cur, next, cur[0], cur[1], cur[2], palette[index]);
    }
  });
} IMG_CATCH_ALL

int IMG_mediancut_color(int handle) try {
  SlotDib source;
  NewDib result;
  int r = start(handle, 8, "332", &source, &result, kPalettePad, kPaletteBytesPerPixel);
  if (r < 0) return r;
  const IMG_RGBQUAD* palette = result.palette();
  return diffuse_rows(source, result,
                      [palette](BurkesRows& rows, uint8_t* out) { burkes_332_row(rows, palette, out); });
} IMG_CATCH_ALL

}  // extern "C"
