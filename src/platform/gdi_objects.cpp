// The graphics layer's objects: surfaces, devices, windows, device contexts and their state,
// bitmaps, palettes and brushes, capabilities and escapes, and the test instruments.
#include <algorithm>
#include <cstring>
#include <strings.h>

#include "platform/gdi_internal.h"

#define PLAT_EXPORT extern "C" PLAT_API

namespace plat {

const PLAT_PALETTEENTRY kDeviceColours[16] = {
    {0, 0, 0, 0},     {128, 0, 0, 0},   {0, 128, 0, 0},   {128, 128, 0, 0},
    {0, 0, 128, 0},   {128, 0, 128, 0}, {0, 128, 128, 0}, {192, 192, 192, 0},
    {128, 128, 128, 0}, {255, 0, 0, 0}, {0, 255, 0, 0},   {255, 255, 0, 0},
    {0, 0, 255, 0},   {255, 0, 255, 0}, {0, 255, 255, 0}, {255, 255, 255, 0},
};

namespace {

// The 20 static colours of a palette device: the 16 device colours with four more greys, the
// dark half at the bottom of the system palette and the light half at the top, so that a
// foreground palette can take the 236 entries between them.
constexpr int kStaticLow = 10;
constexpr int kStaticHigh = 246;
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
  for (int i = kStaticHigh; i < 256; ++i) d.system[i] = high[i - kStaticHigh], d.used[i] = true;
}

bool supported_bits(int bits) {
  return bits == 1 || bits == 4 || bits == 8 || bits == 16 || bits == 24 || bits == 32;
}

void gdi_init_stock(Gdi& g) {
  auto pal = std::make_unique<Palette>();
  pal->stock = true;
  for (int i = 0; i < 256; ++i) {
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
  g.screen = make_device(DeviceKind::Display, nullptr);
}

DcState fresh_state() {
  DcState s;
  s.palette = gdi().stock_palette;
  s.brush = gdi().white_brush;
  return s;
}

PLAT_HDC add_dc(std::shared_ptr<Device> device, bool memory, PLAT_HWND window) {
  auto dc = std::make_unique<Dc>();
  dc->device = std::move(device);
  dc->memory = memory;
  dc->window = window;
  dc->state = fresh_state();
  if (memory) dc->state.bitmap = gdi().stock_bitmap;
  return gdi().dcs.add(std::move(dc));
}

void deselect_bitmap(Dc* dc) {
  if (Bitmap* b = gdi().bitmaps.find(dc->state.bitmap)) {
    if (!b->stock) b->selected_in = 0;
  }
  dc->state.bitmap = gdi().stock_bitmap;
}

// Fixed mapping modes: window extent in logical units per inch, viewport the device's dpi,
// y upwards.
bool fixed_mode_units(int mode, int32_t* per_inch) {
  switch (mode) {
    case PLAT_MM_LOMETRIC: *per_inch = 254; return true;
    case PLAT_MM_HIMETRIC: *per_inch = 2540; return true;
    case PLAT_MM_LOENGLISH: *per_inch = 100; return true;
    case PLAT_MM_HIENGLISH: *per_inch = 1000; return true;
    case PLAT_MM_TWIPS: *per_inch = 1440; return true;
    default: return false;
  }
}

void apply_isotropic(DcState& s) {
  if (s.map_mode != PLAT_MM_ISOTROPIC || s.window_ext.cx == 0 || s.window_ext.cy == 0) return;
  // Equal scales on both axes: the axis with the larger scale is reduced to the smaller one,
  // keeping the viewport's signs.
  int64_t sx = std::llabs(int64_t{s.viewport_ext.cx}) * std::llabs(int64_t{s.window_ext.cy});
  int64_t sy = std::llabs(int64_t{s.viewport_ext.cy}) * std::llabs(int64_t{s.window_ext.cx});
  if (sx > sy) {
    int64_t v = std::llabs(int64_t{s.viewport_ext.cy}) * std::llabs(int64_t{s.window_ext.cx}) /
                std::max<int64_t>(1, std::llabs(int64_t{s.window_ext.cy}));
    s.viewport_ext.cx = static_cast<int32_t>(s.viewport_ext.cx < 0 ? -v : v);
  } else if (sy > sx) {
    int64_t v = std::llabs(int64_t{s.viewport_ext.cx}) * std::llabs(int64_t{s.window_ext.cy}) /
                std::max<int64_t>(1, std::llabs(int64_t{s.window_ext.cx}));
    s.viewport_ext.cy = static_cast<int32_t>(s.viewport_ext.cy < 0 ? -v : v);
  }
}

int64_t scale_round(int64_t v, int64_t num, int64_t den) {
  if (den == 0) return 0;
  int64_t n = v * num;
  if ((n < 0) != (den < 0)) return -((std::llabs(n) + std::llabs(den) / 2) / std::llabs(den));
  return (std::llabs(n) + std::llabs(den) / 2) / std::llabs(den);
}

int32_t clamp32(int64_t v) {
  return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
}

}  // namespace

bool Surface::init(int32_t w, int32_t h, int b) {
  if (w < 1 || h < 1 || !supported_bits(b)) return false;
  uint64_t row = ((static_cast<uint64_t>(w) * b + 31) / 32) * 4;
  if (row * static_cast<uint64_t>(h) > static_cast<uint64_t>(kMaxSurfaceBytes)) return false;
  width = w;
  height = h;
  bits = b;
  stride = static_cast<size_t>(row);
  data.assign(stride * static_cast<size_t>(h), 0);
  return true;
}

uint32_t Surface::get(int32_t x, int32_t y) const {
  const uint8_t* row = data.data() + stride * static_cast<size_t>(y);
  switch (bits) {
    case 1: return (row[x >> 3] >> (7 - (x & 7))) & 1u;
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

Device::~Device() { printer_close(this); }

Gdi& gdi() {
  static Gdi* g = [] {
    auto* made = new Gdi;  // never destroyed: objects may outlive static destruction order
    gdi_init_stock(*made);
    return made;
  }();
  return *g;
}

std::shared_ptr<Device> make_device(DeviceKind kind, const PLAT_DEVICE_CONFIG* config) {
  auto d = std::make_shared<Device>();
  d->kind = kind;
  if (config) d->config = *config;
  PLAT_DEVICE_CONFIG& c = d->config;
  if (c.bits == 0) c.bits = 24;
  if (c.width <= 0) c.width = 1024;
  if (c.height <= 0) c.height = 768;
  if (c.dpi_x <= 0) c.dpi_x = 96;
  if (c.dpi_y <= 0) c.dpi_y = c.dpi_x;
  if (c.num_colors == 0) c.num_colors = c.bits == 1 ? 2 : c.bits == 4 ? 16 : c.bits == 8 ? 20 : -1;
  if (config && config->technology) d->technology = config->technology;
  c.technology = nullptr;
  if (!supported_bits(c.bits)) return nullptr;
  init_system_palette(*d);
  return d;
}

Dc* find_dc(PLAT_HDC dc) { return gdi().dcs.find(dc); }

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
    if (b && b->device) return b->device.get();
  }
  return dc->device.get();
}

PLAT_POINT lp_to_dp(const Dc& dc, PLAT_POINT p) {
  const DcState& s = dc.state;
  int64_t wx = s.window_ext.cx, wy = s.window_ext.cy, vx = s.viewport_ext.cx, vy = s.viewport_ext.cy;
  int32_t per_inch;
  if (fixed_mode_units(s.map_mode, &per_inch)) {
    wx = wy = per_inch;
    vx = dc.device->config.dpi_x;
    vy = -int64_t{dc.device->config.dpi_y};
  } else if (s.map_mode == PLAT_MM_TEXT) {
    wx = wy = vx = vy = 1;
  }
  return PLAT_POINT{clamp32(scale_round(int64_t{p.x} - s.window_org.x, vx, wx) + s.viewport_org.x),
                    clamp32(scale_round(int64_t{p.y} - s.window_org.y, vy, wy) + s.viewport_org.y)};
}

void journal_add(const PLAT_JOURNAL_ENTRY& e) {
  // A cap keeps a forgotten journal from growing without bound.
  if (gdi().journal_on && gdi().journal.size() < 1000000) gdi().journal.push_back(e);
}

}  // namespace plat

using namespace plat;

// ---- Screen and windows ------------------------------------------------------------------------

PLAT_EXPORT int plat_screen_configure(const PLAT_DEVICE_CONFIG* config) {
  auto d = make_device(DeviceKind::Display, config);
  if (!d || !d->surface.init(d->config.width, d->config.height, d->config.bits)) return -1;
  d->surface.fill(colour_to_value(PLAT_RGB(255, 255, 255), d->surface.bits, d.get()));
  gdi().screen = d;
  return 0;
}

PLAT_EXPORT PLAT_HWND plat_window_create(int32_t width, int32_t height) {
  auto w = std::make_unique<Window>();
  w->screen = gdi().screen;
  if (!w->client.init(width, height, w->screen->config.bits)) return 0;
  w->client.fill(colour_to_value(PLAT_RGB(255, 255, 255), w->client.bits, w->screen.get()));
  return gdi().windows.add(std::move(w));
}

PLAT_EXPORT int plat_window_destroy(PLAT_HWND window) {
  if (gdi().active_window == window) gdi().active_window = 0;
  return gdi().windows.erase(window) ? 1 : 0;
}

PLAT_EXPORT PLAT_HWND plat_get_active_window(void) { return gdi().active_window; }

PLAT_EXPORT PLAT_HWND plat_set_active_window(PLAT_HWND window) {
  PLAT_HWND previous = gdi().active_window;
  if (window == 0 || gdi().windows.find(window)) gdi().active_window = window;
  return previous;
}

PLAT_EXPORT PLAT_HDC plat_get_dc(PLAT_HWND window) {
  if (window == 0) {
    Device& s = *gdi().screen;
    if (s.surface.data.empty()) {
      if (!s.surface.init(s.config.width, s.config.height, s.config.bits)) return 0;
      s.surface.fill(colour_to_value(PLAT_RGB(255, 255, 255), s.surface.bits, &s));
    }
    return add_dc(gdi().screen, false, 0);
  }
  Window* w = gdi().windows.find(window);
  if (!w) return 0;
  return add_dc(w->screen, false, window);
}

PLAT_EXPORT int plat_release_dc(PLAT_HWND window, PLAT_HDC dc) {
  Dc* d = find_dc(dc);
  if (!d || d->memory || d->owns_device || d->window != window) return 0;
  return gdi().dcs.erase(dc) ? 1 : 0;
}

// ---- Device contexts -----------------------------------------------------------------------

PLAT_EXPORT PLAT_HDC plat_create_compatible_dc(PLAT_HDC dc) {
  std::shared_ptr<Device> device = gdi().screen;
  if (dc) {
    Dc* d = find_dc(dc);
    if (!d) return 0;
    device = d->device;
  }
  return add_dc(device, true, 0);
}

PLAT_EXPORT int plat_delete_dc(PLAT_HDC dc) {
  Dc* d = find_dc(dc);
  if (!d) return 0;
  if (d->memory) deselect_bitmap(d);
  if (d->own_bitmap) gdi().bitmaps.erase(d->own_bitmap);
  gdi().dcs.erase(dc);
  return 1;
}

PLAT_EXPORT PLAT_HDC plat_create_memory_device_ex(const PLAT_DEVICE_CONFIG* config) {
  auto device = make_device(DeviceKind::Memory, config);
  if (!device) return 0;
  auto bm = std::make_unique<Bitmap>();
  if (!bm->surface.init(device->config.width, device->config.height, device->config.bits)) return 0;
  bm->device = device;
  PLAT_HBITMAP b = gdi().bitmaps.add(std::move(bm));
  PLAT_HDC dc = add_dc(device, true, 0);
  Dc* d = find_dc(dc);
  d->owns_device = true;
  d->own_bitmap = b;
  d->state.bitmap = b;
  gdi().bitmaps.find(b)->selected_in = dc;
  return dc;
}

PLAT_EXPORT PLAT_HDC plat_create_memory_device(int32_t bits, int32_t width, int32_t height) {
  if (width < 1 || height < 1) return 0;
  PLAT_DEVICE_CONFIG c{};
  c.bits = bits;
  c.width = width;
  c.height = height;
  return plat_create_memory_device_ex(&c);
}

PLAT_EXPORT int plat_delete_memory_device(PLAT_HDC dc) {
  Dc* d = find_dc(dc);
  if (!d || !d->owns_device || !d->memory) return 0;
  return plat_delete_dc(dc);
}

// ---- Objects -------------------------------------------------------------------------------

PLAT_EXPORT PLAT_HBITMAP plat_create_compatible_bitmap(PLAT_HDC dc, int32_t width, int32_t height) {
  Dc* d = find_dc(dc);
  if (!d) return 0;
  int bits = d->device->config.bits;
  std::shared_ptr<Device> device = d->device;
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
}

PLAT_EXPORT PLAT_HBITMAP plat_create_bitmap(int32_t width, int32_t height, uint32_t planes,
                                            uint32_t bits_pixel, const void* bits) {
  if (planes != 1 || bits_pixel > 32) return 0;
  auto bm = std::make_unique<Bitmap>();
  if (!bm->surface.init(width, height, static_cast<int>(bits_pixel))) return 0;
  bm->device = gdi().screen;
  if (bits) {
    // Device-dependent rows are padded to 2 bytes.
    size_t row = ((static_cast<size_t>(width) * bits_pixel + 15) / 16) * 2;
    const auto* src = static_cast<const uint8_t*>(bits);
    for (int32_t y = 0; y < height; ++y)
      std::memcpy(bm->surface.data.data() + bm->surface.stride * y, src + row * y, std::min(row, bm->surface.stride));
  }
  return gdi().bitmaps.add(std::move(bm));
}

PLAT_EXPORT PLAT_HBRUSH plat_create_solid_brush(PLAT_COLORREF colour) {
  return gdi().brushes.add(std::make_unique<Brush>(Brush{colour & 0xFFFFFFu, false}));
}

PLAT_EXPORT PLAT_HGDIOBJ plat_get_stock_object(int32_t which) {
  switch (which) {
    case PLAT_WHITE_BRUSH: return gdi().white_brush;
    case PLAT_BLACK_BRUSH: return gdi().black_brush;
    case PLAT_DEFAULT_PALETTE: return gdi().stock_palette;
    default: return 0;
  }
}

PLAT_EXPORT PLAT_HGDIOBJ plat_select_object(PLAT_HDC dc, PLAT_HGDIOBJ object) {
  Dc* d = find_dc(dc);
  if (!d) return 0;
  if (Bitmap* b = gdi().bitmaps.find(object)) {
    if (!d->memory) return 0;
    if (d->state.bitmap == object) return object;
    if (!b->stock && b->selected_in) return 0;  // a bitmap lives in one DC at a time
    PLAT_HBITMAP previous = d->state.bitmap;
    deselect_bitmap(d);
    d->state.bitmap = object;
    if (!b->stock) b->selected_in = dc;
    return previous;
  }
  if (gdi().brushes.find(object)) {
    PLAT_HBRUSH previous = d->state.brush;
    d->state.brush = object;
    return previous;
  }
  return 0;
}

PLAT_EXPORT int plat_delete_object(PLAT_HGDIOBJ object) {
  Gdi& g = gdi();
  if (Bitmap* b = g.bitmaps.find(object)) {
    if (b->stock || b->selected_in) return 0;
    return g.bitmaps.erase(object) ? 1 : 0;
  }
  // A palette or brush still selected somewhere, or kept in a saved state, is replaced there by
  // its stock object, so no DC is left naming a freed id.
  auto replace_everywhere = [&g, object](int32_t DcState::*field, int32_t stock) {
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
  return 0;
}

PLAT_EXPORT int plat_get_object(PLAT_HGDIOBJ object, int32_t size, void* out) {
  Bitmap* b = gdi().bitmaps.find(object);
  if (!b || !out || size < static_cast<int32_t>(sizeof(PLAT_BITMAP))) return 0;
  PLAT_BITMAP r{};
  r.width = b->surface.width;
  r.height = b->surface.height;
  r.width_bytes = static_cast<int32_t>(((static_cast<int64_t>(r.width) * b->surface.bits + 15) / 16) * 2);
  r.planes = 1;
  r.bits_pixel = static_cast<uint16_t>(b->surface.bits);
  std::memcpy(out, &r, sizeof r);
  return static_cast<int>(sizeof r);
}

// ---- Palettes ------------------------------------------------------------------------------

PLAT_EXPORT PLAT_HPALETTE plat_create_palette(uint16_t version, uint32_t count, const PLAT_PALETTEENTRY* entries) {
  if (version != 0x300 || count == 0 || count > 256 || !entries) return 0;
  auto p = std::make_unique<Palette>();
  p->entries.assign(entries, entries + count);
  return gdi().palettes.add(std::move(p));
}

PLAT_EXPORT PLAT_HPALETTE plat_select_palette(PLAT_HDC dc, PLAT_HPALETTE palette, int background) {
  Dc* d = find_dc(dc);
  if (!d || !gdi().palettes.find(palette)) return 0;
  PLAT_HPALETTE previous = d->state.palette;
  d->state.palette = palette;
  d->state.palette_background = background != 0;
  return previous;
}

PLAT_EXPORT int plat_realize_palette(PLAT_HDC dc) {
  Dc* d = find_dc(dc);
  if (!d) return PLAT_GDI_ERROR;
  Palette* p = gdi().palettes.find(d->state.palette);
  if (!p) return PLAT_GDI_ERROR;
  // Only palette devices have a system palette to map into; a memory DC maps into the
  // palette of the device its bitmap belongs to.
  Device* dev = const_cast<Device*>(dc_palette_device(d));
  if (dev->config.bits != 8) return 0;
  if (!d->state.palette_background && !p->stock) {
    // The foreground palette takes every entry that is not a static colour.
    for (int i = kStaticLow; i < kStaticHigh; ++i) dev->used[i] = false;
  }
  int set = 0;
  p->mapping.assign(p->entries.size(), 0);
  for (size_t e = 0; e < p->entries.size(); ++e) {
    const PLAT_PALETTEENTRY& c = p->entries[e];
    int found = -1;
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
    if (found < 0) {
      found = static_cast<int>(colour_to_value(PLAT_RGB(c.red, c.green, c.blue), 8, dev));
    }
    p->mapping[e] = found;
  }
  p->realised_on = dev;
  return set;
}

PLAT_EXPORT int plat_get_palette_entries(PLAT_HPALETTE palette, uint32_t start, uint32_t count, PLAT_PALETTEENTRY* out) {
  Palette* p = gdi().palettes.find(palette);
  if (!p) return 0;
  if (count == 0 || !out) return static_cast<int>(p->entries.size());
  uint32_t n = 0;
  for (; n < count && start + n < p->entries.size(); ++n) out[n] = p->entries[start + n];
  return static_cast<int>(n);
}

PLAT_EXPORT int plat_get_system_palette_entries(PLAT_HDC dc, uint32_t start, uint32_t count, PLAT_PALETTEENTRY* out) {
  Dc* d = find_dc(dc);
  if (!d || !out) return 0;
  const Device* dev = dc_palette_device(d);
  if (dev->config.bits != 8) return 0;
  uint32_t n = 0;
  for (; n < count && start + n < 256; ++n) out[n] = dev->system[start + n];
  return static_cast<int>(n);
}

// ---- State and mapping ---------------------------------------------------------------------

PLAT_EXPORT int plat_save_dc(PLAT_HDC dc) {
  Dc* d = find_dc(dc);
  if (!d) return 0;
  d->saved.push_back(d->state);
  return static_cast<int>(d->saved.size());
}

PLAT_EXPORT int plat_restore_dc(PLAT_HDC dc, int level) {
  Dc* d = find_dc(dc);
  if (!d) return 0;
  int depth = static_cast<int>(d->saved.size());
  int target = level < 0 ? depth + level + 1 : level;
  if (target < 1 || target > depth) return 0;
  DcState s = d->saved[target - 1];
  d->saved.resize(target - 1);
  // The bitmap that was selected then may have been deleted or selected elsewhere since.
  if (d->memory && s.bitmap != d->state.bitmap) {
    Bitmap* b = gdi().bitmaps.find(s.bitmap);
    PLAT_HBITMAP keep = d->state.bitmap;
    if (b && (b->stock || !b->selected_in)) {
      deselect_bitmap(d);
      if (!b->stock) b->selected_in = dc;
    } else {
      s.bitmap = keep;
    }
  }
  if (!gdi().palettes.find(s.palette)) s.palette = gdi().stock_palette;
  if (!gdi().brushes.find(s.brush)) s.brush = gdi().white_brush;
  d->state = s;
  return 1;
}

PLAT_EXPORT int plat_set_map_mode(PLAT_HDC dc, int mode) {
  Dc* d = find_dc(dc);
  if (!d || mode < PLAT_MM_TEXT || mode > PLAT_MM_ANISOTROPIC) return 0;
  int previous = d->state.map_mode;
  d->state.map_mode = mode;
  if (mode == PLAT_MM_TEXT) d->state.window_ext = d->state.viewport_ext = PLAT_SIZE{1, 1};
  int32_t per_inch;
  if (fixed_mode_units(mode, &per_inch)) {
    d->state.window_ext = PLAT_SIZE{per_inch, per_inch};
    d->state.viewport_ext = PLAT_SIZE{d->device->config.dpi_x, -d->device->config.dpi_y};
  }
  apply_isotropic(d->state);
  return previous;
}

PLAT_EXPORT int plat_get_map_mode(PLAT_HDC dc) {
  Dc* d = find_dc(dc);
  return d ? d->state.map_mode : 0;
}

namespace {
int set_point(PLAT_HDC dc, PLAT_POINT DcState::*field, int32_t x, int32_t y, PLAT_POINT* previous) {
  Dc* d = find_dc(dc);
  if (!d) return 0;
  if (previous) *previous = d->state.*field;
  d->state.*field = PLAT_POINT{x, y};
  return 1;
}
int set_extent(PLAT_HDC dc, PLAT_SIZE DcState::*field, int32_t cx, int32_t cy, PLAT_SIZE* previous) {
  Dc* d = find_dc(dc);
  if (!d) return 0;
  if (previous) *previous = d->state.*field;
  // Extents are fixed outside the scalable modes, and a zero extent would divide by zero.
  if (d->state.map_mode != PLAT_MM_ISOTROPIC && d->state.map_mode != PLAT_MM_ANISOTROPIC) return 1;
  if (cx == 0 || cy == 0) return 0;
  d->state.*field = PLAT_SIZE{cx, cy};
  apply_isotropic(d->state);
  return 1;
}
template <typename T>
int get_field(PLAT_HDC dc, T DcState::*field, T* out) {
  Dc* d = find_dc(dc);
  if (!d || !out) return 0;
  *out = d->state.*field;
  return 1;
}
}  // namespace

PLAT_EXPORT int plat_set_window_org_ex(PLAT_HDC dc, int32_t x, int32_t y, PLAT_POINT* previous) {
  return set_point(dc, &DcState::window_org, x, y, previous);
}
PLAT_EXPORT int plat_set_viewport_org_ex(PLAT_HDC dc, int32_t x, int32_t y, PLAT_POINT* previous) {
  return set_point(dc, &DcState::viewport_org, x, y, previous);
}
PLAT_EXPORT int plat_set_window_ext_ex(PLAT_HDC dc, int32_t cx, int32_t cy, PLAT_SIZE* previous) {
  return set_extent(dc, &DcState::window_ext, cx, cy, previous);
}
PLAT_EXPORT int plat_set_viewport_ext_ex(PLAT_HDC dc, int32_t cx, int32_t cy, PLAT_SIZE* previous) {
  return set_extent(dc, &DcState::viewport_ext, cx, cy, previous);
}
PLAT_EXPORT int plat_get_window_org_ex(PLAT_HDC dc, PLAT_POINT* out) { return get_field(dc, &DcState::window_org, out); }
PLAT_EXPORT int plat_get_viewport_org_ex(PLAT_HDC dc, PLAT_POINT* out) { return get_field(dc, &DcState::viewport_org, out); }
PLAT_EXPORT int plat_get_window_ext_ex(PLAT_HDC dc, PLAT_SIZE* out) { return get_field(dc, &DcState::window_ext, out); }
PLAT_EXPORT int plat_get_viewport_ext_ex(PLAT_HDC dc, PLAT_SIZE* out) { return get_field(dc, &DcState::viewport_ext, out); }

PLAT_EXPORT int plat_lp_to_dp(PLAT_HDC dc, PLAT_POINT* points, int count) {
  Dc* d = find_dc(dc);
  if (!d || !points || count < 0) return 0;
  for (int i = 0; i < count; ++i) points[i] = lp_to_dp(*d, points[i]);
  return 1;
}

PLAT_EXPORT PLAT_COLORREF plat_set_text_color(PLAT_HDC dc, PLAT_COLORREF colour) {
  Dc* d = find_dc(dc);
  if (!d) return PLAT_CLR_INVALID;
  PLAT_COLORREF previous = d->state.text_colour;
  d->state.text_colour = colour & 0xFFFFFFu;
  return previous;
}

PLAT_EXPORT PLAT_COLORREF plat_set_bk_color(PLAT_HDC dc, PLAT_COLORREF colour) {
  Dc* d = find_dc(dc);
  if (!d) return PLAT_CLR_INVALID;
  PLAT_COLORREF previous = d->state.bk_colour;
  d->state.bk_colour = colour & 0xFFFFFFu;
  return previous;
}

// ---- Capabilities and escapes --------------------------------------------------------------

PLAT_EXPORT int plat_get_device_caps(PLAT_HDC dc, int index) {
  Dc* d = find_dc(dc);
  if (!d) return 0;
  const PLAT_DEVICE_CONFIG& c = d->device->config;
  bool printer = d->device->kind == DeviceKind::MonoPrinter || d->device->kind == DeviceKind::PostScriptPrinter;
  switch (index) {
    case PLAT_HORZRES: return c.width;
    case PLAT_VERTRES: return c.height;
    case PLAT_BITSPIXEL: return c.bits;
    case PLAT_PLANES: return 1;
    case PLAT_NUMCOLORS: return c.num_colors;
    case PLAT_LOGPIXELSX: return c.dpi_x;
    case PLAT_LOGPIXELSY: return c.dpi_y;
    case PLAT_TECHNOLOGY: return printer ? PLAT_DT_RASPRINTER : PLAT_DT_RASDISPLAY;
    case PLAT_RASTERCAPS:
      return PLAT_RC_BITBLT | PLAT_RC_DI_BITMAP | PLAT_RC_STRETCHDIB | (c.bits == 8 ? PLAT_RC_PALETTE : 0);
    default: return 0;
  }
}

PLAT_EXPORT int plat_escape(PLAT_HDC dc, int code, int in_size, const void* in, void* out) {
  Dc* d = find_dc(dc);
  if (!d) return 0;
  const Device& dev = *d->device;
  auto supports = [&dev](int escape) {
    switch (escape) {
      case PLAT_QUERYESCSUPPORT: return true;
      case PLAT_GETTECHNOLOGY: return (dev.config.escapes & PLAT_ESC_TECHNOLOGY) != 0;
      case PLAT_GETSCALINGFACTOR: return (dev.config.escapes & PLAT_ESC_SCALING) != 0;
      default: return false;
    }
  };
  switch (code) {
    case PLAT_QUERYESCSUPPORT: {
      if (!in || in_size < static_cast<int>(sizeof(int32_t))) return 0;
      int32_t asked;
      std::memcpy(&asked, in, sizeof asked);
      return supports(asked) ? 1 : 0;
    }
    case PLAT_GETTECHNOLOGY:
      if (!supports(code) || !out) return 0;
      std::memcpy(out, dev.technology.c_str(), dev.technology.size() + 1);
      return 1;
    case PLAT_GETSCALINGFACTOR:
      if (!supports(code) || !out) return 0;
      std::memcpy(out, &dev.config.scaling, sizeof(PLAT_POINT));
      return 1;
    default:
      return 0;
  }
}

// ---- Instruments ---------------------------------------------------------------------------

PLAT_EXPORT long plat_gdi_live_objects(int kind) {
  Gdi& g = gdi();
  auto count = [](const auto& table) {
    long n = 0;
    // Not a structured binding: clang 14 refuses one named inside the requires-expression.
    for (const auto& entry : table.items) {
      const auto& item = entry.second;
      if constexpr (requires { item->stock; }) {
        if (item->stock) continue;
      }
      ++n;
    }
    return n;
  };
  switch (kind) {
    case PLAT_OBJ_DC: return count(g.dcs);
    case PLAT_OBJ_BITMAP: return count(g.bitmaps);
    case PLAT_OBJ_PALETTE: return count(g.palettes);
    case PLAT_OBJ_BRUSH: return count(g.brushes);
    case PLAT_OBJ_WINDOW: return count(g.windows);
    default: return -1;
  }
}

PLAT_EXPORT void plat_journal_enable(int on) {
  gdi().journal_on = on != 0;
  gdi().journal.clear();
}

PLAT_EXPORT int plat_journal_size(void) { return static_cast<int>(gdi().journal.size()); }

PLAT_EXPORT int plat_journal_get(int index, PLAT_JOURNAL_ENTRY* out) {
  if (index < 0 || index >= plat_journal_size() || !out) return 0;
  *out = gdi().journal[index];
  return 1;
}
