// The viewport: a window's view of a handle is its crop rectangle, kept in step with the
// window's scroll bars through zooming and scrolling, and repainted a strip at a time.
//
// A window with no client area (a minimised one) or a slot whose crop is empty has no scale to
// work with: every entry leaves the view alone and returns 0 there, rather than divide by zero.
// Products of sizes and percentages are taken in 64 bits so that large images cannot wrap.
#include <algorithm>
#include <cstdint>

#include "core/c_api.h"
#include "core/errors.h"
#include "core/slots.h"
#include "imgkit.h"
#include "imgkit_platform.h"

using namespace imgkit;

namespace {

struct View {
  int32_t cw = 0, ch = 0;                  // client size
  int32_t cx = 0, cy = 0, cW = 0, cH = 0;  // crop
  int32_t W = 0, H = 0;                    // image
  bool usable() const { return cw > 0 && ch > 0 && cW > 0 && cH > 0 && W > 0 && H > 0; }
};

View read_view(const BitmapSlot& slot, PLAT_HWND window) {
  View v;
  PLAT_RECT client{0, 0, 0, 0};
  plat_get_client_rect(window, &client);
  v.cw = client.right - client.left;
  v.ch = client.bottom - client.top;
  v.cx = slot.crop_x, v.cy = slot.crop_y, v.cW = slot.crop_width, v.cH = slot.crop_height;
  v.W = slot.width, v.H = slot.height;
  return v;
}

// Products of a size, a coordinate and a scale can pass 64 bits for absurd windows or zooms:
// they are taken in 128 and saturated back.
using Wide = __int128;
int64_t narrow(Wide v) {
  return v > INT64_MAX ? INT64_MAX : v < INT64_MIN ? INT64_MIN : static_cast<int64_t>(v);
}

int32_t clamp32(int64_t v) { return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); }

// The display size as the zoom entries return it: height in the upper 16 bits, width in the
// lower (see the header for the limits this packing sets).
int pack_size(int64_t width, int64_t height) {
  uint32_t w = static_cast<uint32_t>(std::clamp<int64_t>(width, 0, 0xFFFF));
  uint32_t h = static_cast<uint32_t>(std::clamp<int64_t>(height, 0, 0xFFFF));
  return static_cast<int>(h << 16 | w);
}

// A crop of at least one pixel that ends inside the image, origin not negative.
struct Crop {
  int64_t x, y, w, h;
};
Crop fit_crop(Crop c, int32_t W, int32_t H) {
  c.w = std::clamp<int64_t>(c.w, 1, W);
  c.h = std::clamp<int64_t>(c.h, 1, H);
  c.x = std::clamp<int64_t>(c.x, 0, W - c.w);
  c.y = std::clamp<int64_t>(c.y, 0, H - c.h);
  return c;
}

void store_crop(int handle, const Crop& c) {
  IMG_set_croprect(handle, clamp32(c.x), clamp32(c.y), clamp32(c.w), clamp32(c.h));
}

// Ranges beyond what a bar holds are cut to it; a negative range (a crop taller than the
// image, when the client is relatively taller) shows as none.
int32_t bar_range(int64_t range) { return static_cast<int32_t>(std::clamp<int64_t>(range, 0, INT32_MAX)); }

// Sets the bars while the default procedure stands in for the window's own, so that the
// application sees no size messages caused by the library's changes to its bars.
class ProcedureSwap {
 public:
  explicit ProcedureSwap(PLAT_HWND window)
      : window_(window),
        saved_(plat_set_window_long_ptr(window, PLAT_GWLP_WNDPROC, reinterpret_cast<intptr_t>(&plat_def_window_proc))) {}
  ~ProcedureSwap() {
    if (saved_) plat_set_window_long_ptr(window_, PLAT_GWLP_WNDPROC, saved_);
  }
  ProcedureSwap(const ProcedureSwap&) = delete;
  ProcedureSwap& operator=(const ProcedureSwap&) = delete;

 private:
  PLAT_HWND window_;
  intptr_t saved_;
};

// One axis of a repaint: the image pixels a stretch of the window shows, and the window
// pixels those image pixels cover in a full display of the view. The stretch is rounded out to
// whole image pixels and drawn where a full display puts them, at the view's own scale: a part
// stretched over exactly the paint rectangle would be drawn at a slightly different scale from
// its neighbours, a pixel off across a strip at 200 %. The part stops at the image's edge.
struct Span {
  int32_t image_start, image_length, window_start, window_length;
};
Span map_span(int64_t start, int64_t length, int64_t client, int64_t crop_origin, int64_t crop_extent,
              int64_t image_extent) {
  const int64_t first = narrow(Wide{crop_extent} * start / client);
  int64_t last = narrow((Wide{crop_extent} * (Wide{start} + length) + client - 1) / client);
  last = std::clamp<int64_t>(last, first + 1, std::max<int64_t>(first + 1, image_extent - crop_origin));
  auto window_of = [&](int64_t x) { return narrow((Wide{x} * client + crop_extent - 1) / crop_extent); };
  const int64_t from = window_of(first), to = std::max<int64_t>(window_of(last), from + 1);
  Span s;
  s.image_start = clamp32(crop_origin + first);
  s.image_length = clamp32(std::min<int64_t>(last - first, image_extent - (crop_origin + first)));
  s.window_start = clamp32(from);
  s.window_length = clamp32(std::min<int64_t>(to - from, INT32_MAX));
  return s;
}

void set_bar(PLAT_HWND window, int bar, int32_t range, int64_t pos) {
  if (range != 0) {
    plat_set_scroll_range(window, bar, 0, range, 0);
    plat_set_scroll_pos(window, bar, clamp32(pos), 1);
  } else {
    plat_show_scroll_bar(window, bar, 0);
  }
}

}  // namespace

extern "C" {

IMG_API int IMG_zoom_bitmap(int handle, int32_t window, int32_t zoom) try {
  BitmapSlot* slot = slot_get(handle);
  if (!slot) return kErrHandle;
  const View v = read_view(*slot, window);
  if (!v.usable()) return 0;
  int64_t nw = v.W, nh = v.H;
  if (zoom >= 101) {
    nw = static_cast<int64_t>(v.W / (zoom * 0.01));
    nh = int64_t{v.ch} * nw / v.cw;
  }
  // A zoom so large that not one image pixel fills the width still shows one.
  nw = std::max<int64_t>(nw, 1);
  nh = std::max<int64_t>(nh, 1);
  Crop c{v.cx + (v.cW - nw) / 2, v.cy + (v.cH - nh) / 2, nw, nh};
  c.x = std::max<int64_t>(c.x, 0);
  c.y = std::max<int64_t>(c.y, 0);
  const int32_t hrange = bar_range(v.W - nw), vrange = bar_range(v.H - nh);
  c = fit_crop(c, v.W, v.H);
  plat_set_scroll_range(window, PLAT_SB_HORZ, 0, hrange, 0);
  plat_set_scroll_range(window, PLAT_SB_VERT, 0, vrange, 0);
  if (hrange != 0) plat_set_scroll_pos(window, PLAT_SB_HORZ, clamp32(c.x), 1);
  if (vrange != 0) plat_set_scroll_pos(window, PLAT_SB_VERT, clamp32(c.y), 1);
  // The procedure may have run (a bar's size message): the slot is looked up again.
  slot = slot_get(handle);
  if (!slot) return 0;
  slot->scroll_remainder[0] = slot->scroll_remainder[1] = 0;
  store_crop(handle, c);
  return 0;
} IMG_CATCH_ALL

IMG_API int IMG_zoom_bitmap_1_to_1(int handle, int32_t window, int32_t percent, int32_t centre) try {
  if (!slot_get(handle)) return kErrHandle;
  if (percent < 0) return kErrMemory;
  int result = 0;
  // Showing or hiding a bar changes the client area the size was computed for: again, until the
  // bars agree with their ranges, three passes at most.
  for (int pass = 0; pass < 3; ++pass) {
    BitmapSlot* slot = slot_get(handle);
    if (!slot) return kErrHandle;
    const View v = read_view(*slot, window);
    if (!v.usable()) return 0;
    const int64_t p = percent;
    // W x p x 100 / 10000 and its inverse, with the hundreds cancelled.
    const int64_t pw = p > 0 ? narrow(Wide{v.W} * p / 100) : v.cw;
    const int64_t ph = p > 0 ? narrow(Wide{v.H} * p / 100) : v.ch;
    const int64_t dw = std::min<int64_t>(v.cw, pw), dh = std::min<int64_t>(v.ch, ph);
    int64_t nw = v.W, nh = v.H;
    if (p > 0) {
      nw = dw == pw ? v.W : narrow(Wide{dw} * 100 / p);
      nh = dh == ph ? v.H : narrow(Wide{dh} * 100 / p);
    }
    Crop c{v.cx, v.cy, std::max<int64_t>(nw, 1), std::max<int64_t>(nh, 1)};
    if (centre) {
      c.x += (v.cW - c.w) >> 1;
      c.y += (v.cH - c.h) >> 1;
    }
    c.x = std::max<int64_t>(c.x, 0);
    c.y = std::max<int64_t>(c.y, 0);
    slot->scroll_remainder[0] = slot->scroll_remainder[1] = 0;
    c = fit_crop(c, v.W, v.H);
    store_crop(handle, c);
    result = pack_size(dw, dh);

    const int32_t hrange = bar_range(v.W - c.w), vrange = bar_range(v.H - c.h);
    const uint32_t style = static_cast<uint32_t>(plat_get_window_long(window, PLAT_GWL_STYLE));
    const bool h_shown = (style & PLAT_WS_HSCROLL) != 0, v_shown = (style & PLAT_WS_VSCROLL) != 0;
    {
      ProcedureSwap swap(window);
      plat_set_scroll_range(window, PLAT_SB_HORZ, 0, hrange, 0);
      plat_set_scroll_range(window, PLAT_SB_VERT, 0, vrange, 0);
      set_bar(window, PLAT_SB_HORZ, hrange, c.x);
      set_bar(window, PLAT_SB_VERT, vrange, c.y);
    }
    if (h_shown == (hrange != 0) && v_shown == (vrange != 0)) break;
  }
  return result;
} IMG_CATCH_ALL

IMG_API int IMG_zoom_bitmap_rect(int handle, int32_t window, const struct PLAT_RECT* view_rect,
                                 const struct PLAT_RECT* zoom_rect, int32_t device_units) try {
  BitmapSlot* slot = slot_get(handle);
  if (!slot) return kErrHandle;
  const View v = read_view(*slot, window);
  if (!v.usable()) return 0;

  // Both rectangles as x, y, width, height in window pixels.
  struct Box {
    int64_t x, y, w, h;
  };
  auto to_box = [&](const PLAT_RECT& r) {
    if (device_units) return Box{r.left, r.top, r.right, r.bottom};
    PLAT_POINT pts[2] = {{std::min(r.left, r.right), std::min(r.top, r.bottom)},
                         {std::max(r.left, r.right), std::max(r.top, r.bottom)}};
    if (PLAT_HDC dc = plat_get_dc(window)) {
      plat_lp_to_dp(dc, pts, 2);
      plat_release_dc(window, dc);
    }
    return Box{pts[0].x, pts[0].y, int64_t{pts[1].x} - pts[0].x, int64_t{pts[1].y} - pts[0].y};
  };
  const Box a = view_rect ? to_box(*view_rect) : Box{0, 0, v.cw, v.ch};

  int64_t dw = v.cw, dh = v.ch;
  Crop c{v.cx, v.cy, v.cW, v.cH};
  if (zoom_rect) {
    Box b = to_box(*zoom_rect);
    // A click without a drag still names a zoom: a rectangle of one pixel.
    b.w = std::max<int64_t>(b.w, 1);
    b.h = std::max<int64_t>(b.h, 1);
    auto* rem = slot->zoom_remainder;
    const uint64_t fw_sum = static_cast<uint64_t>(narrow(Wide{rem[0] & 15} + Wide{b.w} * v.W * 16 / v.cW));
    const uint64_t fh_sum = static_cast<uint64_t>(narrow(Wide{rem[1] & 15} + Wide{b.h} * v.H * 16 / v.cH));
    rem[0] = static_cast<int32_t>(fw_sum & 15);
    rem[1] = static_cast<int32_t>(fh_sum & 15);
    const uint64_t fw = std::max<uint64_t>(fw_sum >> 4, 1), fh = std::max<uint64_t>(fh_sum >> 4, 1);
    dw = static_cast<int64_t>(std::min<uint64_t>(v.cw, fw));
    dh = static_cast<int64_t>(std::min<uint64_t>(v.ch, fh));
    const uint64_t w_sum = static_cast<uint64_t>(narrow(Wide{rem[2] & 255} + Wide{dw} * v.W * 256 / Wide{fw}));
    const uint64_t h_sum = static_cast<uint64_t>(narrow(Wide{rem[3] & 255} + Wide{dh} * v.H * 256 / Wide{fh}));
    rem[2] = static_cast<int32_t>(w_sum & 255);
    rem[3] = static_cast<int32_t>(h_sum & 255);
    c.w = w_sum >= 0x1000000 ? v.W : static_cast<int64_t>(w_sum >> 8);
    c.h = h_sum >= 0x1000000 ? v.H : static_cast<int64_t>(h_sum >> 8);
  } else if (!device_units) {
    c = Crop{narrow(Wide{v.cx} + Wide{v.cW} * a.x / v.cw), narrow(Wide{v.cy} + Wide{a.y} * v.cH / v.ch),
             narrow(Wide{v.cW} * a.w / v.cw), narrow(Wide{a.h} * v.cH / v.ch)};
  } else {
    c = Crop{a.x, a.y, a.w, a.h};
  }
  c = fit_crop(c, v.W, v.H);
  slot->scroll_remainder[0] = slot->scroll_remainder[1] = 0;
  store_crop(handle, c);
  {
    ProcedureSwap swap(window);
    set_bar(window, PLAT_SB_HORZ, bar_range(v.W - c.w), c.x);
    set_bar(window, PLAT_SB_VERT, bar_range(v.H - c.h), c.y);
  }
  return pack_size(dw, dh);
} IMG_CATCH_ALL

IMG_API int IMG_scroll_bitmap(int handle, int32_t window, uint32_t request, int32_t /*lparam*/, uint32_t message) try {
  BitmapSlot* slot = slot_get(handle);
  if (!slot) return kErrHandle;
  const View v = read_view(*slot, window);
  if (!v.usable()) return 0;
  const bool horizontal = message == PLAT_WM_HSCROLL;
  const int bar = horizontal ? PLAT_SB_HORZ : PLAT_SB_VERT;
  const int64_t range = std::max<int64_t>(0, horizontal ? int64_t{v.W} - v.cW : int64_t{v.H} - v.cH);
  const int64_t pos = plat_get_scroll_pos(window, bar);
  const int64_t line = range / 16 ? range / 16 : range / 4 ? range / 4 : range;
  const int64_t page = range / 4 ? range / 4 : range;
  int64_t target;
  switch (request & 0xFFFF) {
    case PLAT_SB_LINEUP: target = pos - line; break;
    case PLAT_SB_LINEDOWN: target = pos + line; break;
    case PLAT_SB_PAGEUP: target = pos - page; break;
    case PLAT_SB_PAGEDOWN: target = pos + page; break;
    case PLAT_SB_THUMBTRACK: target = request >> 16; break;
    default: return 0;  // the end of a drag and the like move nothing
  }
  target = std::clamp<int64_t>(target, 0, range);

  // Window pixels in 1/256 with the fraction carried over, so that a run of small scrolls adds
  // up to the exact distance.
  const int64_t old_edge = horizontal ? v.cx : v.cy;
  const int64_t client = horizontal ? v.cw : v.ch, crop = horizontal ? v.cW : v.cH;
  int32_t& remainder = slot->scroll_remainder[horizontal ? 0 : 1];
  const int64_t t = narrow(Wide{remainder} + Wide{old_edge - target} * client * 256 / crop);
  int64_t d = 0;
  if (t != 0) {
    if (horizontal) IMG_set_croprect(handle, clamp32(target), v.cy, v.cW, v.cH);
    else IMG_set_croprect(handle, v.cx, clamp32(target), v.cW, v.cH);
    remainder = static_cast<int32_t>(t & 255);
    d = t >> 8;
  }
  plat_set_scroll_pos(window, bar, clamp32(target), 1);
  if (d == 0) return 0;
  if (horizontal) plat_scroll_window(window, clamp32(d), 0, nullptr, nullptr);
  else plat_scroll_window(window, 0, clamp32(d), nullptr, nullptr);
  return horizontal ? (d > 0 ? 1 : 2) : (d > 0 ? 3 : 4);
} IMG_CATCH_ALL

IMG_API int IMG_repaint_scroll(int handle, int32_t dc, int32_t window, int32_t code,
                               const struct PLAT_PAINTSTRUCT* paint) try {
  BitmapSlot* slot = slot_get(handle);
  if (!slot) return kErrHandle;
  const View v = read_view(*slot, window);
  if (!v.usable() || !paint) return 0;
  const int64_t left = paint->paint.left, top = paint->paint.top;
  int64_t w = int64_t{paint->paint.right} - left, h = int64_t{paint->paint.bottom} - top;
  // The strip a scroll exposed, widened across the seam so that its rounding is painted over.
  if (code == 1 || code == 2) w += 5;
  if (code == 3 || code == 4) h += 5;
  if (w <= 0 || h <= 0 || left < 0 || top < 0 || left >= v.cw || top >= v.ch) return 0;
  const Span sx = map_span(left, w, v.cw, v.cx, v.cW, v.W);
  const Span sy = map_span(top, h, v.ch, v.cy, v.cH, v.H);
  slot->crop_x = sx.image_start, slot->crop_y = sy.image_start;
  slot->crop_width = sx.image_length, slot->crop_height = sy.image_length;
  int bitmap = IMG_dib_to_ddb(handle, sx.window_length, sy.window_length);
  int result = 0;
  if (bitmap > 0) {
    result = IMG_display_ddb(bitmap, dc, sx.window_start, sy.window_start);
    plat_delete_object(bitmap);
  } else {
    result = bitmap < 0 ? bitmap : kErrMemory;
  }
  if (BitmapSlot* s = slot_get(handle)) {
    s->crop_x = v.cx, s->crop_y = v.cy, s->crop_width = v.cW, s->crop_height = v.cH;
  }
  return result;
} IMG_CATCH_ALL

}  // extern "C"
