// Device contexts: the screen's, windows' and memory DCs, memory devices, saved states, mapping
// modes and the logical-to-device transform, colours, capabilities and escapes.
#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "platform/gdi_internal.h"

namespace plat {

namespace {

// New DCs and plat_restore_dc share the same defaults: the stock palette and the white brush. No
// bitmap is set here, because add_dc gives one to memory DCs alone.
DcState fresh_state() {
  DcState s;
  s.palette = gdi().stock_palette;
  s.brush = gdi().white_brush;
  return s;
}

// Registers the DC in the handle table, which takes ownership, and returns its handle. The window
// is kept so that plat_release_dc can check that a DC goes back to the window it came from.
PLAT_HDC add_dc(std::shared_ptr<Device> device, bool memory, PLAT_HWND window) {
  auto dc = std::make_unique<Dc>();
  dc->device = std::move(device);
  dc->memory = memory;
  dc->window = window;
  dc->state = fresh_state();
  if (memory) dc->state.bitmap = gdi().stock_bitmap;
  return gdi().dcs.add(std::move(dc));
}

// Fixed mapping modes: window extent in logical units per inch, viewport the device's dpi,
// y upwards.
bool fixed_mode_units(int mode, int32_t* per_inch) {
  // The output is written only when the result is true, so callers must test the result before
  // reading it. The metric values follow from 25.4 mm to the inch: 254 tenths of a millimetre, or
  // 2540 hundredths.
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
  // The scales |viewport|/|window| are compared by cross-multiplying, which avoids losing a
  // fraction to division. With a window of 100x100 and a viewport of 200x100, sx is 20000 and sy
  // is 10000, so the x axis is the one reduced.
  int64_t sy = std::llabs(int64_t{s.viewport_ext.cy}) * std::llabs(int64_t{s.window_ext.cx});
  if (sx > sy) {
    // In that example v is 100 * 100 / 100 = 100, and the viewport becomes 100x100. Since sx > sy,
    // v is below the extent it replaces, so the narrowing cast cannot overflow.
    int64_t v = std::llabs(int64_t{s.viewport_ext.cy}) * std::llabs(int64_t{s.window_ext.cx}) /
                std::max<int64_t>(1, std::llabs(int64_t{s.window_ext.cy}));
    s.viewport_ext.cx = static_cast<int32_t>(s.viewport_ext.cx < 0 ? -v : v);
  } else if (sy > sx) {
    int64_t v = std::llabs(int64_t{s.viewport_ext.cx}) * std::llabs(int64_t{s.window_ext.cy}) /
                std::max<int64_t>(1, std::llabs(int64_t{s.window_ext.cx}));
    s.viewport_ext.cy = static_cast<int32_t>(s.viewport_ext.cy < 0 ? -v : v);
  }
}

// Gives v * num / den rounded to nearest, halves away from zero, by dividing magnitudes and
// putting the sign back. 5 * 1 / 2 gives (5 + 1) / 2 = 3, and -5 gives -3; plain integer division
// would cut both towards zero. A zero denominator yields 0.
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

// Subtracts the window origin, scales by viewport over window extent, then adds the viewport
// origin. In PLAT_MM_LOENGLISH at 96 dpi with zero origins, (100, 100) becomes (96, -96): the
// negated y dpi turns the axis upwards.
PLAT_POINT lp_to_dp(const Dc& dc, PLAT_POINT p) {
  const DcState& s = dc.state;
  int64_t wx = s.window_ext.cx, wy = s.window_ext.cy, vx = s.viewport_ext.cx, vy = s.viewport_ext.cy;
  int32_t per_inch;
  if (fixed_mode_units(s.map_mode, &per_inch)) {
    wx = wy = per_inch;
    vx = dc.device->config.dpi_x;
    vy = -int64_t{dc.device->config.dpi_y};
  } else if (s.map_mode == PLAT_MM_TEXT) {
    // Text mode maps one unit to one pixel, so only the origins have an effect.
    wx = wy = vx = vy = 1;
  }
  // The origin is subtracted in 64 bits and the result saturates, so a far-off point lands at the
  // limit of the range instead of wrapping to the other side.
  return PLAT_POINT{clamp32(scale_round(int64_t{p.x} - s.window_org.x, vx, wx) + s.viewport_org.x),
                    clamp32(scale_round(int64_t{p.y} - s.window_org.y, vy, wy) + s.viewport_org.y)};
}

}  // namespace plat

using namespace plat;

PLAT_EXPORT PLAT_HDC plat_get_dc(PLAT_HWND window) try {
  if (window == 0) {
    Device& s = *gdi().screen;
    // The screen's surface is allocated and painted white on the first request only; later DCs
    // find the data present and keep what has been drawn.
    if (s.surface.data.empty()) {
      if (!s.surface.init(s.config.width, s.config.height, s.config.bits)) return 0;
      s.surface.fill(colour_to_value(PLAT_RGB(255, 255, 255), s.surface.bits, &s));
    }
    return add_dc(gdi().screen, false, 0);
  }
  Window* w = gdi().windows.find(window);
  if (!w) return 0;
  return add_dc(w->screen, false, window);
} PLAT_CATCH(0)

PLAT_EXPORT int plat_release_dc(PLAT_HWND window, PLAT_HDC dc) try {
  Dc* d = find_dc(dc);
  // Memory DCs, DCs that own their device and DCs obtained for another window are refused. The
  // first two kinds go through plat_delete_dc.
  if (!d || d->memory || d->owns_device || d->window != window) return 0;
  return gdi().dcs.erase(dc) ? 1 : 0;
} PLAT_CATCH(0)

// ---- Device contexts -----------------------------------------------------------------------

PLAT_EXPORT PLAT_HDC plat_create_compatible_dc(PLAT_HDC dc) try {
  std::shared_ptr<Device> device = gdi().screen;
  if (dc) {
    Dc* d = find_dc(dc);
    if (!d) return 0;
    device = d->device;
  }
  return add_dc(device, true, 0);
} PLAT_CATCH(0)

PLAT_EXPORT int plat_delete_dc(PLAT_HDC dc) try {
  Dc* d = find_dc(dc);
  if (!d) return 0;
  // The bitmap is deselected and the DC's own bitmap erased while d is still valid; the table
  // entry goes last.
  if (d->memory) deselect_bitmap(d);
  if (d->own_bitmap) gdi().bitmaps.erase(d->own_bitmap);
  gdi().dcs.erase(dc);
  return 1;
} PLAT_CATCH(0)

PLAT_EXPORT PLAT_HDC plat_create_memory_device_ex(const PLAT_DEVICE_CONFIG* config) try {
  auto device = make_device(DeviceKind::Memory, config);
  if (!device) return 0;
  auto bm = std::make_unique<Bitmap>();
  // Nothing is registered yet, so on failure the smart pointers release both the bitmap and the
  // device.
  if (!bm->surface.init(device->config.width, device->config.height, device->config.bits)) return 0;
  bm->device = device;
  PLAT_HBITMAP b = gdi().bitmaps.add(std::move(bm));
  PLAT_HDC dc = add_dc(device, true, 0);
  Dc* d = find_dc(dc);
  d->owns_device = true;
  d->own_bitmap = b;
  // This replaces the stock bitmap that add_dc selected. The DC's bitmap and the bitmap's
  // selected_in must name each other, so both are set.
  d->state.bitmap = b;
  gdi().bitmaps.find(b)->selected_in = dc;
  return dc;
} PLAT_CATCH(0)

PLAT_EXPORT PLAT_HDC plat_create_memory_device(int32_t bits, int32_t width, int32_t height) try {
  if (width < 1 || height < 1) return 0;
  PLAT_DEVICE_CONFIG c{};
  c.bits = bits;
  c.width = width;
  c.height = height;
  return plat_create_memory_device_ex(&c);
} PLAT_CATCH(0)

PLAT_EXPORT int plat_delete_memory_device(PLAT_HDC dc) try {
  Dc* d = find_dc(dc);
  if (!d || !d->owns_device || !d->memory) return 0;
  return plat_delete_dc(dc);
} PLAT_CATCH(0)

// ---- State and mapping ---------------------------------------------------------------------

PLAT_EXPORT int plat_save_dc(PLAT_HDC dc) try {
  Dc* d = find_dc(dc);
  if (!d) return 0;
  // The whole state is copied, and the new depth returned is the level that plat_restore_dc takes.
  d->saved.push_back(d->state);
  return static_cast<int>(d->saved.size());
} PLAT_CATCH(0)

PLAT_EXPORT int plat_restore_dc(PLAT_HDC dc, int level) try {
  Dc* d = find_dc(dc);
  if (!d) return 0;
  int depth = static_cast<int>(d->saved.size());
  // Levels count from 1, and negative ones count back from the latest. With three states saved, -1
  // gives 3 and -3 gives 1, while -4 gives 0 and is rejected, as is level 0.
  int target = level < 0 ? depth + level + 1 : level;
  if (target < 1 || target > depth) return 0;
  // Copied out first, because the resize discards this level along with those above it.
  DcState s = d->saved[target - 1];
  d->saved.resize(target - 1);
  // The bitmap that was selected then may have been deleted or selected elsewhere since.
  if (d->memory && s.bitmap != d->state.bitmap) {
    Bitmap* b = gdi().bitmaps.find(s.bitmap);
    PLAT_HBITMAP keep = d->state.bitmap;
    // A stock bitmap may be in several DCs at once, so it needs no selected_in check. Any other
    // must be free; failing that, the DC keeps its current bitmap and the rest of the state is
    // still restored.
    if (b && (b->stock || !b->selected_in)) {
      deselect_bitmap(d);
      if (!b->stock) b->selected_in = dc;
    } else {
      s.bitmap = keep;
    }
  }
  // The palette and brush may have been deleted since the save. The font needs no such check,
  // since dc_face uses a fallback face when the handle is not found.
  if (!gdi().palettes.find(s.palette)) s.palette = gdi().stock_palette;
  if (!gdi().brushes.find(s.brush)) s.brush = gdi().white_brush;
  d->state = s;
  return 1;
} PLAT_CATCH(0)

PLAT_EXPORT int plat_set_map_mode(PLAT_HDC dc, int mode) try {
  Dc* d = find_dc(dc);
  if (!d || mode < PLAT_MM_TEXT || mode > PLAT_MM_ANISOTROPIC) return 0;
  int previous = d->state.map_mode;
  d->state.map_mode = mode;
  if (mode == PLAT_MM_TEXT) d->state.window_ext = d->state.viewport_ext = PLAT_SIZE{1, 1};
  int32_t per_inch;
  if (fixed_mode_units(mode, &per_inch)) {
    // lp_to_dp works out fixed scales by itself; these extents serve the extent getters and a
    // later switch to a scalable mode, which starts from them.
    d->state.window_ext = PLAT_SIZE{per_inch, per_inch};
    d->state.viewport_ext = PLAT_SIZE{d->device->config.dpi_x, -d->device->config.dpi_y};
  }
  // Extents carried over from the previous mode are evened out at once when the new mode is
  // isotropic.
  apply_isotropic(d->state);
  return previous;
} PLAT_CATCH(0)

PLAT_EXPORT int plat_get_map_mode(PLAT_HDC dc) try {
  Dc* d = find_dc(dc);
  return d ? d->state.map_mode : 0;
} PLAT_CATCH(0)

namespace {
int set_point(PLAT_HDC dc, PLAT_POINT DcState::*field, int32_t x, int32_t y, PLAT_POINT* previous) {
  Dc* d = find_dc(dc);
  if (!d) return 0;
  if (previous) *previous = d->state.*field;
  d->state.*field = PLAT_POINT{x, y};
  return 1;
}
// The previous extent is reported even when the call then changes nothing, either in a fixed mode
// (which returns 1) or for a zero extent (which returns 0).
int set_extent(PLAT_HDC dc, PLAT_SIZE DcState::*field, int32_t cx, int32_t cy, PLAT_SIZE* previous) {
  Dc* d = find_dc(dc);
  if (!d) return 0;
  if (previous) *previous = d->state.*field;
  // Extents are fixed outside the scalable modes, and a zero extent would divide by zero.
  if (d->state.map_mode != PLAT_MM_ISOTROPIC && d->state.map_mode != PLAT_MM_ANISOTROPIC) return 1;
  if (cx == 0 || cy == 0) return 0;
  d->state.*field = PLAT_SIZE{cx, cy};
  // In isotropic mode this may shrink the viewport extent, so the getter can return less than was
  // set. It never grows back by itself, so set the window extent first and the viewport extent
  // after it.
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

PLAT_EXPORT int plat_set_window_org_ex(PLAT_HDC dc, int32_t x, int32_t y, PLAT_POINT* previous) try {
  return set_point(dc, &DcState::window_org, x, y, previous);
} PLAT_CATCH(0)
PLAT_EXPORT int plat_set_viewport_org_ex(PLAT_HDC dc, int32_t x, int32_t y, PLAT_POINT* previous) try {
  return set_point(dc, &DcState::viewport_org, x, y, previous);
} PLAT_CATCH(0)
PLAT_EXPORT int plat_set_window_ext_ex(PLAT_HDC dc, int32_t cx, int32_t cy, PLAT_SIZE* previous) try {
  return set_extent(dc, &DcState::window_ext, cx, cy, previous);
} PLAT_CATCH(0)
PLAT_EXPORT int plat_set_viewport_ext_ex(PLAT_HDC dc, int32_t cx, int32_t cy, PLAT_SIZE* previous) try {
  return set_extent(dc, &DcState::viewport_ext, cx, cy, previous);
} PLAT_CATCH(0)
PLAT_EXPORT int plat_get_window_org_ex(PLAT_HDC dc, PLAT_POINT* out) try { return get_field(dc, &DcState::window_org, out); } PLAT_CATCH(0)
PLAT_EXPORT int plat_get_viewport_org_ex(PLAT_HDC dc, PLAT_POINT* out) try { return get_field(dc, &DcState::viewport_org, out); } PLAT_CATCH(0)
PLAT_EXPORT int plat_get_window_ext_ex(PLAT_HDC dc, PLAT_SIZE* out) try { return get_field(dc, &DcState::window_ext, out); } PLAT_CATCH(0)
PLAT_EXPORT int plat_get_viewport_ext_ex(PLAT_HDC dc, PLAT_SIZE* out) try { return get_field(dc, &DcState::viewport_ext, out); } PLAT_CATCH(0)

PLAT_EXPORT int plat_lp_to_dp(PLAT_HDC dc, PLAT_POINT* points, int count) try {
  Dc* d = find_dc(dc);
  if (!d || !points || count < 0) return 0;
  for (int i = 0; i < count; ++i) points[i] = lp_to_dp(*d, points[i]);
  return 1;
} PLAT_CATCH(0)

namespace {
// Only the low 24 bits of the colour are stored.
PLAT_COLORREF set_colour(PLAT_HDC dc, PLAT_COLORREF DcState::*field, PLAT_COLORREF colour) {
  Dc* d = find_dc(dc);
  if (!d) return PLAT_CLR_INVALID;
  PLAT_COLORREF previous = d->state.*field;
  d->state.*field = colour & 0xFFFFFFu;
  return previous;
}
}  // namespace

PLAT_EXPORT PLAT_COLORREF plat_set_text_color(PLAT_HDC dc, PLAT_COLORREF colour) try {
  return set_colour(dc, &DcState::text_colour, colour);
} PLAT_CATCH(PLAT_CLR_INVALID)

PLAT_EXPORT PLAT_COLORREF plat_set_bk_color(PLAT_HDC dc, PLAT_COLORREF colour) try {
  return set_colour(dc, &DcState::bk_colour, colour);
} PLAT_CATCH(PLAT_CLR_INVALID)

// ---- Capabilities and escapes --------------------------------------------------------------

PLAT_EXPORT int plat_get_device_caps(PLAT_HDC dc, int index) try {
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
} PLAT_CATCH(0)

PLAT_EXPORT int plat_escape(PLAT_HDC dc, int code, int in_size, const void* in, void* out) try {
  Dc* d = find_dc(dc);
  if (!d) return 0;
  const Device& dev = *d->device;
  // The query and the escapes themselves ask this one predicate, so their answers cannot disagree.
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
      // Copied bytewise, so the caller's buffer need not be aligned.
      std::memcpy(&asked, in, sizeof asked);
      return supports(asked) ? 1 : 0;
    }
    case PLAT_GETTECHNOLOGY:
      if (!supports(code) || !out) return 0;
      // The terminating zero is copied too. No output size is passed in, so the caller must
      // provide room for the whole string.
      std::memcpy(out, dev.technology.c_str(), dev.technology.size() + 1);
      return 1;
    case PLAT_GETSCALINGFACTOR:
      if (!supports(code) || !out) return 0;
      std::memcpy(out, &dev.config.scaling, sizeof(PLAT_POINT));
      return 1;
    default:
      return 0;
  }
} PLAT_CATCH(0)
