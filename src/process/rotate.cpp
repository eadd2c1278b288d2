// Rotation by right angles. A quarter turn is a transposition across the anti-diagonal and a
// mirror, done in one pass that writes each new row of a new DIB in its final place; a half
// turn mirrors both ways in place. Either way a stopped turn leaves the image as it was.
#include <algorithm>

#include "core/c_api.h"
#include "core/errors.h"
#include "process/transforms.h"

namespace imgkit {

namespace {

// Taller images are refused: the library has always kept one 4-byte entry per row in a
// 32 KB table here, and callers know the limit.
constexpr int32_t kMaxTurnedRows = 8192;

// The crop rectangle's moves, for an image of width w and height h before the move.
Crop crop_mirrored_left_right(Crop c, int32_t w) { return Crop{w - c.width - c.x, c.y, c.width, c.height}; }
Crop crop_mirrored_top_bottom(Crop c, int32_t h) { return Crop{c.x, h - c.height - c.y, c.width, c.height}; }
Crop crop_transposed(Crop c, int32_t w, int32_t h) { return Crop{h - c.y - c.height, w - c.x - c.width, c.height, c.width}; }

int half_turn(BitmapSlot* slot, const DibRows& dib) {
  if (int r = mirror_rows_in_place(dib, true, RowProgress(true, dib.height))) return r;
  Crop c = crop_mirrored_left_right(crop_of(*slot), dib.width);
  set_crop(slot, crop_mirrored_top_bottom(c, dib.height));
  return 0;
}

int quarter_turn(SlotDib& locked, int32_t angle) {
  BitmapSlot* slot = locked.slot();
  const DibRows& dib = locked.dib();
  if (dib.height > kMaxTurnedRows) return kErrMemory;
  NewDib turned;
  if (turned.create(dib.header, dib.height, dib.width) < 0) return kErrMemory;
  // 90: the transposed image mirrored top to bottom (clockwise); 270: mirrored left to right.
  TransposeLayout layout{angle == 90, angle == 270};
  RowProgress progress(true, dib.height);
  for (int32_t first = 0; first < dib.height; first += kTransposeGroup) {
    int32_t last = std::min(dib.height, first + kTransposeGroup);
    for (int32_t i = first; i < last; ++i)
      if (int r = progress.step()) return r;
    transpose_positions(dib, turned.rows(), first, last, layout);
  }
  turned.install(locked);
  slot->dest_width = dib.height;
  slot->dest_height = dib.width;
  Crop c = crop_transposed(crop_of(*slot), dib.width, dib.height);
  if (angle == 90) c = crop_mirrored_top_bottom(c, dib.width);
  if (angle == 270) c = crop_mirrored_left_right(c, dib.height);
  set_crop(slot, c);
  return 0;
}

}  // namespace

}  // namespace imgkit

using namespace imgkit;

extern "C" {

// Angles other than 90, 180 and 270 (0 included) leave the image transposed across the
// anti-diagonal: what the library has always done with them.
IMG_API int IMG_rotate_bitmap(int handle, int32_t angle) try {
  SlotDib locked(handle);
  if (int e = locked.error()) return e;
  return angle == 180 ? half_turn(locked.slot(), locked.dib()) : quarter_turn(locked, angle);
} IMG_CATCH_ALL

}  // extern "C"
