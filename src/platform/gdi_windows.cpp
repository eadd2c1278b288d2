// Windows beyond their client surface: the frame with its scroll bars, style bits and window
// longs, the update region, painting and scrolling client pixels.
#include <algorithm>
#include <climits>
#include <cstring>

#include "platform/gdi_internal.h"

namespace plat {
namespace {

Window* find_window(PLAT_HWND window) { return gdi().windows.find(window); }

// Right and bottom are exclusive, so a box with equal or reversed edges holds no pixel.
bool rect_empty(const PLAT_RECT& r) { return r.right <= r.left || r.bottom <= r.top; }

PLAT_RECT intersect(const PLAT_RECT& a, const PLAT_RECT& b) {
  PLAT_RECT r{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
              std::min(a.bottom, b.bottom)};
  // Boxes that miss each other would give reversed edges; all such results collapse to the one
  // zero box.
  return rect_empty(r) ? PLAT_RECT{0, 0, 0, 0} : r;
}

PLAT_RECT client_rect(const Window& w) { return PLAT_RECT{0, 0, w.client.width, w.client.height}; }

// Keeps the update region a single bounding box inside the client area: (0,0,10,10) joined with
// (50,50,60,60) becomes (0,0,60,60). A rect wholly outside the client changes nothing, not even
// the erase flag.
void add_update(Window& w, const PLAT_RECT& rect, bool erase) {
  PLAT_RECT r = intersect(rect, client_rect(w));
  if (rect_empty(r)) return;
  if (rect_empty(w.update)) {
    w.update = r;
  } else {
    w.update = PLAT_RECT{std::min(w.update.left, r.left), std::min(w.update.top, r.top),
                         std::max(w.update.right, r.right), std::max(w.update.bottom, r.bottom)};
  }
  w.erase = w.erase || erase;
  // The region has changed, so paint_message may report this window again even if it was told
  // before.
  w.paint_told = false;
}

// White as a raw pixel value for the client's own depth, ready to be stored with fill or set.
uint32_t white_of(const Window& w) {
  return colour_to_value(PLAT_RGB(255, 255, 255), w.client.bits, w.screen.get());
}

// The client size the frame leaves: the outer size less the visible bars.
void client_size_for(const Window& w, int32_t* cw, int32_t* ch) {
  *cw = std::max<int32_t>(0, w.outer_width - ((w.style & PLAT_WS_VSCROLL) ? PLAT_SCROLLBAR_SIZE : 0));
  *ch = std::max<int32_t>(0, w.outer_height - ((w.style & PLAT_WS_HSCROLL) ? PLAT_SCROLLBAR_SIZE : 0));
}

// Gives the client surface the size the frame leaves, keeping the pixels at the top left and
// invalidating what is new; a zero size leaves an empty surface that clips every drawing.
// Returns whether the size changed.
bool fit_client(Window& w) {
  int32_t cw, ch;
  client_size_for(w, &cw, &ch);
  // An unchanged size must return false here, or refit_and_notify would send a size message for
  // every style change.
  if (cw == w.client.width && ch == w.client.height) return false;
  Surface fresh;
  if (cw > 0 && ch > 0) {
    // On failure the old surface stays in place untouched. The false result looks the same as "no
    // change", which is why plat_create_window compares the sizes itself.
    if (!fresh.init(cw, ch, w.client.bits)) return false;
    fresh.fill(white_of(w));
    int32_t kw = std::min(cw, w.client.width), kh = std::min(ch, w.client.height);
    for (int32_t y = 0; y < kh; ++y)
      for (int32_t x = 0; x < kw; ++x) fresh.set(x, y, w.client.get(x, y));
  } else {
    fresh.width = cw;
    fresh.height = ch;
    fresh.bits = w.client.bits;
  }
  int32_t old_w = w.client.width, old_h = w.client.height;
  w.client = std::move(fresh);
  // After shrinking, the old region may reach past the new edges. plat_begin_paint fills it
  // without a bounds check, so it is cut to the client here, after the new surface is in place.
  w.update = intersect(w.update, client_rect(w));
  // Growing from 100x80 to 120x90 adds (100,0,120,90) and then (0,80,120,90); their bounding box
  // is the whole client, so everything is repainted. Growing in one direction alone adds just that
  // strip.
  if (cw > old_w) add_update(w, PLAT_RECT{old_w, 0, cw, ch}, true);
  if (ch > old_h) add_update(w, PLAT_RECT{0, old_h, cw, ch}, true);
  return true;
}

// Re-fits the client area after a change of frame or bars and tells the procedure, which may
// do anything, destroying the window included: nothing of the window is used afterwards.
void refit_and_notify(PLAT_HWND window) {
  Window* w = find_window(window);
  if (!w || !fit_client(*w)) return;
  // Height goes in the upper 16 bits and width in the lower: 300 wide by 200 high gives 200 *
  // 65536 + 300 = 13107500. The masks keep a large width from spilling into the height.
  uint32_t size = (static_cast<uint32_t>(w->client.height) & 0xFFFF) << 16 | (static_cast<uint32_t>(w->client.width) & 0xFFFF);
  plat_send_message(window, PLAT_WM_SIZE, 0, static_cast<PLAT_LPARAM>(size));
}

// Anything but the horizontal bar maps to the vertical style, so callers check the bar first.
uint32_t bar_style(int bar) { return bar == PLAT_SB_HORZ ? PLAT_WS_HSCROLL : PLAT_WS_VSCROLL; }

// PLAT_SB_BOTH is refused because the bar number also indexes the window's bars array.
bool valid_bar(int bar) { return bar == PLAT_SB_HORZ || bar == PLAT_SB_VERT; }

// Shows or hides bars (bar may be PLAT_SB_BOTH) and re-fits the client area.
int show_bars(PLAT_HWND window, int bar, bool show) {
  Window* w = find_window(window);
  if (!w || !(valid_bar(bar) || bar == PLAT_SB_BOTH)) return 0;
  uint32_t bits = bar == PLAT_SB_BOTH ? (PLAT_WS_HSCROLL | PLAT_WS_VSCROLL) : bar_style(bar);
  // The style bits are the record of which bars are visible; client_size_for reads them, so they
  // must change before the refit.
  w->style = show ? (w->style | bits) : (w->style & ~bits);
  refit_and_notify(window);
  return 1;
}

}  // namespace
}  // namespace plat

using namespace plat;

PLAT_EXPORT PLAT_HWND plat_create_window(uint32_t style, int32_t width, int32_t height, PLAT_WNDPROC proc) try {
  if (width < 0 || height < 0) return 0;
  auto w = std::make_unique<Window>();
  w->screen = gdi().screen;
  // The depth must be set before fit_client, which takes the new surface's depth and its white
  // from here.
  w->client.bits = w->screen->config.bits;
  w->outer_width = width;
  w->outer_height = height;
  w->style = style;
  w->proc = proc;
  // No procedure runs while the window is made: its first size is not a change.
  fit_client(*w);
  int32_t cw, ch;
  client_size_for(*w, &cw, &ch);
  // The window is not in the table yet, so returning here simply frees it.
  if (w->client.width != cw || w->client.height != ch) return 0;  // too large a surface
  // fit_client counted the whole first surface as new and marked it for erasing; a new window
  // starts with nothing to paint instead.
  w->update = PLAT_RECT{0, 0, 0, 0};
  w->erase = false;
  return gdi().windows.add(std::move(w));
} PLAT_CATCH(0)

PLAT_EXPORT int plat_set_window_size(PLAT_HWND window, int32_t width, int32_t height) try {
  Window* w = find_window(window);
  if (!w || width < 0 || height < 0) return 0;
  // The outer size is stored first because the refit derives the client size from it.
  w->outer_width = width;
  w->outer_height = height;
  refit_and_notify(window);
  return 1;
} PLAT_CATCH(0)

PLAT_EXPORT int plat_get_client_rect(PLAT_HWND window, PLAT_RECT* out) try {
  Window* w = find_window(window);
  if (!w || !out) return 0;
  *out = client_rect(*w);
  return 1;
} PLAT_CATCH(0)

PLAT_EXPORT int32_t plat_get_window_long(PLAT_HWND window, int index) try {
  Window* w = find_window(window);
  if (!w || index != PLAT_GWL_STYLE) return 0;
  return static_cast<int32_t>(w->style);
} PLAT_CATCH(0)

PLAT_EXPORT int32_t plat_set_window_long(PLAT_HWND window, int index, int32_t value) try {
  Window* w = find_window(window);
  if (!w || index != PLAT_GWL_STYLE) return 0;
  // Taken before the refit, since the window may be gone by the time it is returned.
  int32_t previous = static_cast<int32_t>(w->style);
  w->style = static_cast<uint32_t>(value);
  refit_and_notify(window);
  return previous;
} PLAT_CATCH(0)

PLAT_EXPORT intptr_t plat_get_window_long_ptr(PLAT_HWND window, int index) try {
  Window* w = find_window(window);
  if (!w) return 0;
  switch (index) {
    // A null procedure stands for the default one and is reported as its real address, so a caller
    // can chain to it or put it back later; the setter turns that address into null again.
    case PLAT_GWLP_WNDPROC: return reinterpret_cast<intptr_t>(w->proc ? w->proc : &plat_def_window_proc);
    case PLAT_GWLP_USERDATA: return w->user_data;
    case PLAT_GWL_STYLE: return static_cast<intptr_t>(w->style);
    default: return 0;
  }
} PLAT_CATCH(0)

PLAT_EXPORT intptr_t plat_set_window_long_ptr(PLAT_HWND window, int index, intptr_t value) try {
  Window* w = find_window(window);
  if (!w) return 0;
  intptr_t previous = plat_get_window_long_ptr(window, index);
  switch (index) {
    case PLAT_GWLP_WNDPROC: {
      auto proc = reinterpret_cast<PLAT_WNDPROC>(value);
      w->proc = proc == &plat_def_window_proc ? nullptr : proc;
      return previous;
    }
    case PLAT_GWLP_USERDATA: w->user_data = value; return previous;
    // This path can run the window procedure through the refit, so the result comes from the local
    // copy and not from the window.
    case PLAT_GWL_STYLE: plat_set_window_long(window, index, static_cast<int32_t>(value)); return previous;
    default: return 0;
  }
} PLAT_CATCH(0)

// ---- Scroll bars -------------------------------------------------------------------------------

PLAT_EXPORT int plat_set_scroll_range(PLAT_HWND window, int bar, int32_t min, int32_t max, int /*redraw*/) try {
  Window* w = find_window(window);
  if (!w || !valid_bar(bar)) return 0;
  ScrollBar& b = w->bars[bar];
  b.min = min;
  b.max = max;
  // std::clamp needs its lower bound not above its upper one, hence the inner max: a range of 10
  // to 5 puts the position at 10.
  b.pos = std::clamp(b.pos, min, std::max(min, max));
  bool show = min < max;
  // The bar is shown while min < max and hidden otherwise. When it is already in that state the
  // refit is skipped.
  if (show == ((w->style & bar_style(bar)) != 0)) return 1;
  return show_bars(window, bar, show);
} PLAT_CATCH(0)

PLAT_EXPORT int plat_get_scroll_range(PLAT_HWND window, int bar, int32_t* min, int32_t* max) try {
  Window* w = find_window(window);
  if (!w || !valid_bar(bar)) return 0;
  if (min) *min = w->bars[bar].min;
  if (max) *max = w->bars[bar].max;
  return 1;
} PLAT_CATCH(0)

PLAT_EXPORT int32_t plat_set_scroll_pos(PLAT_HWND window, int bar, int32_t pos, int /*redraw*/) try {
  Window* w = find_window(window);
  if (!w || !valid_bar(bar)) return 0;
  ScrollBar& b = w->bars[bar];
  int32_t previous = b.pos;
  // Out-of-range positions are pulled in, not refused: 150 in a range of 0 to 100 stores 100. The
  // result is the position before the call, and no message is sent.
  b.pos = std::clamp(pos, b.min, std::max(b.min, b.max));
  return previous;
} PLAT_CATCH(0)

PLAT_EXPORT int32_t plat_get_scroll_pos(PLAT_HWND window, int bar) try {
  Window* w = find_window(window);
  if (!w || !valid_bar(bar)) return 0;
  return w->bars[bar].pos;
} PLAT_CATCH(0)

PLAT_EXPORT int plat_show_scroll_bar(PLAT_HWND window, int bar, int show) try {
  return show_bars(window, bar, show != 0);
} PLAT_CATCH(0)

// ---- Update region and painting ----------------------------------------------------------------

PLAT_EXPORT int plat_invalidate_rect(PLAT_HWND window, const PLAT_RECT* rect, int erase) try {
  Window* w = find_window(window);
  if (!w) return 0;
  // A null rect stands for the whole client area.
  add_update(*w, rect ? *rect : client_rect(*w), erase != 0);
  return 1;
} PLAT_CATCH(0)

PLAT_EXPORT int plat_validate_rect(PLAT_HWND window, const PLAT_RECT* rect) try {
  Window* w = find_window(window);
  if (!w) return 0;
  // The region is one box: validating a part that covers it empties it, and validating a
  // band that spans its full width or height shortens it; any other part leaves it as it is.
  PLAT_RECT v = rect ? *rect : client_rect(*w);
  PLAT_RECT& u = w->update;
  // With a region of (0,0,100,80), validating (0,0,100,30) leaves (0,30,100,80), while validating
  // (10,10,20,20) changes nothing, as one box cannot have a hole.
  if (v.left <= u.left && v.right >= u.right) {
    if (v.top <= u.top && v.bottom >= u.bottom) u = PLAT_RECT{0, 0, 0, 0};
    else if (v.top <= u.top && v.bottom > u.top) u.top = v.bottom;
    else if (v.bottom >= u.bottom && v.top < u.bottom) u.bottom = v.top;
  } else if (v.top <= u.top && v.bottom >= u.bottom) {
    if (v.left <= u.left && v.right > u.left) u.left = v.right;
    else if (v.right >= u.right && v.left < u.right) u.right = v.left;
  }
  // The erase request lasts as long as some of the region does; a partial validation keeps it.
  if (rect_empty(u)) u = PLAT_RECT{0, 0, 0, 0}, w->erase = false;
  return 1;
} PLAT_CATCH(0)

PLAT_EXPORT int plat_get_update_rect(PLAT_HWND window, PLAT_RECT* out) try {
  Window* w = find_window(window);
  if (!w) return 0;
  if (out) *out = w->update;
  return rect_empty(w->update) ? 0 : 1;
} PLAT_CATCH(0)

PLAT_EXPORT PLAT_HDC plat_begin_paint(PLAT_HWND window, PLAT_PAINTSTRUCT* paint) try {
  Window* w = find_window(window);
  if (!w || !paint) return 0;
  // The DC comes first so that a failure leaves the region and its erase flag pending for another
  // try.
  PLAT_HDC dc = plat_get_dc(window);
  if (!dc) return 0;
  paint->dc = dc;
  paint->paint = w->update;
  paint->erase = w->erase ? 1 : 0;
  if (w->erase) {
    // The fill covers just the update box, which add_update and fit_client keep within the
    // surface.
    const uint32_t white = white_of(*w);
    for (int32_t y = w->update.top; y < w->update.bottom; ++y)
      for (int32_t x = w->update.left; x < w->update.right; ++x) w->client.set(x, y, white);
  }
  // Cleared at the start of painting, after its copy went to the caller, so anything invalidated
  // while painting forms a new region and is not lost.
  w->update = PLAT_RECT{0, 0, 0, 0};
  w->erase = false;
  return dc;
} PLAT_CATCH(0)

PLAT_EXPORT int plat_end_paint(PLAT_HWND window, const PLAT_PAINTSTRUCT* paint) try {
  if (!paint) return 0;
  // The region was already emptied by plat_begin_paint; only the DC is left to give back.
  return plat_release_dc(window, paint->dc);
} PLAT_CATCH(0)

PLAT_EXPORT int plat_scroll_window(PLAT_HWND window, int32_t dx, int32_t dy, const PLAT_RECT* scroll,
                                   const PLAT_RECT* clip) try {
  Window* w = find_window(window);
  if (!w) return 0;
  const PLAT_RECT all = client_rect(*w);
  // area limits where pixels are taken from, keep limits where they may be written; both are cut
  // to the client.
  const PLAT_RECT area = intersect(scroll ? *scroll : all, all);
  const PLAT_RECT keep = intersect(clip ? *clip : all, all);
  if (rect_empty(area) || (dx == 0 && dy == 0)) return 1;
  // Distances beyond the client size move everything out.
  const int64_t mx = std::clamp<int64_t>(dx, -int64_t{all.right}, all.right);
  // In a client 80 high, a dy of -500 becomes -80. The clamp also keeps the later sums small
  // enough for the casts back to 32 bits.
  const int64_t my = std::clamp<int64_t>(dy, -int64_t{all.bottom}, all.bottom);
  Surface& s = w->client;
  // Source and target overlap: with dx 5, the loop writes x = 5 before it needs the old x = 5 for
  // x = 10, so it reads from before.
  const Surface before = s;
  for (int32_t y = keep.top; y < keep.bottom; ++y) {
    for (int32_t x = keep.left; x < keep.right; ++x) {
      // Works backwards from each target: with dx 10, x = 30 takes the pixel at x = 20. A target
      // whose source lies outside area keeps its pixel.
      int64_t sx = x - mx, sy = y - my;
      if (sx >= area.left && sx < area.right && sy >= area.top && sy < area.bottom) {
        s.set(x, y, before.get(static_cast<int32_t>(sx), static_cast<int32_t>(sy)));
      }
    }
  }
  // The update region moves with the pixels it covers.
  if (!rect_empty(w->update)) {
    PLAT_RECT inside = intersect(w->update, area);
    if (!rect_empty(inside)) {
      PLAT_RECT moved{static_cast<int32_t>(inside.left + mx), static_cast<int32_t>(inside.top + my),
                      static_cast<int32_t>(inside.right + mx), static_cast<int32_t>(inside.bottom + my)};
      // The moved box is joined to the old one, not put in its place: (0,0,20,20) scrolled down by
      // 30 gives (0,0,20,50).
      add_update(*w, intersect(moved, keep), w->erase);
    }
  }
  // What no pixel moved into: the strips of the area on the side the contents left.
  const int32_t ix = static_cast<int32_t>(mx), iy = static_cast<int32_t>(my);
  // In an area 100 wide, ix = 10 exposes columns 0 to 9 and ix = -10 columns 90 to 99; min and max
  // hold the strip inside a narrower area. A diagonal scroll adds two strips whose bounding box is
  // the whole area.
  if (ix > 0) add_update(*w, PLAT_RECT{area.left, area.top, std::min(area.right, area.left + ix), area.bottom}, true);
  if (ix < 0) add_update(*w, PLAT_RECT{std::max(area.left, area.right + ix), area.top, area.right, area.bottom}, true);
  if (iy > 0) add_update(*w, PLAT_RECT{area.left, area.top, area.right, std::min(area.bottom, area.top + iy)}, true);
  if (iy < 0) add_update(*w, PLAT_RECT{area.left, std::max(area.top, area.bottom + iy), area.right, area.bottom}, true);
  return 1;
} PLAT_CATCH(0)

PLAT_EXPORT int plat_update_window(PLAT_HWND window) try {
  Window* w = find_window(window);
  if (!w) return 0;
  // Sent straight to the procedure, past the queue, so painting has been handled when this
  // returns. An empty region sends nothing.
  if (!rect_empty(w->update)) plat_send_message(window, PLAT_WM_PAINT, 0, 0);
  return 1;
} PLAT_CATCH(0)

PLAT_EXPORT long plat_get_client_pixels(PLAT_HWND window, uint32_t* out, size_t count) try {
  Window* w = find_window(window);
  if (!w) return -1;
  const Surface& s = w->client;
  const size_t n = static_cast<size_t>(s.width) * static_cast<size_t>(s.height);
  // count is in pixels, not bytes. An empty client needs no buffer and yields 0, which the -1 for
  // failure keeps distinct.
  if (count < n || (n > 0 && !out)) return -1;
  // At 24 and 32 bits the stored value is passed on as it is; other depths are converted through
  // the window's screen.
  const bool direct = s.bits == 24 || s.bits == 32;
  for (int32_t y = 0; y < s.height; ++y) {
    for (int32_t x = 0; x < s.width; ++x) {
      uint32_t v = s.get(x, y);
      if (!direct) {
        PLAT_COLORREF c = value_to_colour(v, s.bits, w->screen.get());
        // Packs red highest and blue lowest: red 255, green 128, blue 0 gives 0xFF8000.
        v = static_cast<uint32_t>(PLAT_GET_R(c)) << 16 | static_cast<uint32_t>(PLAT_GET_G(c)) << 8 | PLAT_GET_B(c);
      }
      // Rows follow each other from the top without padding: at width 100, pixel (3, 2) lands at
      // index 203.
      out[static_cast<size_t>(y) * static_cast<size_t>(s.width) + static_cast<size_t>(x)] = v;
    }
  }
  return static_cast<long>(n);
} PLAT_CATCH(-1)
