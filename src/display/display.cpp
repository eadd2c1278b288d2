// Showing and printing bitmap handles on device contexts: display and print entries, fast
// print and DIB <-> device bitmap conversion.
#include <algorithm>
#include <climits>
#include <cstring>
#include <vector>

#include "core/c_api.h"
#include "core/decode.h"
#include "core/dib.h"
#include "core/dib_edit.h"
#include "core/errors.h"
#include "core/settings.h"
#include "core/slots.h"
#include "core/stream.h"
#include "core/tone.h"
#include "display/bitmap_source.h"
#include "display/palettes.h"
#include "display/render.h"
#include "imgkit.h"

using namespace imgkit;

namespace {

// A header with room for a full 256-entry table, as the device bitmap query fills it.
constexpr size_t kDdbHeaderBytes = 1068;

// Shared body of the display and print entries: locks the slot, records the requested rectangle in
// it, puts the DC into plain pixel mapping, hands the drawing to band_render and then undoes the
// mapping.
int display_or_print(int handle, PLAT_HDC dc, int32_t x, int32_t y, int32_t width, int32_t height, RenderMode mode) {
  SlotDib lock(handle);
  if (int e = lock.error()) return e;
  BitmapSlot* slot = lock.slot();
  slot->dest_x = x, slot->dest_y = y, slot->dest_width = width, slot->dest_height = height;
  // INT_MIN has no absolute value. The display palette goes as after any display.
  if (width == INT32_MIN || height == INT32_MIN) {
    if (mode == RenderMode::Display) release_slot_palette(handle, dc);
    return kErrBadHeader;
  }
  // The sign is dropped for rendering only: a width of -200 is drawn 200 wide, while the slot's
  // dest_width keeps -200.
  int32_t w = width < 0 ? -width : width;
  int32_t h = height < 0 ? -height : height;

  // With text mapping and zero origins, x, y, w and h count device pixels whatever mapping the
  // caller had set. The restore with -1 pops exactly this saved state, so nothing between the two
  // may return early.
  plat_save_dc(dc);
  plat_set_map_mode(dc, PLAT_MM_TEXT);
  plat_set_window_org_ex(dc, 0, 0, nullptr);
  plat_set_viewport_org_ex(dc, 0, 0, nullptr);
  plat_set_window_ext_ex(dc, 1, 1, nullptr);
  plat_set_viewport_ext_ex(dc, 1, 1, nullptr);
  auto* header = lock.header();
  bool mono = device_wants_mono(dc, header->biBitCount);
  int r = band_render(handle, dc, x, y, w, h, mono, mode);
  plat_restore_dc(dc, -1);
  // The slot is looked up afresh instead of carrying the pointer across band_render, and the
  // caller's signed rectangle is written again so that it is what the slot holds on return.
  slot = slot_get(handle);
  slot->dest_x = x, slot->dest_y = y, slot->dest_width = width, slot->dest_height = height;
  if (mode == RenderMode::Display) release_slot_palette(handle, dc);
  return r;
}

}  // namespace

extern "C" {

IMG_API int IMG_display_bitmap(int handle, PLAT_HDC dc, int32_t x, int32_t y, int32_t width, int32_t height) try {
  return display_or_print(handle, dc, x, y, width, height, RenderMode::Display);
} IMG_CATCH_ALL

IMG_API int IMG_print_bitmap(int handle, PLAT_HDC dc, int32_t x, int32_t y, int32_t width, int32_t height) try {
  return display_or_print(handle, dc, x, y, width, height, RenderMode::Print);
} IMG_CATCH_ALL

IMG_API int IMG_print_bitmap_fast(int handle, PLAT_HDC dc, int32_t x, int32_t y, int32_t width, int32_t height) try {
  // Draws with a single stretch call instead of band_render. The rectangle is turned into device
  // pixels under the caller's mapping, which is then replaced by text mapping for the call and put
  // back by hand.
  SlotDib lock(handle);
  if (int e = lock.error()) return e;
  BitmapSlot* slot = lock.slot();
  slot->dest_x = x, slot->dest_y = y, slot->dest_width = width, slot->dest_height = height;
  // The far corner is summed in 64 bits and clamped: x = 2147483000 with width 1000 gives
  // 2147483647 instead of wrapping negative.
  PLAT_POINT corners[2] = {{x, y}, {static_cast<int32_t>(std::clamp<int64_t>(int64_t{x} + width, INT32_MIN, INT32_MAX)),
                                    static_cast<int32_t>(std::clamp<int64_t>(int64_t{y} + height, INT32_MIN, INT32_MAX))}};
  // Has to run before the map mode changes below, because the conversion uses the caller's
  // mapping.
  plat_lp_to_dp(dc, corners, 2);
  // Extents are read along with the origins because switching to text mapping resets them to 1.
  int mode = plat_get_map_mode(dc);
  PLAT_POINT window_org{}, viewport_org{};
  PLAT_SIZE window_ext{}, viewport_ext{};
  plat_get_window_org_ex(dc, &window_org);
  plat_get_window_ext_ex(dc, &window_ext);
  plat_get_viewport_org_ex(dc, &viewport_org);
  plat_get_viewport_ext_ex(dc, &viewport_ext);
  plat_set_map_mode(dc, PLAT_MM_TEXT);
  plat_set_window_org_ex(dc, 0, 0, nullptr);
  plat_set_viewport_org_ex(dc, 0, 0, nullptr);

  // The differences keep their sign, so a mapping whose y axis points up gives a negative height,
  // which is passed on to the stretch call.
  int64_t dw = int64_t{corners[1].x} - corners[0].x, dh = int64_t{corners[1].y} - corners[0].y;
  int32_t escape = PLAT_GETSCALINGFACTOR;
  // The factors are exponents of two, asked for only if the device supports the query: factor.x =
  // 1 turns a width of 600 into 1200.
  if (plat_escape(dc, PLAT_QUERYESCSUPPORT, sizeof escape, &escape, nullptr) > 0) {
    PLAT_POINT factor{0, 0};
    plat_escape(dc, PLAT_GETSCALINGFACTOR, 0, nullptr, &factor);
    // Shift counts from the device: bounded so that a bogus answer cannot overflow.
    dw *= int64_t{1} << std::clamp(factor.x, 0, 16);
    dh *= int64_t{1} << std::clamp(factor.y, 0, 16);
  }
  auto* h = lock.header();
  uint32_t compression = h->biCompression;
  int32_t xres = h->biXPelsPerMeter, yres = h->biYPelsPerMeter;
  // This is the slot's own header, not a copy. Compression and resolution are zeroed just for the
  // stretch call and must be put back after it.
  h->biCompression = 0;
  h->biXPelsPerMeter = h->biYPelsPerMeter = 0;
  // The source row is counted from the bottom of the DIB, the crop from the top: height 100 with a
  // crop at y = 10, 30 high, starts at 100 - 10 - 30 = 60.
  const Crop c = clamped_crop(*slot);
  plat_stretch_dib_bits(dc, corners[0].x, corners[0].y, static_cast<int32_t>(std::clamp<int64_t>(dw, INT32_MIN, INT32_MAX)),
                        static_cast<int32_t>(std::clamp<int64_t>(dh, INT32_MIN, INT32_MAX)), c.x, slot->height - c.y - c.height,
                        c.width, c.height, dib_pixels(h), reinterpret_cast<const PLAT_BITMAPINFOHEADER*>(h), PLAT_DIB_RGB_COLORS,
                        slot->rop);
  h->biCompression = compression;
  h->biXPelsPerMeter = xres;
  h->biYPelsPerMeter = yres;

  // The map mode goes first because setting it resets the extents, and the window extent precedes
  // the viewport extent because isotropic mapping adjusts the viewport to the window.
  plat_set_map_mode(dc, mode);
  plat_set_window_ext_ex(dc, window_ext.cx, window_ext.cy, nullptr);
  plat_set_window_org_ex(dc, window_org.x, window_org.y, nullptr);
  plat_set_viewport_ext_ex(dc, viewport_ext.cx, viewport_ext.cy, nullptr);
  plat_set_viewport_org_ex(dc, viewport_org.x, viewport_org.y, nullptr);
  return 0;
} IMG_CATCH_ALL

IMG_API int IMG_dib_to_ddb(int handle, int32_t width, int32_t height) try {
  // Draws the DIB into a new device bitmap through a temporary memory DC. This lock is still held
  // when IMG_display_bitmap locks the same handle again.
  SlotDib lock(handle);
  if (int e = lock.error()) return e;
  int bits = lock.header()->biBitCount;
  PLAT_HWND window = plat_get_active_window();
  PLAT_HDC window_dc = plat_get_dc(window);
  if (!window_dc) return kErrMemory;
  PLAT_HDC mem = plat_create_compatible_dc(window_dc);
  // Compatible with the window, not the memory DC, whose stock bitmap is monochrome.
  PLAT_HBITMAP bitmap = bits == 1 ? plat_create_bitmap(width, height, 1, 1, nullptr)
                                  : plat_create_compatible_bitmap(window_dc, width, height);
  // Either creation may have failed alone, so each object is released only if it exists.
  if (!mem || !bitmap) {
    if (bitmap) plat_delete_object(bitmap);
    if (mem) plat_delete_dc(mem);
    plat_release_dc(window, window_dc);
    return kErrMemory;
  }
  PLAT_HGDIOBJ old = plat_select_object(mem, bitmap);
  int r = IMG_bitmap_palette(handle, mem);
  if (r >= 0) r = IMG_display_bitmap(handle, mem, 0, 0, width, height);
  // After a successful display the palette has already been released by display_or_print. A
  // failure may come before that point, so it is released here, while the memory DC still exists.
  if (r < 0) release_slot_palette(handle, mem);
  // The bitmap must be out of the DC before it can be deleted below or selected elsewhere by the
  // caller.
  plat_select_object(mem, old);
  plat_delete_dc(mem);
  plat_release_dc(window, window_dc);
  if (r < 0) {
    plat_delete_object(bitmap);
    return r;
  }
  // The caller now owns the bitmap and has to delete it.
  return bitmap;
} IMG_CATCH_ALL

IMG_API int IMG_display_ddb(PLAT_HBITMAP bitmap, PLAT_HDC dc, int32_t x, int32_t y) try {
  BitmapSource source(bitmap, dc);
  if (int e = source.error()) return e;
  plat_bit_blt(dc, x, y, source.width(), source.height(), source.dc(), 0, 0, PLAT_SRCCOPY);
  return 0;
} IMG_CATCH_ALL

IMG_API int IMG_create_handle_ddb(PLAT_HBITMAP bitmap, PLAT_HPALETTE palette) try {
  // Reads the bitmap in two passes: the first gets its header and colours, from which the slot is
  // built, and the second puts the rows straight into the slot's block.
  PLAT_BITMAP bm;
  if (!plat_get_object(bitmap, sizeof bm, &bm)) return kErrDevice;
  std::vector<uint8_t> header_block(kDdbHeaderBytes, 0);
  auto* info = reinterpret_cast<PLAT_BITMAPINFOHEADER*>(header_block.data());
  PLAT_HDC screen = plat_get_dc(0);
  if (!screen) return kErrMemory;
  PLAT_HPALETTE old_palette = 0;
  if (palette) {
    // Selected and realized before the queries, since a palette bitmap's colours are looked up
    // through the DC's palette.
    old_palette = plat_select_palette(screen, palette, 0);
    plat_realize_palette(screen);
  }
  // Once the screen DC is held, error returns go through finish, or through fail once a slot is
  // allocated too, so that neither is leaked.
  auto finish = [&](int result) {
    if (old_palette) plat_select_palette(screen, old_palette, 0);
    plat_release_dc(0, screen);
    return result;
  };
  int handle = slot_alloc();
  if (handle < 0) return finish(handle);
  auto fail = [&](int code) {
    slot_free(handle);
    return finish(code);
  };

  info->size = kHeaderSize;
  info->width = bm.width;
  info->height = bm.height;
  info->planes = 1;
  info->bit_count = static_cast<uint16_t>(bm.planes * bm.bits_pixel);
  if (info->bit_count == 1) {
    auto* table = reinterpret_cast<IMG_RGBQUAD*>(header_block.data() + kHeaderSize);
    table[0] = IMG_RGBQUAD{0, 0, 0, 0};
    table[1] = IMG_RGBQUAD{255, 255, 255, 0};
  } else {
    // With no buffer for the rows, this call only fills in the header.
    plat_get_dib_bits(screen, bitmap, 0, static_cast<uint32_t>(bm.height), nullptr, info, PLAT_DIB_RGB_COLORS);
  }
  int bits = info->bit_count;
  // A depth that is not valid becomes 1 below 4, 4 from 4 to 7, and 24 from 8 up.
  if (!valid_bit_count(bits)) bits = bits < 4 ? 1 : bits < 8 ? 4 : 24;
  info->bit_count = static_cast<uint16_t>(bits);
  // The query may have reported another format. Clearing these fields makes the second pass
  // deliver uncompressed rows at the depth chosen above.
  info->compression = 0;
  info->x_pels_per_meter = info->y_pels_per_meter = 0;
  info->clr_used = info->clr_important = 0;
  // A negative height counts as 0 here, as the unsigned cast would otherwise make it enormous.
  info->size_image = static_cast<uint32_t>(row_size64(bm.width, bits) * static_cast<uint64_t>(std::max(bm.height, 0)));

  // The slot is built at the bitmap's own size and depth (the builder's decode size stays
  // unset): GetDIBits fills the block at full size.
  DibBuilder builder;
  builder.handle = handle;
  builder.reduction = 0;
  int r = dib_builder_start(&builder, reinterpret_cast<const IMG_BITMAPINFOHEADER*>(info));
  if (r < 0) return fail(r);
  BitmapSlot* slot = slot_get(handle);
  auto* dib = reinterpret_cast<IMG_BITMAPINFOHEADER*>(slot->locked_dib);
  int copied = plat_get_dib_bits(screen, bitmap, 0, static_cast<uint32_t>(bm.height), dib_pixels(dib), info,
                                 PLAT_DIB_RGB_COLORS);
  if (copied <= 0) return fail(kErrDdbBits);
  info->bit_count = static_cast<uint16_t>(bits);
  // Copied after the second pass, because that call writes the colour table for the final depth
  // into header_block, not into the slot's DIB.
  std::memcpy(palette_of(dib), header_block.data() + kHeaderSize, palette_bytes(bits));
  if (bits == 1) {
    // Black and white, whatever the device reported.
    IMG_RGBQUAD* table = palette_of(dib);
    table[0] = IMG_RGBQUAD{0, 0, 0, 0};
    table[1] = IMG_RGBQUAD{255, 255, 255, 0};
  }
  slot_unlock_dib(slot);
  return finish(handle);
} IMG_CATCH_ALL

}  // extern "C"
