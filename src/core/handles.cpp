// Exported functions that create, inspect and release bitmap handles.
#include <cstring>

#include "core/c_api.h"
#include "core/decode.h"
#include "core/dib.h"
#include "core/dib_edit.h"
#include "core/errors.h"
#include "core/slots.h"
#include "core/stream.h"

using namespace imgkit;

namespace {

// A 1-bit DIB whose first palette entry is non-zero in blue, green and red gets the palette
// (black, white); the bits stay as they are. Applications rely on getting black-on-white.
void normalise_mono_palette(IMG_BITMAPINFOHEADER* h) {
  if (h->biBitCount != 1) return;
  IMG_RGBQUAD* pal = palette_of(h);
  // All three components must be non-zero: a first entry of white is replaced, while pure red,
  // with blue and green at 0, leaves the palette alone.
  if (pal[0].rgbBlue && pal[0].rgbGreen && pal[0].rgbRed) {
    pal[0] = IMG_RGBQUAD{0, 0, 0, 0};
    pal[1] = IMG_RGBQUAD{255, 255, 255, 0};
  }
}

}  // namespace

extern "C" {

IMG_API int IMG_create_handle_keep(void* locked_dib) try {
  if (!locked_dib) return kErrMemory;
  int handle = slot_alloc();
  if (handle < 0) return handle;
  BitmapSlot* slot = slot_get(handle);
  auto* h = static_cast<IMG_BITMAPINFOHEADER*>(locked_dib);
  DibBuilder builder;
  builder.handle = handle;
  builder.reduction = 0;
  // The header step checks the header before anything else is read from the caller's DIB.
  int r = dib_builder_start(&builder, h);
  if (r < 0) {
    slot_free(handle);
    return r;
  }
  normalise_mono_palette(h);
  // The step allocated a fresh DIB; the caller's memory replaces it, described as it is.
  plat_global_unlock(slot->dib_memory);
  plat_global_free(slot->dib_memory);
  slot->dib_memory = plat_global_handle(locked_dib);
  slot->locked_dib = static_cast<uint8_t*>(locked_dib);
  slot->width = h->biWidth;
  slot->height = h->biHeight;
  slot->row_size = row_size(h->biWidth, h->biBitCount);
  slot->crop_x = slot->crop_y = 0;
  slot->crop_width = h->biWidth;
  slot->crop_height = h->biHeight;
  return handle & 0xFFFF;
} IMG_CATCH_ALL

IMG_API int IMG_delete_bitmap(int handle) try {
  if (slot_check(handle) < 0) return kErrHandle;
  return slot_free(handle);
} IMG_CATCH_ALL

IMG_API int IMG_delete_bitmap_keep(int handle) try {
  if (slot_check(handle) < 0) return kErrHandle;
  return slot_free_keep(handle);
} IMG_CATCH_ALL

IMG_API int IMG_bitmap_info(int handle, int32_t* width, int32_t* height, int32_t* bits) try {
  SlotDib dib(handle);
  if (int e = dib.error()) return e;
  BitmapSlot* slot = dib.slot();
  auto* h = dib.header();
  if (width) *width = h->biWidth;
  if (height) *height = h->biHeight;
  if (bits) *bits = h->biBitCount;
  return slot->dib_memory;
} IMG_CATCH_ALL

IMG_API int IMG_get_croprect(int handle, int32_t* x, int32_t* y, int32_t* width, int32_t* height) try {
  BitmapSlot* slot = slot_get(handle);
  if (!slot) return kErrHandle;
  if (x) *x = slot->crop_x;
  if (y) *y = slot->crop_y;
  if (width) *width = slot->crop_width;
  if (height) *height = slot->crop_height;
  return 0;
} IMG_CATCH_ALL

IMG_API int IMG_set_croprect(int handle, int32_t x, int32_t y, int32_t w, int32_t h) try {
  BitmapSlot* slot = slot_get(handle);
  if (!slot) return kErrHandle;
  // Out-of-range requests leave the rectangle as it is; negative origins and empty sizes too.
  if (x >= slot->width || y >= slot->height || w > slot->width || h > slot->height) return 0;
  if (x < 0 || y < 0 || w < 1 || h < 1) return 0;
  if (int64_t{x} + w > slot->width) w = slot->width - x;
  if (int64_t{y} + h > slot->height) h = slot->height - y;
  slot->crop_x = x;
  slot->crop_y = y;
  slot->crop_width = w;
  slot->crop_height = h;
  return 0;
} IMG_CATCH_ALL

IMG_API int IMGLOW_get_palette(int handle, void* buffer) try {
  SlotDib dib(handle);
  if (int e = dib.error()) return e;
  auto* h = dib.header();
  std::memcpy(buffer, palette_of(h), palette_size(h));
  return 0;
} IMG_CATCH_ALL

IMG_API int IMGLOW_put_palette(int handle, const void* buffer) try {
  SlotDib dib(handle);
  if (int e = dib.error()) return e;
  auto* h = dib.header();
  std::memcpy(palette_of(h), buffer, palette_size(h));
  return 0;
} IMG_CATCH_ALL

IMG_API int IMGLOW_get_bitmap_header(int handle, void* buffer) try {
  SlotDib dib(handle);
  if (int e = dib.error()) return e;
  auto* h = dib.header();
  std::memcpy(buffer, h, kHeaderSize + palette_size(h));
  return 0;
} IMG_CATCH_ALL

IMG_API int IMGLOW_set_rop(int handle, uint32_t rop) try {
  BitmapSlot* slot = slot_get(handle);
  if (!slot) return kErrHandle;
  slot->rop = rop;
  return 0;
} IMG_CATCH_ALL

}  // extern "C"

namespace imgkit {

int palette_has_colour(int handle) {
  SlotDib dib(handle);
  if (dib.error()) return 0;
  auto* h = dib.header();
  if (h->biBitCount == 24) return 1;
  const IMG_RGBQUAD* pal = palette_of(h);
  int entries = static_cast<int>(palette_size(h) / 4);
  for (int i = 0; i < entries; ++i) {
    if (pal[i].rgbRed != pal[i].rgbGreen || pal[i].rgbGreen != pal[i].rgbBlue) return 1;
  }
  return 0;
}

}  // namespace imgkit
