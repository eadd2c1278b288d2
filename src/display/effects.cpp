// Transition effects: a device bitmap copied onto a DC block by block in one of ten patterns,
// each block copy repeated to set the pace.
//
// Every block is clipped to the picture before it is copied, and blocks wholly outside it are
// skipped: several patterns reach past the picture's edges and would otherwise copy whatever
// lies beyond the bitmap. Where a pattern's block arithmetic does not cover the picture, it is
// carried on to the edges: the rings grow until one covers the picture, the last blind opens to
// the right edge, the checkerboard's blocks are spaced by their own width. Patterns whose blocks
// would be 0 wide (w / 8 on pictures narrower than 8, the 8-pixel rings below 16) give way to
// one plain copy. So every effect ends with the whole picture shown.
#include <algorithm>
#include <chrono>
#include <cstdint>

#include "core/c_api.h"
#include "core/errors.h"
#include "core/settings.h"
#include "display/bitmap_source.h"
#include "imgkit.h"

using namespace imgkit;

namespace {

constexpr int kFirstEffect = 1;
constexpr int kLastEffect = 10;
// The status callback's negative answer ends the effect with this code.
constexpr int kErrStopped = kErrNoImage;

// Pace of each effect: how many times r one block copy is made.
constexpr int kWeight[kLastEffect + 1] = {0, 2, 2, 2, 2, 2, 3, 4, 1, 1, 4};
// Repetitions between two status calls: effects of few large blocks ask more often.
constexpr int kStatusInterval[kLastEffect + 1] = {0, 40, 40, 40, 40, 40, 10, 10, 80, 140, 10};

// The repetition count when the device's speed cannot be measured; otherwise it is
// 5500 / (10 e), with e the milliseconds that 100 calibration copies took.
constexpr int32_t kDefaultRepetitions = 12;
constexpr int64_t kCalibrationBudget = 5500;
constexpr int kCalibrationCopies = 100;

struct Effect {
  PLAT_HDC target = 0, source = 0;
  int32_t x = 0, y = 0, w = 0, h = 0;
  int64_t repetitions = 0;  // weight x r
  int interval = 1;
  bool stopped = false;

  // One block of the pattern, in picture coordinates. False once the effect is stopped.
  bool copy(int64_t bx, int64_t by, int64_t bw, int64_t bh) {
    if (stopped) return false;
    int64_t x0 = std::max<int64_t>(bx, 0), x1 = std::min<int64_t>(bx + bw, w);
    int64_t y0 = std::max<int64_t>(by, 0), y1 = std::min<int64_t>(by + bh, h);
    if (x0 >= x1 || y0 >= y1) return true;
    auto device = [](int64_t v) { return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); };
    for (int64_t i = 0; i < repetitions; ++i) {
      if (i % interval == 0 && status_report(h) < 0) {
        stopped = true;
        return false;
      }
      plat_bit_blt(target, device(x + x0), device(y + y0), static_cast<int32_t>(x1 - x0),
                   static_cast<int32_t>(y1 - y0), source, static_cast<int32_t>(x0), static_cast<int32_t>(y0),
                   PLAT_SRCCOPY);
    }
    return true;
  }

  // A ring of nx x ny blocks with its top-left block at (rx, ry), clockwise from there.
  bool ring(int64_t rx, int64_t ry, int64_t nx, int64_t ny, int64_t bw, int64_t bh) {
    int64_t right = rx + (nx - 1) * bw, bottom = ry + (ny - 1) * bh;
    for (int64_t k = 0; k < nx; ++k)
      if (!copy(rx + k * bw, ry, bw, bh)) return false;
    for (int64_t k = 0; k < ny; ++k)
      if (!copy(right, ry + k * bh, bw, bh)) return false;
    for (int64_t k = 0; k < nx; ++k)
      if (!copy(right - k * bw, bottom, bw, bh)) return false;
    for (int64_t k = 0; k + 1 < ny; ++k)
      if (!copy(rx, bottom - k * bh, bw, bh)) return false;
    return true;
  }

  bool whole() { return copy(0, 0, w, h); }
};

int64_t ceil8(int64_t v) { return (v + 7) / 8; }

void top_to_bottom(Effect& e) {
  for (int64_t line = 0; line < e.h; ++line)
    if (!e.copy(0, line, e.w, 1)) return;
}

void bottom_to_top(Effect& e) {
  for (int64_t line = int64_t{e.h} - 1; line >= 0; --line)
    if (!e.copy(0, line, e.w, 1)) return;
}

void right_to_left(Effect& e) {
  // The last strip starts left of the picture and is clipped to the columns that remain.
  for (int64_t x = int64_t{e.w} - 8; x > -8; x -= 8)
    if (!e.copy(x, 0, 8, e.h)) return;
}

void left_to_right(Effect& e) {
  for (int64_t x = 0; x < e.w; x += 8)
    if (!e.copy(x, 0, 8, e.h)) return;
}

void interlace(Effect& e) {
  int64_t q = (int64_t{e.h} + 3) / 4;
  for (int64_t i = 0; i < q; ++i)
    for (int64_t k = 0; k < 4; ++k)
      if (!e.copy(0, i + k * q, e.w, 1)) return;
}

void checkerboard(Effect& e) {
  int64_t w = e.w, h = e.h;
  int64_t bw = ceil8(w);
  int64_t bh = h % 8 == 0 ? h / 8 : h / 8 + 1;
  int64_t full = h % 8 == 0 ? h : 7 * bh;
  // The four blocks of a row are 2 x bw apart, which is w / 4 on widths that are multiples of 8;
  // w / 4 itself would leave the right edge of other widths (columns 5 and 6 of a 7-pixel
  // picture) and all but the left columns of pictures narrower than 4 pixels undrawn.
  int64_t step = 2 * bw;
  auto block_row = [&](int64_t y, int64_t height, int64_t phase) {
    for (int64_t k = 0; k < 4; ++k)
      if (!e.copy(phase + k * step, y, bw, height)) return false;
    return true;
  };
  for (int64_t first : {int64_t{0}, bw}) {
    int64_t phase = first;
    for (int64_t y = 0; y < full; y += bh) {
      if (!block_row(y, bh, phase)) return;
      phase = phase == 0 ? bw : 0;
    }
    if (h % 8 != 0 && !block_row(full, bh + 6, phase)) return;
  }
}

void box_out(Effect& e) {
  int64_t w = e.w, h = e.h, bw = w / 8;
  if (bw == 0) {  // blocks of no width would never show the picture
    e.whole();
    return;
  }
  int64_t bh = ceil8(h);
  int64_t rx = (w >> 1) - bw;
  int64_t ry = h / 2 - bh + (h % 8 != 0 ? 1 : 0);
  int64_t n = 2;
  // Rings grow until one covers the picture. Stopping at the first ring that reaches the top
  // would leave the sides open when the rows run out first (a 64 x 10 picture ends with eight
  // columns undrawn on either side), and odd widths need one ring past the left edge for their
  // last column. Each ring reaches further on every side, so the loop ends.
  for (;;) {
    if (!e.ring(rx, ry, n, n, bw, bh)) return;
    if (ry <= 0 && rx <= 0 && rx + n * bw >= w && ry + n * bh >= h) return;
    rx -= bw, ry -= bh, n += 2;
  }
}

void blinds(Effect& e) {
  int64_t w = e.w, w8 = w / 8;
  if (w8 == 0) {
    e.whole();
    return;
  }
  // The last blind opens on to the right edge, over the columns past 8 x w8 too.
  int64_t last_right = w - 7 * w8;
  for (int64_t i = 0; i < last_right; ++i) {
    for (int64_t k = 0; k < 4; ++k) {
      int64_t centre = (2 * k + 1) * w8;
      if ((i < w8 || k == 3) && !e.copy(centre + i, 0, 1, e.h)) return;
      if (i < w8 && !e.copy(centre - (i + 1), 0, 1, e.h)) return;
    }
  }
}

void box_out_fine(Effect& e) {
  int64_t w = e.w, h = e.h;
  int64_t across = (w / 2) / 8;
  if (across == 0) {  // the block height divides by it
    e.whole();
    return;
  }
  int64_t bh = (h / 2) / across + 1;
  int64_t rx = w / 2 - 8, ry = h / 2 - bh;
  int64_t nx = 2, ny = 2;
  // The rings go on until one covers the picture: past the left edge when w / 2 is not a
  // multiple of 8 or w is odd, for the columns the last whole ring leaves at either side. A ring
  // held at the top still grows at the bottom, for the last row of an odd height. Each ring
  // reaches further left, right and down, so the loop ends.
  for (;;) {
    if (!e.ring(rx, ry, nx, ny, 8, bh)) return;
    if (rx <= 0 && ry <= 0 && rx + nx * 8 >= w && ry + ny * bh >= h) return;
    nx += 2, rx -= 8;
    if (ry != 0) {
      ry -= bh, ny += 2;
    } else {
      ny += 1;
    }
  }
}

void bands(Effect& e) {
  int64_t w = e.w, h = e.h;
  int64_t bw = ceil8(w), bh = ceil8(h);
  int64_t xm = w / 2 - bw, xr = w - bw - 1;
  for (int64_t row = 0; row < 8; ++row) {
    int64_t y = row * bh, height = row == 0 ? bh + 1 : bh;
    for (int64_t k = 0; k < 4; ++k) {
      // Even rows close in from both edges, odd rows open out from the centre.
      int64_t left = row % 2 == 0 ? k * bw : xm - k * bw;
      if (!e.copy(left, y, bw + 1, height) || !e.copy(xr - left, y, bw + 1, height)) return;
    }
  }
}

// Times 100 copies of an eighth of the picture each way onto a scratch bitmap like the target:
// a device that copies slowly gets fewer repetitions, so effects take about as long everywhere.
int64_t measured_repetitions(PLAT_HDC target, PLAT_HDC source, int32_t w, int32_t h) {
  PLAT_HDC scratch = plat_create_compatible_dc(target);
  PLAT_HBITMAP bitmap = scratch ? plat_create_compatible_bitmap(target, w / 8, h / 8) : 0;
  PLAT_HGDIOBJ old = bitmap ? plat_select_object(scratch, bitmap) : 0;
  int64_t r = kDefaultRepetitions;
  if (old) {
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kCalibrationCopies; ++i) plat_bit_blt(scratch, 0, 0, w / 8, h / 8, source, 0, 0, PLAT_SRCCOPY);
    auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    int64_t ms = elapsed.count();
    if (ms > 0) r = kCalibrationBudget / (10 * ms);
    if (r < 1) r = kDefaultRepetitions;
    plat_select_object(scratch, old);
  }
  if (bitmap) plat_delete_object(bitmap);
  if (scratch) plat_delete_dc(scratch);
  return r;
}

}  // namespace

extern "C" {

IMG_API int IMG_display_ddb_effect(PLAT_HBITMAP bitmap, PLAT_HDC dc, int32_t x, int32_t y, int32_t effect) try {
  BitmapSource source(bitmap, dc);
  if (int e = source.error()) return e;
  if (effect < kFirstEffect || effect > kLastEffect) return 0;
  Effect e;
  e.target = dc;
  e.source = source.dc();
  e.x = x, e.y = y;
  e.w = source.width(), e.h = source.height();
  int32_t delay = settings().wipe_delay;
  int64_t r = delay != 0 ? delay : measured_repetitions(dc, source.dc(), e.w, e.h);
  e.repetitions = kWeight[effect] * r;
  e.interval = kStatusInterval[effect];
  switch (effect) {
    case 1: top_to_bottom(e); break;
    case 2: bottom_to_top(e); break;
    case 3: right_to_left(e); break;
    case 4: left_to_right(e); break;
    case 5: interlace(e); break;
    case 6: checkerboard(e); break;
    case 7: box_out(e); break;
    case 8: blinds(e); break;
    case 9: box_out_fine(e); break;
    default: bands(e); break;
  }
  return e.stopped ? kErrStopped : 0;
} IMG_CATCH_ALL

}  // extern "C"
