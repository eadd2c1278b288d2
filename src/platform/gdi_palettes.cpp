// Logical palettes: creation, selection into a DC, realisation into a palette device's system
// palette, and reading entries back.
#include "platform/gdi_internal.h"

using namespace plat;

// ---- Palettes ------------------------------------------------------------------------------

PLAT_EXPORT PLAT_HPALETTE plat_create_palette(uint16_t version, uint32_t count, const PLAT_PALETTEENTRY* entries) try {
  // A palette made here holds 1 to 256 entries. They are copied into the object below, so the
  // caller may free its array as soon as the call returns.
  if (version != 0x300 || count == 0 || count > 256 || !entries) return 0;
  auto p = std::make_unique<Palette>();
  p->entries.assign(entries, entries + count);
  return gdi().palettes.add(std::move(p));
} PLAT_CATCH(0)

PLAT_EXPORT PLAT_HPALETTE plat_select_palette(PLAT_HDC dc, PLAT_HPALETTE palette, int background) try {
  Dc* d = find_dc(dc);
  if (!d || !gdi().palettes.find(palette)) return 0;
  // Only the handle and the background flag change here. The device's system palette stays as it
  // is until plat_realize_palette runs on this DC.
  PLAT_HPALETTE previous = d->state.palette;
  d->state.palette = palette;
  d->state.palette_background = background != 0;
  return previous;
} PLAT_CATCH(0)

PLAT_EXPORT int plat_realize_palette(PLAT_HDC dc) try {
  Dc* d = find_dc(dc);
  if (!d) return PLAT_GDI_ERROR;
  Palette* p = gdi().palettes.find(d->state.palette);
  if (!p) return PLAT_GDI_ERROR;
  // Only palette devices have a system palette to map into; a memory DC maps into the
  // palette of the device its bitmap belongs to.
  Device* dev = const_cast<Device*>(dc_palette_device(d));
  if (dev->config.bits != 8) return 0;
  // Freeing these slots lets a foreground palette claim them again below. A background or stock
  // palette skips this and can take only slots that are already free.
  if (!d->state.palette_background && !p->stock) {
    // The foreground palette takes every entry that is not a static colour.
    for (int i = kStaticLow; i < kStaticHigh; ++i) dev->used[i] = false;
  }
  int set = 0;
  p->mapping.assign(p->entries.size(), 0);
  for (size_t e = 0; e < p->entries.size(); ++e) {
    const PLAT_PALETTEENTRY& c = p->entries[e];
    int found = -1;
    // An exact match among the used slots comes first, static colours included. Two equal entries
    // in one palette therefore share a slot: the second finds the one the first has just claimed,
    // and is not counted in set.
    for (int i = 0; i < 256 && found < 0; ++i)
      if (dev->used[i] && dev->system[i].red == c.red && dev->system[i].green == c.green && dev->system[i].blue == c.blue)
        found = i;
    if (found < 0) {
      for (int i = kStaticLow; i < kStaticHigh && found < 0; ++i)
        if (!dev->used[i]) {
          dev->system[i] = PLAT_PALETTEENTRY{c.red, c.green, c.blue, 0};
          dev->used[i] = true;
          found = i;
          ++set;
        }
    }
    // With no free slot left, the entry maps to the nearest colour in use and the system palette
    // is not changed.
    if (found < 0) {
      found = static_cast<int>(colour_to_value(PLAT_RGB(c.red, c.green, c.blue), 8, dev));
    }
    p->mapping[e] = found;
  }
  // The mapping holds slot numbers of this device only, so ValueMap compares realised_on with its
  // target device before it uses them.
  p->realised_on = dev;
  return set;
} PLAT_CATCH(PLAT_GDI_ERROR)

PLAT_EXPORT int plat_get_palette_entries(PLAT_HPALETTE palette, uint32_t start, uint32_t count, PLAT_PALETTEENTRY* out) try {
  Palette* p = gdi().palettes.find(palette);
  if (!p) return 0;
  if (count == 0 || !out) return static_cast<int>(p->entries.size());
  uint32_t n = 0;
  // Stops at the end of the palette: with 20 entries, start 16 and count 10, four are copied and 4
  // is returned.
  for (; n < count && start + n < p->entries.size(); ++n) out[n] = p->entries[start + n];
  return static_cast<int>(n);
} PLAT_CATCH(0)

PLAT_EXPORT int plat_get_system_palette_entries(PLAT_HDC dc, uint32_t start, uint32_t count, PLAT_PALETTEENTRY* out) try {
  Dc* d = find_dc(dc);
  if (!d || !out) return 0;
  const Device* dev = dc_palette_device(d);
  if (dev->config.bits != 8) return 0;
  uint32_t n = 0;
  for (; n < count && start + n < 256; ++n) out[n] = dev->system[start + n];
  return static_cast<int>(n);
} PLAT_CATCH(0)
