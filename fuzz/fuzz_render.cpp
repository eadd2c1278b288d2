// Draws a small image made from the input with arbitrary crop, tone, raster operation and
// destination through every display entry onto a device of a kind the input picks; nothing
// may fault, and every object and block must be released afterwards.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/dib.h"
#include "core/slots.h"
#include "imgkit.h"
#include "imgkit_platform.h"
#include "platform/testing/gdi_instruments.h"

namespace {

struct Input {
  const uint8_t* p;
  size_t n;
  uint8_t u8() { return n ? (--n, *p++) : 0; }
  int32_t i32() {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v = v << 8 | u8();
    return static_cast<int32_t>(v);
  }
  // Mostly small values, now and then an extreme one. The renderer's time grows with the
  // destination's height (every line is scaled, as the diffusion needs), so the largest height
  // is bounded here; a huge width fails the band budget at once.
  int32_t extent(bool height) {
    int32_t v = i32();
    if ((v & 0xF0000000) == 0x70000000) return (v & 1) ? INT32_MIN : height ? 2048 : INT32_MAX;
    return v % 300;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Input in{data, size};
  static const int kBits[] = {1, 4, 8, 24};
  static const int kDeviceBits[] = {1, 4, 8, 16, 24, 32};
  int bits = kBits[in.u8() & 3];
  int32_t w = 1 + in.u8() % 64, h = 1 + in.u8() % 64;
  long blocks = plat_global_live_blocks();
  long objects[6];
  for (int k = PLAT_OBJ_DC; k <= PLAT_OBJ_WINDOW; ++k) objects[k] = plat_gdi_live_objects(k);

  uint32_t stride = imgkit::row_size(w, bits);
  size_t bytes = imgkit::kHeaderSize + imgkit::palette_bytes(bits) + static_cast<size_t>(stride) * h;
  PLAT_HGLOBAL mem = plat_global_alloc(bytes);
  auto* dib = static_cast<uint8_t*>(plat_global_lock(mem));
  IMG_BITMAPINFOHEADER hdr;
  imgkit::header_init(&hdr, w, h, bits);
  std::memcpy(dib, &hdr, sizeof hdr);
  for (size_t i = sizeof hdr; i < bytes; ++i) dib[i] = in.u8();
  int handle = IMG_create_handle_keep(dib);
  if (handle < 0) return 0;
  imgkit::BitmapSlot* slot = imgkit::slot_get(handle);
  slot->crop_x = in.i32() % 80, slot->crop_y = in.i32() % 80;
  slot->crop_width = in.i32() % 80, slot->crop_height = in.i32() % 80;
  IMG_set_gamma(handle, in.u8() * 3u);
  IMG_set_lut(handle, static_cast<int8_t>(in.u8()), static_cast<int8_t>(in.u8()));
  IMGLOW_set_rop(handle, static_cast<uint32_t>(in.i32()));
  IMGLOW_autocolor(in.u8() & 1);

  uint8_t kind = in.u8();
  PLAT_HDC dc;
  if (kind % 8 < 6) {
    dc = plat_create_memory_device(kDeviceBits[kind % 8], 1 + in.u8() % 100, 1 + in.u8() % 100);
  } else {
    PLAT_PRINTER_CONFIG c{};
    c.kind = kind % 8 == 6 ? PLAT_PRINTER_RASTER_MONO : PLAT_PRINTER_POSTSCRIPT;
    c.dpi = in.u8() & 1 ? 300 : 150;
    c.page_width = 1 + in.u8() % 100, c.page_height = 1 + in.u8() % 100;
    c.output = "/dev/null";
    c.scaling_escape = in.u8() & 1;
    c.scaling = PLAT_POINT{in.u8() % 4, in.u8() % 4};
    dc = plat_create_printer(&c);
  }
  int32_t x = in.i32() % 200, y = in.i32() % 200, dw = in.extent(false), dh = in.extent(true);
  IMG_bitmap_palette(handle, dc);
  IMG_display_bitmap(handle, dc, x, y, dw, dh);
  IMG_bitmap_palette(handle, dc);
  IMG_print_bitmap(handle, dc, x, y, dw, dh);
  IMG_print_bitmap_fast(handle, dc, x, y, dw, dh);
  int32_t bw = in.u8() % 40, bh = in.u8() % 40;
  int bm = IMG_dib_to_ddb(handle, bw, bh);
  if (bm > 0) {
    IMG_display_ddb(bm, dc, x, y);
    IMGLOW_set_wipedelay(1);
    IMG_display_ddb_effect(bm, dc, x, y, in.u8() % 12);
    int back = IMG_create_handle_ddb(bm, 0);
    if (back >= 0) IMG_delete_bitmap(back);
    plat_delete_object(bm);
  }
  int pal = IMG_get_bitmap_palette(handle);
  if (pal > 0) plat_delete_object(pal);
  IMG_delete_bitmap_keep(handle);
  plat_delete_dc(dc);
  plat_global_unlock(mem);
  plat_global_free(mem);
  IMGLOW_autocolor(0);

  bool leaked = plat_global_live_blocks() != blocks;
  for (int k = PLAT_OBJ_DC; k <= PLAT_OBJ_WINDOW; ++k) leaked = leaked || plat_gdi_live_objects(k) != objects[k];
  if (leaked) std::abort();
  return 0;
}
