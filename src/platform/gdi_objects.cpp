// The graphics layer's objects: surfaces, devices, the handle tables, windows, bitmaps and
// brushes, and selecting and deleting them.
#include <algorithm>
#include <cstring>

#include "platform/gdi_internal.h"

namespace plat {

// Keeps the pixel surfaces, the devices and the handle tables behind the exported screen, window,
// bitmap and brush calls. An exported call turns integer handles into objects through the tables
// of the one Gdi returned by gdi(), and its surfaces get their memory and layout from
// Surface::init. make_device settles a device's configuration but allocates no pixels, so a caller
// that wants to draw on the device itself must also initialise its surface. Devices are shared by
// the screen, DCs, bitmaps and windows and live until the last holder lets go. Selection ties a
// bitmap to one DC, while deletion either refuses or first clears the handle out of the DCs.
const PLAT_PALETTEENTRY kDeviceColours[16] = {
    {0, 0, 0, 0},     {128, 0, 0, 0},   {0, 128, 0, 0},   {128, 128, 0, 0},
    {0, 0, 128, 0},   {128, 0, 128, 0}, {0, 128, 128, 0}, {192, 192, 192, 0},
    {128, 128, 128, 0}, {255, 0, 0, 0}, {0, 255, 0, 0},   {255, 255, 0, 0},
    {0, 0, 255, 0},   {255, 0, 255, 0}, {0, 255, 255, 0}, {255, 255, 255, 0},
};

namespace {

// Fills entries 0 to 9 and 246 to 255 with the static colours and leaves 10 to 245 black and
// marked unused.
void init_system_palette(Device& d) {
  d.system.fill(PLAT_PALETTEENTRY{0, 0, 0, 0});
  d.used.fill(false);
  const PLAT_PALETTEENTRY low[kStaticLow] = {
      kDeviceColours[0], kDeviceColours[1], kDeviceColours[2], kDeviceColours[3], kDeviceColours[4],
      kDeviceColours[5], kDeviceColours[6], kDeviceColours[7], {64, 64, 64, 0}, {96, 96, 96, 0}};
  const PLAT_PALETTEENTRY high[256 - kStaticHigh] = {
      {160, 160, 160, 0}, {224, 224, 224, 0}, kDeviceColours[8],  kDeviceColours[9],  kDeviceColours[10],
      kDeviceColours[11], kDeviceColours[12], kDeviceColours[13], kDeviceColours[14], kDeviceColours[15]};
  for (int i = 0; i < kStaticLow; ++i) d.system[i] = low[i], d.used[i] = true;
  // The table for the upper half starts at zero, so system entry 246 takes high[0], the 160 grey,
  // and entry 255 takes high[9], white.
  for (int i = kStaticHigh; i < 256; ++i) d.system[i] = high[i - kStaticHigh], d.used[i] = true;
}

bool supported_bits(int bits) {
  return bits == 1 || bits == 4 || bits == 8 || bits == 16 || bits == 24 || bits == 32;
}

// Works on the Gdi it is handed and must not call gdi(), directly or through a helper: it runs
// inside the initialiser of gdi()'s static, which may not be entered again.
void gdi_init_stock(Gdi& g) {
  auto pal = std::make_unique<Palette>();
  pal->stock = true;
  for (int i = 0; i < 256; ++i) {
    // Skipping the middle packs the static colours into 20 consecutive entries, so stock palette
    // entry 10 is system entry 246.
    if (i < kStaticLow || i >= kStaticHigh) {
      Device d;
      init_system_palette(d);
      pal->entries.push_back(d.system[i]);
    }
  }
  g.stock_palette = g.palettes.add(std::move(pal));
  g.white_brush = g.brushes.add(std::make_unique<Brush>(Brush{PLAT_RGB(255, 255, 255), true}));
  g.black_brush = g.brushes.add(std::make_unique<Brush>(Brush{PLAT_RGB(0, 0, 0), true}));
  auto bm = std::make_unique<Bitmap>();
  bm->surface.init(1, 1, 1);
  bm->stock = true;
  g.stock_bitmap = g.bitmaps.add(std::move(bm));
  // This first screen has a configuration but no pixels; dc_surface gives null for it until
  // plat_screen_configure installs one with a surface.
  g.screen = make_device(DeviceKind::Display, nullptr);
}

}  // namespace

// Must run while the DC still names its old bitmap, since that handle is how the owner mark is
// found. The stock bitmap carries no mark, which lets many DCs hold it at once.
void deselect_bitmap(Dc* dc) {
  if (Bitmap* b = gdi().bitmaps.find(dc->state.bitmap)) {
    if (!b->stock) b->selected_in = 0;
  }
  dc->state.bitmap = gdi().stock_bitmap;
}

bool Surface::init(int32_t w, int32_t h, int b) {
  if (w < 1 || h < 1 || !supported_bits(b)) return false;
  // Rounds the row's bits up to whole 32-bit units: 10 pixels at 24 bits are 240 bits, (240 + 31)
  // / 32 = 8 units, so 32 bytes for 30 bytes of colour.
  uint64_t row = ((static_cast<uint64_t>(w) * b + 31) / 32) * 4;
  // Even the largest int32_t width and height at 32 bits keep this product below 2^64, so the
  // comparison sees the true size.
  if (row * static_cast<uint64_t>(h) > static_cast<uint64_t>(kMaxSurfaceBytes)) return false;
  // The pixels first: when they cannot be had the surface stays as it was.
  data.assign(static_cast<size_t>(row) * static_cast<size_t>(h), 0);
  width = w;
  height = h;
  bits = b;
  stride = static_cast<size_t>(row);
  return true;
}

// Does no bounds check; x and y must already satisfy contains().
uint32_t Surface::get(int32_t x, int32_t y) const {
  const uint8_t* row = data.data() + stride * static_cast<size_t>(y);
  switch (bits) {
    // The leftmost pixel is the top bit of its byte: x = 10 reads byte 1, shifted right by 7 - 2 =
    // 5.
    case 1: return (row[x >> 3] >> (7 - (x & 7))) & 1u;
    // Two pixels share a byte, the even x in the high half.
    case 4: return (x & 1) ? row[x >> 1] & 0x0Fu : row[x >> 1] >> 4;
    case 8: return row[x];
    case 16: return static_cast<uint32_t>(row[2 * x] | row[2 * x + 1] << 8);
    case 24: {
      const uint8_t* p = row + 3 * static_cast<size_t>(x);
      return static_cast<uint32_t>(p[0] | p[1] << 8 | p[2] << 16);
    }
    default: {
      const uint8_t* p = row + 4 * static_cast<size_t>(x);
      return static_cast<uint32_t>(p[0] | p[1] << 8 | p[2] << 16);
    }
  }
}

// Unchecked like get(). Depths below 8 bits rewrite only their own part of the byte, so
// neighbouring pixels survive, and excess high bits of v are dropped.
void Surface::set(int32_t x, int32_t y, uint32_t v) {
  uint8_t* row = data.data() + stride * static_cast<size_t>(y);
  switch (bits) {
    case 1: {
      uint8_t m = static_cast<uint8_t>(0x80 >> (x & 7));
      row[x >> 3] = static_cast<uint8_t>((v & 1) ? row[x >> 3] | m : row[x >> 3] & ~m);
      break;
    }
    case 4: {
      uint8_t& b = row[x >> 1];
      b = (x & 1) ? static_cast<uint8_t>((b & 0xF0) | (v & 0x0F)) : static_cast<uint8_t>((b & 0x0F) | (v & 0x0F) << 4);
      break;
    }
    case 8: row[x] = static_cast<uint8_t>(v); break;
    case 16:
      row[2 * x] = static_cast<uint8_t>(v);
      // 16-bit pixels hold 15 bits of colour; the top bit is stored as zero, so 0xFFFF reads back
      // as 0x7FFF.
      row[2 * x + 1] = static_cast<uint8_t>((v >> 8) & 0x7F);
      break;
    case 24: {
      uint8_t* p = row + 3 * static_cast<size_t>(x);
      p[0] = static_cast<uint8_t>(v), p[1] = static_cast<uint8_t>(v >> 8), p[2] = static_cast<uint8_t>(v >> 16);
      break;
    }
    default: {
      uint8_t* p = row + 4 * static_cast<size_t>(x);
      p[0] = static_cast<uint8_t>(v), p[1] = static_cast<uint8_t>(v >> 8), p[2] = static_cast<uint8_t>(v >> 16);
      p[3] = 0;
      break;
    }
  }
}

void Surface::fill(uint32_t v) {
  for (int32_t y = 0; y < height; ++y)
    for (int32_t x = 0; x < width; ++x) set(x, y, v);
}

// Runs for every kind of device, including the temporaries in gdi_init_stock, so printer_close has
// to accept a device that never printed.
Device::~Device() { printer_close(this); }

Gdi& gdi() {
  static Gdi* g = [] {
    auto* made = new Gdi;  // never destroyed: objects may outlive static destruction order
    gdi_init_stock(*made);
    return made;
  }();
  return *g;
}

// Replaces missing settings with defaults and returns null for an unsupported depth. A null config
// yields a 1024 by 768 device at 24 bits and 96 dpi.
std::shared_ptr<Device> make_device(DeviceKind kind, const PLAT_DEVICE_CONFIG* config) {
  auto d = std::make_shared<Device>();
  d->kind = kind;
  if (config) d->config = *config;
  PLAT_DEVICE_CONFIG& c = d->config;
  if (c.bits == 0) c.bits = 24;
  if (c.width <= 0) c.width = 1024;
  if (c.height <= 0) c.height = 768;
  if (c.dpi_x <= 0) c.dpi_x = 96;
  // Comes after dpi_x is settled, so giving only dpi_x = 300 yields 300 in both directions.
  if (c.dpi_y <= 0) c.dpi_y = c.dpi_x;
  if (c.num_colors == 0) c.num_colors = c.bits == 1 ? 2 : c.bits == 4 ? 16 : c.bits == 8 ? 20 : -1;
  if (config && config->technology) d->technology = config->technology;
  // The text now lives in the device's own string; clearing the pointer keeps the device from
  // referring to the caller's memory later.
  c.technology = nullptr;
  if (!supported_bits(c.bits)) return nullptr;
  init_system_palette(*d);
  return d;
}

Dc* find_dc(PLAT_HDC dc) { return gdi().dcs.find(dc); }

// Looks the bitmap or window up by handle on each call, so a DC whose window was destroyed gets
// null instead of a stale pointer. The result should not be kept across calls that may delete
// objects.
Surface* dc_surface(Dc* dc) {
  if (!dc) return nullptr;
  if (dc->memory) {
    Bitmap* b = gdi().bitmaps.find(dc->state.bitmap);
    return b ? &b->surface : nullptr;
  }
  if (dc->window) {
    Window* w = gdi().windows.find(dc->window);
    return w ? &w->client : nullptr;
  }
  return dc->device->surface.data.empty() ? nullptr : &dc->device->surface;
}

const Device* dc_palette_device(Dc* dc) {
  if (dc->memory) {
    Bitmap* b = gdi().bitmaps.find(dc->state.bitmap);
    // The stock bitmap has no device, so a DC holding it falls back to its own.
    if (b && b->device) return b->device.get();
  }
  return dc->device.get();
}

void journal_add(const PLAT_JOURNAL_ENTRY& e) {
  // A cap keeps a forgotten journal from growing without bound.
  if (gdi().journal_on && gdi().journal.size() < 1000000) gdi().journal.push_back(e);
}

}  // namespace plat

using namespace plat;

// ---- Screen and windows ------------------------------------------------------------------------

PLAT_EXPORT int plat_screen_configure(const PLAT_DEVICE_CONFIG* config) try {
  auto d = make_device(DeviceKind::Display, config);
  if (!d || !d->surface.init(d->config.width, d->config.height, d->config.bits)) return -1;
  d->surface.fill(colour_to_value(PLAT_RGB(255, 255, 255), d->surface.bits, d.get()));
  // The new screen is published only once its pixels are ready, so a failure leaves the old one in
  // place. Existing windows and bitmaps keep the device they were made with.
  gdi().screen = d;
  return 0;
} PLAT_CATCH(-1)

PLAT_EXPORT PLAT_HWND plat_window_create(int32_t width, int32_t height) try {
  auto w = std::make_unique<Window>();
  w->screen = gdi().screen;
  if (!w->client.init(width, height, w->screen->config.bits)) return 0;
  // init() leaves zeros in the pixels, so the white background has to be painted.
  w->client.fill(colour_to_value(PLAT_RGB(255, 255, 255), w->client.bits, w->screen.get()));
  w->outer_width = width;
  w->outer_height = height;
  return gdi().windows.add(std::move(w));
} PLAT_CATCH(0)

PLAT_EXPORT int plat_window_destroy(PLAT_HWND window) try {
  // Cleared first so that the active window never names a destroyed one.
  if (gdi().active_window == window) gdi().active_window = 0;
  return gdi().windows.erase(window) ? 1 : 0;
} PLAT_CATCH(0)

PLAT_EXPORT PLAT_HWND plat_get_active_window(void) try { return gdi().active_window; } PLAT_CATCH(0)

PLAT_EXPORT PLAT_HWND plat_set_active_window(PLAT_HWND window) try {
  PLAT_HWND previous = gdi().active_window;
  // An unknown handle leaves the active window unchanged, and the return value does not show it;
  // zero deliberately clears it.
  if (window == 0 || gdi().windows.find(window)) gdi().active_window = window;
  return previous;
} PLAT_CATCH(0)

// ---- Objects -------------------------------------------------------------------------------

PLAT_EXPORT PLAT_HBITMAP plat_create_compatible_bitmap(PLAT_HDC dc, int32_t width, int32_t height) try {
  Dc* d = find_dc(dc);
  if (!d) return 0;
  int bits = d->device->config.bits;
  std::shared_ptr<Device> device = d->device;
  // A memory DC passes on the depth of its selected bitmap, not its device's: with the 1-bit stock
  // bitmap still selected, the new bitmap has 1 bit per pixel too.
  if (d->memory) {
    Bitmap* sel = gdi().bitmaps.find(d->state.bitmap);
    if (sel) {
      bits = sel->surface.bits;
      if (sel->device) device = sel->device;
    }
  }
  auto bm = std::make_unique<Bitmap>();
  if (!bm->surface.init(width, height, bits)) return 0;
  bm->device = device;
  return gdi().bitmaps.add(std::move(bm));
} PLAT_CATCH(0)

PLAT_EXPORT PLAT_HBITMAP plat_create_bitmap(int32_t width, int32_t height, uint32_t planes,
                                            uint32_t bits_pixel, const void* bits) try {
  // The upper limit also keeps the later cast to int in range; init() turns away the unsupported
  // depths below it.
  if (planes != 1 || bits_pixel > 32) return 0;
  auto bm = std::make_unique<Bitmap>();
  if (!bm->surface.init(width, height, static_cast<int>(bits_pixel))) return 0;
  bm->device = gdi().screen;
  if (bits) {
    // Device-dependent rows are padded to 2 bytes.
    size_t row = ((static_cast<size_t>(width) * bits_pixel + 15) / 16) * 2;
    const auto* src = static_cast<const uint8_t*>(bits);
    // Source and surface rows differ in padding, so they are copied one by one: 3 pixels at 24
    // bits take 10 bytes in the source and 12 in the surface, whose last 2 stay zero.
    for (int32_t y = 0; y < height; ++y)
      std::memcpy(bm->surface.data.data() + bm->surface.stride * y, src + row * y, std::min(row, bm->surface.stride));
  }
  return gdi().bitmaps.add(std::move(bm));
} PLAT_CATCH(0)

PLAT_EXPORT PLAT_HBRUSH plat_create_solid_brush(PLAT_COLORREF colour) try {
  return gdi().brushes.add(std::make_unique<Brush>(Brush{colour & 0xFFFFFFu, false}));
} PLAT_CATCH(0)

PLAT_EXPORT PLAT_HGDIOBJ plat_get_stock_object(int32_t which) try {
  switch (which) {
    case PLAT_WHITE_BRUSH: return gdi().white_brush;
    case PLAT_BLACK_BRUSH: return gdi().black_brush;
    case PLAT_DEFAULT_PALETTE: return gdi().stock_palette;
    default: return 0;
  }
} PLAT_CATCH(0)

PLAT_EXPORT PLAT_HGDIOBJ plat_select_object(PLAT_HDC dc, PLAT_HGDIOBJ object) try {
  Dc* d = find_dc(dc);
  if (!d) return 0;
  if (Bitmap* b = gdi().bitmaps.find(object)) {
    if (!d->memory) return 0;
    // Must precede the ownership test, which would otherwise refuse a bitmap already selected in
    // this very DC.
    if (d->state.bitmap == object) return object;
    if (!b->stock && b->selected_in) return 0;  // a bitmap lives in one DC at a time
    // Read before deselect_bitmap, which overwrites the field with the stock handle.
    PLAT_HBITMAP previous = d->state.bitmap;
    deselect_bitmap(d);
    d->state.bitmap = object;
    if (!b->stock) b->selected_in = dc;
    return previous;
  }
  // Brushes and fonts record no owner, so several DCs may share one; plat_delete_object searches
  // the DCs instead.
  if (gdi().brushes.find(object)) {
    PLAT_HBRUSH previous = d->state.brush;
    d->state.brush = object;
    return previous;
  }
  if (gdi().fonts.find(object)) {
    PLAT_HFONT previous = d->state.font;
    d->state.font = object;
    return previous;
  }
  // Any other handle ends here, a palette's included.
  return 0;
} PLAT_CATCH(0)

PLAT_EXPORT int plat_delete_object(PLAT_HGDIOBJ object) try {
  Gdi& g = gdi();
  if (Bitmap* b = g.bitmaps.find(object)) {
    // Unlike the other kinds, a selected bitmap is refused, not replaced; the caller has to select
    // another one into that DC first.
    if (b->stock || b->selected_in) return 0;
    return g.bitmaps.erase(object) ? 1 : 0;
  }
  // A palette or brush still selected somewhere, or kept in a saved state, is replaced there by
  // its stock object, so no DC is left naming a freed id.
  auto replace_everywhere = [&g, object](int32_t DcState::*field, int32_t stock) {
    // The member pointer chooses which handle field to compare, so one loop serves palettes,
    // brushes and fonts.
    for (auto& [id, dc] : g.dcs.items) {
      if (dc->state.*field == object) dc->state.*field = stock;
      for (DcState& s : dc->saved)
        if (s.*field == object) s.*field = stock;
    }
  };
  if (Palette* p = g.palettes.find(object)) {
    if (p->stock) return 0;
    replace_everywhere(&DcState::palette, g.stock_palette);
    return g.palettes.erase(object) ? 1 : 0;
  }
  if (Brush* b = g.brushes.find(object)) {
    if (b->stock) return 0;
    replace_everywhere(&DcState::brush, g.white_brush);
    return g.brushes.erase(object) ? 1 : 0;
  }
  if (g.fonts.find(object)) {
    replace_everywhere(&DcState::font, 0);
    return g.fonts.erase(object) ? 1 : 0;
  }
  return 0;
} PLAT_CATCH(0)

PLAT_EXPORT int plat_get_object(PLAT_HGDIOBJ object, int32_t size, void* out) try {
  Bitmap* b = gdi().bitmaps.find(object);
  if (!b || !out || size < static_cast<int32_t>(sizeof(PLAT_BITMAP))) return 0;
  PLAT_BITMAP r{};
  r.width = b->surface.width;
  r.height = b->surface.height;
  // Reports rows padded to 2 bytes, as plat_create_bitmap reads them, not the surface's own
  // stride: a 1-pixel 1-bit bitmap gives 2 here while its stride is 4.
  r.width_bytes = static_cast<int32_t>(((static_cast<int64_t>(r.width) * b->surface.bits + 15) / 16) * 2);
  r.planes = 1;
  r.bits_pixel = static_cast<uint16_t>(b->surface.bits);
  // Copying bytes puts no alignment demand on the caller's buffer.
  std::memcpy(out, &r, sizeof r);
  return static_cast<int>(sizeof r);
} PLAT_CATCH(0)
