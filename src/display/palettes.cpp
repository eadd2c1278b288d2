// Display palettes: entries from the image's colour table through the tone table, or the
// 3-3-2 palette for true colour and under auto-colour.
#include "display/palettes.h"

#include <vector>

#include "core/c_api.h"
#include "core/dib.h"
#include "core/dib_edit.h"
#include "core/errors.h"
#include "core/settings.h"
#include "core/slots.h"
#include "core/tone.h"
#include "imgkit.h"

namespace imgkit {

namespace {

// Turns a handle's bitmap into a logical palette, then either selects it into a device context or
// hands it to the caller. Both exported calls share one builder, but only the selecting path
// records the new palette and the one it displaced in the slot. The release step needs that pair
// to restore the context, so it must be given the same context as the select.
constexpr uint16_t kPaletteVersion = 0x300;

std::vector<PLAT_PALETTEENTRY> display_palette_entries(const BitmapSlot& slot, const IMG_BITMAPINFOHEADER* h,
                                                       const uint8_t* tone) {
  int bits = h->biBitCount;
  size_t count = bits == 1 ? 2 : bits == 4 ? 16 : 256;
  std::vector<PLAT_PALETTEENTRY> entries(count);
  // A 4-bit image keeps its own colours even under auto-colour; 24-bit has no colour table to
  // read, so it takes 3-3-2 regardless.
  bool use_332 = bits == 24 || (settings().auto_colour && bits != 4);
  if (use_332) {
    for (size_t i = 0; i < count; ++i) {
      // Index bits are rrrgggbb: 182 (10110110) gives red 5 and green 5, each 5 * 255 / 7 = 182,
      // and blue 2 * 85 = 170.
      entries[i] = PLAT_PALETTEENTRY{static_cast<uint8_t>(((i >> 5) & 7) * 255 / 7),
                                     static_cast<uint8_t>(((i >> 2) & 7) * 255 / 7), static_cast<uint8_t>((i & 3) * 85), 0};
    }
    return entries;
  }
  uint8_t own[256];
  if (!tone) {
    tone_table_build(slot.gamma, slot.brightness, slot.contrast, own);
    tone = own;
  }
  const IMG_RGBQUAD* pal = palette_of(h);
  for (size_t i = 0; i < count; ++i)
    entries[i] = PLAT_PALETTEENTRY{tone[pal[i].rgbRed], tone[pal[i].rgbGreen], tone[pal[i].rgbBlue], 0};
  return entries;
}

// 0 with *out the new palette (0 for a 1-bit image under auto-colour), or a negative code.
int make_display_palette(int handle, const uint8_t* tone, PLAT_HPALETTE* out) {
  *out = 0;
  SlotDib lock(handle);
  if (int e = lock.error()) return e;
  BitmapSlot* slot = lock.slot();
  auto* h = lock.header();
  if (h->biBitCount == 1 && settings().auto_colour) return 0;
  std::vector<PLAT_PALETTEENTRY> entries = display_palette_entries(*slot, h, tone);
  *out = plat_create_palette(kPaletteVersion, static_cast<uint32_t>(entries.size()), entries.data());
  return *out ? 0 : kErrMemory;
}

}  // namespace

int select_display_palette(int handle, PLAT_HDC dc, const uint8_t* tone) {
  BitmapSlot* slot = slot_get(handle);
  if (!slot) return kErrHandle;
  PLAT_HPALETTE palette;
  int r = make_display_palette(handle, tone, &palette);
  // Leaving here keeps any palette from an earlier call selected and recorded.
  if (r < 0 || !palette) return r;
  // Must precede the select; otherwise the recorded previous palette would be the old display
  // palette.
  release_slot_palette(handle, dc);
  slot = slot_get(handle);
  PLAT_HPALETTE previous = plat_select_palette(dc, palette, 0);
  slot->display_palette = palette;
  slot->previous_palette = previous;
  plat_realize_palette(dc);
  return 0;
}

void release_slot_palette(int handle, PLAT_HDC dc) {
  BitmapSlot* s = slot_get(handle);
  if (!s || !s->display_palette || !s->previous_palette) return;
  // Deselected first, since a palette should not be deleted while a device context still uses it.
  plat_select_palette(dc, s->previous_palette, 0);
  plat_delete_object(s->display_palette);
  s->display_palette = 0;
  s->previous_palette = 0;
}

}  // namespace imgkit

using namespace imgkit;

extern "C" {

IMG_API int IMG_bitmap_palette(int handle, PLAT_HDC dc) try { return select_display_palette(handle, dc, nullptr); } IMG_CATCH_ALL

IMG_API int IMG_get_bitmap_palette(int handle) try {
  PLAT_HPALETTE palette;
  int r = make_display_palette(handle, nullptr, &palette);
  // The slot keeps no record of this palette, so release_slot_palette will not delete it.
  return r < 0 ? r : palette;
} IMG_CATCH_ALL

}  // extern "C"
