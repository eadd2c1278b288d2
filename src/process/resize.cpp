// Nearest-neighbour resizing with 16.16 steps. Steps and positions are 64 bits wide, so that
// images of 32768 pixels and more cannot overflow them.
#include <algorithm>
#include <cstring>
#include <vector>

#include "core/c_api.h"
#include "core/decode.h"
#include "core/errors.h"
#include "process/resize.h"

namespace imgkit {

uint64_t resize_step(int32_t from, int32_t to) {
  return (static_cast<uint64_t>(from) << 16) / static_cast<uint64_t>(to);
}

void resize_finish(SlotDib& locked, NewDib& resized) {
  resized.install(locked);
  BitmapSlot* slot = locked.slot();
  slot->dest_width = slot->width;
  slot->dest_height = slot->height;
  slot->crop_x = slot->crop_y = 0;
  slot->crop_width = slot->width;
  slot->crop_height = slot->height;
}

}  // namespace imgkit

using namespace imgkit;

extern "C" {

IMG_API int IMG_resize_bitmap(int handle, int32_t width, int32_t height) try {
  if (slot_check(handle) < 0) return kErrHandle;
  if (width < 1 || height < 1) return kErrFormat;
  SlotDib locked(handle);
  if (int e = locked.error()) return e;
  const DibRows& dib = locked.dib();
  NewDib resized;
  if (resized.create(dib.header, width, height) < 0) return kErrMemory;
  const DibRows& out = resized.rows();
  uint64_t step_x = resize_step(dib.width, width), step_y = resize_step(dib.height, height);
  // The 4-bit scaler reads one pixel past an odd width: a copy with room for it.
  std::vector<uint8_t> source_copy(dib.bits == 4 ? dib.row_size + 4 : 0);
  RowProgress progress(true, dib.height);
  int64_t previous = -1;
  for (int32_t r = 0; r < height; ++r) {
    if (int s = progress.step()) return s;
    int64_t source = std::min<int64_t>(static_cast<int64_t>((r * step_y) >> 16), dib.height - 1);
    if (source == previous) {
      std::memcpy(out.row(r), out.row(r - 1), out.row_size);
      continue;
    }
    previous = source;
    const uint8_t* line = dib.row(source);
    if (!source_copy.empty()) line = static_cast<const uint8_t*>(std::memcpy(source_copy.data(), line, dib.row_size));
    line_scale(line, 0, out.row(r), width, dib.bits, step_x);
  }
  resize_finish(locked, resized);
  return 0;
} IMG_CATCH_ALL

}  // extern "C"
