// imgkit-view: shows an image file in an X11 window.
//
// The picture lives in a window of the platform layer: the library zooms, scrolls and paints
// the handle's view there exactly as it would for any application, and this program only
// carries X events into that window's message queue and copies its client pixels to the X
// window. It is the one program of the package that links Xlib, so that the library and the
// `imgkit` tool run where no X libraries are installed; `imgkit view` starts it.
//
// Keys: + and - (or the wheel) zoom, 1 shows one image pixel per screen pixel, f fits the
// image to the window, the arrows (or a drag) scroll, Page Up and Page Down change pages, q or
// Escape quits.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <sys/select.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "imgkit.h"
#include "imgkit_platform.h"

namespace {

constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

// Zoom steps in percent: + and - move along them.
const int kZooms[] = {5, 10, 25, 33, 50, 75, 100, 150, 200, 300, 400, 600, 800, 1200, 1600};

struct Viewer {
  Display* display = nullptr;
  Window xwindow = 0;
  GC gc = nullptr;
  Visual* visual = nullptr;
  int depth = 0;
  Atom delete_atom = 0;
  XImage* image = nullptr;
  std::vector<uint32_t> pixels;  // the platform window's client area
  std::vector<char> image_bytes;

  PLAT_HWND window = 0;
  std::string file;
  int page = 0, pages = 1;
  int handle = -1;
  int percent = 100;
  bool fitted = true;
  int32_t display_w = 0, display_h = 0;
  bool full_repaint = true;
  int scroll_code = 0;
  bool dragging = false;
  int drag_x = 0, drag_y = 0, drag_h = 0, drag_v = 0;
};

Viewer* g_viewer = nullptr;

PLAT_RECT client_of(const Viewer& v) {
  PLAT_RECT r{0, 0, 0, 0};
  plat_get_client_rect(v.window, &r);
  return r;
}

void update_title(Viewer& v) {
  std::string title = "imgkit-view: " + v.file;
  if (v.pages > 1) title += " [page " + std::to_string(v.page + 1) + "/" + std::to_string(v.pages) + "]";
  // Appended piece by piece: GCC 12 warns (falsely) about overlap on "literal" + a temporary.
  title += ' ';
  title += std::to_string(v.percent);
  title += '%';
  XStoreName(v.display, v.xwindow, title.c_str());
}

// Applies the zoom: the view keeps its centre, the bars follow, and the window repaints whole.
void apply_zoom(Viewer& v) {
  PLAT_RECT c = client_of(v);
  if (v.fitted) {
    int32_t w = 0, h = 0, bits = 0;
    IMG_bitmap_info(v.handle, &w, &h, &bits);
    // The whole image must fit with no bar shown: the frame's size, not a client a bar narrowed.
    int32_t cw = c.right, ch = c.bottom;
    uint32_t style = static_cast<uint32_t>(plat_get_window_long(v.window, PLAT_GWL_STYLE));
    if (style & PLAT_WS_VSCROLL) cw += PLAT_SCROLLBAR_SIZE;
    if (style & PLAT_WS_HSCROLL) ch += PLAT_SCROLLBAR_SIZE;
    long p = w > 0 && h > 0 ? std::min<long>(cw * 100L / w, ch * 100L / h) : 100;
    v.percent = static_cast<int>(std::clamp<long>(p, 1, 1600));
    // The bars go first: with them shown, an image that fits the frame exactly would seem not
    // to fit the client they leave, and keep them.
    IMG_zoom_bitmap_1_to_1(v.handle, v.window, 0, 0);
  }
  int size = IMG_zoom_bitmap_1_to_1(v.handle, v.window, v.percent, 1);
  v.display_w = size > 0 ? (size & 0xFFFF) : 0;
  v.display_h = size > 0 ? (size >> 16) & 0xFFFF : 0;
  v.full_repaint = true;
  plat_invalidate_rect(v.window, nullptr, 1);
  update_title(v);
}

void zoom_step(Viewer& v, int direction) {
  const int n = static_cast<int>(sizeof kZooms / sizeof kZooms[0]);
  int next = v.percent;
  if (direction > 0) {
    for (int i = 0; i < n; ++i)
      if (kZooms[i] > v.percent) { next = kZooms[i]; break; }
  } else {
    for (int i = n - 1; i >= 0; --i)
      if (kZooms[i] < v.percent) { next = kZooms[i]; break; }
  }
  v.fitted = false;
  v.percent = next;
  apply_zoom(v);
}

bool load_page(Viewer& v, int page) {
  int fd = plat_file_open(v.file.c_str(), PLAT_OF_READ);
  if (fd < 0) return false;
  int h = IMG_decompress_bitmap_fd(fd, 0, page);
  plat_file_close(fd);
  if (h < 0) {
    std::fprintf(stderr, "imgkit-view: %s: page %d: %s\n", v.file.c_str(), page, IMG_error_string(h));
    return false;
  }
  if (v.handle >= 0) IMG_delete_bitmap(v.handle);
  // The file's own colours: the library's display gamma brightens for the screens of old.
  IMG_set_gamma(h, 100);
  v.handle = h;
  v.page = page;
  return true;
}

// The client pixels into the X window, and the bars the platform window shows as plain
// troughs with a thumb.
void present(Viewer& v) {
  PLAT_RECT c = client_of(v);
  const int w = c.right, h = c.bottom;
  if (w > 0 && h > 0) {
    v.pixels.resize(static_cast<size_t>(w) * static_cast<size_t>(h));
    if (plat_get_client_pixels(v.window, v.pixels.data(), v.pixels.size()) < 0) return;
    if (!v.image || v.image->width != w || v.image->height != h) {
      if (v.image) {
        v.image->data = nullptr;  // the bytes are ours
        XDestroyImage(v.image);
      }
      v.image_bytes.assign(static_cast<size_t>(w) * static_cast<size_t>(h) * 4, 0);
      v.image = XCreateImage(v.display, v.visual, static_cast<unsigned>(v.depth), ZPixmap, 0, v.image_bytes.data(),
                             static_cast<unsigned>(w), static_cast<unsigned>(h), 32, 0);
      if (!v.image) return;
    }
    const unsigned long rm = v.visual->red_mask, gm = v.visual->green_mask, bm = v.visual->blue_mask;
    const bool native = v.image->bits_per_pixel == 32 && rm == 0xFF0000 && gm == 0xFF00 && bm == 0xFF &&
                        v.image->byte_order == LSBFirst && v.image->bytes_per_line == w * 4;
    if (native) {
      std::memcpy(v.image->data, v.pixels.data(), v.pixels.size() * 4);
    } else {
      // Any other true-colour layout: each channel scaled into its mask.
      auto place = [](uint32_t level, unsigned long mask) {
        if (!mask) return 0ul;
        int shift = __builtin_ctzl(mask);
        unsigned long max = mask >> shift;
        return ((level * max + 127) / 255) << shift;
      };
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
          uint32_t p = v.pixels[static_cast<size_t>(y) * w + x];
          XPutPixel(v.image, x, y, place(p >> 16 & 255, rm) | place(p >> 8 & 255, gm) | place(p & 255, bm));
        }
    }
    XPutImage(v.display, v.xwindow, v.gc, v.image, 0, 0, 0, 0, static_cast<unsigned>(w), static_cast<unsigned>(h));
  }
  uint32_t style = static_cast<uint32_t>(plat_get_window_long(v.window, PLAT_GWL_STYLE));
  int32_t cx = 0, cy = 0, cw = 0, ch = 0, iw = 0, ih = 0, bits = 0;
  IMG_get_croprect(v.handle, &cx, &cy, &cw, &ch);
  IMG_bitmap_info(v.handle, &iw, &ih, &bits);
  XSetForeground(v.display, v.gc, 0xC0C0C0 & (v.visual->red_mask | v.visual->green_mask | v.visual->blue_mask));
  if (style & PLAT_WS_HSCROLL) {
    XFillRectangle(v.display, v.xwindow, v.gc, 0, h, static_cast<unsigned>(w), PLAT_SCROLLBAR_SIZE);
  }
  if (style & PLAT_WS_VSCROLL) {
    XFillRectangle(v.display, v.xwindow, v.gc, w, 0, PLAT_SCROLLBAR_SIZE, static_cast<unsigned>(h + PLAT_SCROLLBAR_SIZE));
  }
  XSetForeground(v.display, v.gc, 0x606060 & (v.visual->red_mask | v.visual->green_mask | v.visual->blue_mask));
  if ((style & PLAT_WS_HSCROLL) && iw > 0) {
    long x0 = static_cast<long>(cx) * w / iw, len = std::max<long>(8, static_cast<long>(cw) * w / iw);
    XFillRectangle(v.display, v.xwindow, v.gc, static_cast<int>(x0), h + 3, static_cast<unsigned>(len), PLAT_SCROLLBAR_SIZE - 6);
  }
  if ((style & PLAT_WS_VSCROLL) && ih > 0) {
    long y0 = static_cast<long>(cy) * h / ih, len = std::max<long>(8, static_cast<long>(ch) * h / ih);
    XFillRectangle(v.display, v.xwindow, v.gc, w + 3, static_cast<int>(y0), PLAT_SCROLLBAR_SIZE - 6, static_cast<unsigned>(len));
  }
  XFlush(v.display);
}

void paint(Viewer& v) {
  PLAT_PAINTSTRUCT ps;
  PLAT_HDC dc = plat_begin_paint(v.window, &ps);
  if (!dc) return;
  PLAT_RECT c = client_of(v);
  // The strip a scroll left is painted alone only when the view fills the client area, which
  // is what the strip's mapping into the image assumes.
  if (v.full_repaint || v.display_w != c.right || v.display_h != c.bottom) {
    PLAT_HBRUSH grey = plat_create_solid_brush(PLAT_RGB(128, 128, 128));
    PLAT_HGDIOBJ old = plat_select_object(dc, grey);
    plat_pat_blt(dc, 0, 0, c.right, c.bottom, PLAT_PATCOPY);
    plat_select_object(dc, old);
    plat_delete_object(grey);
    IMG_bitmap_palette(v.handle, dc);
    IMG_display_bitmap(v.handle, dc, 0, 0, v.display_w, v.display_h);
  } else {
    IMG_repaint_scroll(v.handle, dc, v.window, v.scroll_code, &ps);
  }
  plat_end_paint(v.window, &ps);
  v.full_repaint = false;
  v.scroll_code = 0;
  present(v);
}

void scroll(Viewer& v, uint32_t request, uint32_t message) {
  int code = IMG_scroll_bitmap(v.handle, v.window, request, 0, message);
  if (code > 0) {
    v.scroll_code = code;
    plat_update_window(v.window);  // each strip is painted before the next scroll
  }
}

void key(Viewer& v, KeySym sym) {
  switch (sym) {
    case XK_q: case XK_Q: case XK_Escape: plat_post_quit_message(0); break;
    case XK_plus: case XK_equal: case XK_KP_Add: zoom_step(v, 1); break;
    case XK_minus: case XK_KP_Subtract: zoom_step(v, -1); break;
    case XK_1: case XK_KP_1: v.fitted = false; v.percent = 100; apply_zoom(v); break;
    case XK_f: case XK_F: v.fitted = true; apply_zoom(v); break;
    case XK_Left: scroll(v, PLAT_SB_LINEUP, PLAT_WM_HSCROLL); break;
    case XK_Right: scroll(v, PLAT_SB_LINEDOWN, PLAT_WM_HSCROLL); break;
    case XK_Up: scroll(v, PLAT_SB_LINEUP, PLAT_WM_VSCROLL); break;
    case XK_Down: scroll(v, PLAT_SB_LINEDOWN, PLAT_WM_VSCROLL); break;
    case XK_Prior: case XK_Next: {
      int page = v.page + (sym == XK_Next ? 1 : -1);
      if (page >= 0 && page < v.pages && load_page(v, page)) {
        v.fitted = true;
        apply_zoom(v);
      }
      break;
    }
    default: break;
  }
}

// A drag moves the view with the pointer: the bars' positions from where the drag began.
void drag_to(Viewer& v, int x, int y) {
  PLAT_RECT c = client_of(v);
  int32_t cx, cy, cw, ch;
  IMG_get_croprect(v.handle, &cx, &cy, &cw, &ch);
  if (c.right <= 0 || c.bottom <= 0) return;
  long h = v.drag_h - static_cast<long>(x - v.drag_x) * cw / c.right;
  long vpos = v.drag_v - static_cast<long>(y - v.drag_y) * ch / c.bottom;
  auto track = [](long pos) { return static_cast<uint32_t>(PLAT_SB_THUMBTRACK) | static_cast<uint32_t>(std::clamp<long>(pos, 0, 0xFFFF)) << 16; };
  if (h != cx) scroll(v, track(h), PLAT_WM_HSCROLL);
  if (vpos != cy) scroll(v, track(vpos), PLAT_WM_VSCROLL);
}

PLAT_LRESULT procedure(PLAT_HWND window, uint32_t message, PLAT_WPARAM wparam, PLAT_LPARAM lparam) {
  auto* v = reinterpret_cast<Viewer*>(plat_get_window_long_ptr(window, PLAT_GWLP_USERDATA));
  if (!v) return plat_def_window_proc(window, message, wparam, lparam);
  switch (message) {
    case PLAT_WM_PAINT: paint(*v); return 0;
    case PLAT_WM_SIZE: apply_zoom(*v); return 0;
    case PLAT_WM_KEYDOWN: key(*v, static_cast<KeySym>(wparam)); return 0;
    case PLAT_WM_MOUSEWHEEL: zoom_step(*v, static_cast<intptr_t>(wparam) > 0 ? 1 : -1); return 0;
    case PLAT_WM_LBUTTONDOWN: {
      v->dragging = true;
      v->drag_x = static_cast<int16_t>(lparam & 0xFFFF);
      v->drag_y = static_cast<int16_t>((lparam >> 16) & 0xFFFF);
      v->drag_h = plat_get_scroll_pos(window, PLAT_SB_HORZ);
      v->drag_v = plat_get_scroll_pos(window, PLAT_SB_VERT);
      return 0;
    }
    case PLAT_WM_MOUSEMOVE:
      if (v->dragging) drag_to(*v, static_cast<int16_t>(lparam & 0xFFFF), static_cast<int16_t>((lparam >> 16) & 0xFFFF));
      return 0;
    case PLAT_WM_LBUTTONUP: v->dragging = false; return 0;
    case PLAT_WM_CLOSE: plat_post_quit_message(0); return 0;
    default: return plat_def_window_proc(window, message, wparam, lparam);
  }
}

PLAT_LPARAM point(int x, int y) {
  return static_cast<PLAT_LPARAM>((static_cast<uint32_t>(y) & 0xFFFF) << 16 | (static_cast<uint32_t>(x) & 0xFFFF));
}

// The X connection as the message loop's source of input: events become messages.
int x_events(void* context) {
  Viewer& v = *static_cast<Viewer*>(context);
  XFlush(v.display);
  if (!XPending(v.display)) {
    int fd = ConnectionNumber(v.display);
    fd_set in;
    FD_ZERO(&in);
    FD_SET(fd, &in);
    timeval wait{1, 0};
    select(fd + 1, &in, nullptr, nullptr, &wait);
  }
  while (XPending(v.display)) {
    XEvent e;
    XNextEvent(v.display, &e);
    switch (e.type) {
      case Expose:
        if (e.xexpose.count == 0) present(v);
        break;
      case ConfigureNotify:
        plat_set_window_size(v.window, e.xconfigure.width, e.xconfigure.height);
        break;
      case KeyPress: {
        char text[8];
        KeySym sym = NoSymbol;
        XLookupString(&e.xkey, text, sizeof text, &sym, nullptr);
        plat_post_message(v.window, PLAT_WM_KEYDOWN, static_cast<PLAT_WPARAM>(sym), 0);
        break;
      }
      case ButtonPress:
        if (e.xbutton.button == Button1) plat_post_message(v.window, PLAT_WM_LBUTTONDOWN, 0, point(e.xbutton.x, e.xbutton.y));
        if (e.xbutton.button == Button4 || e.xbutton.button == Button5) {
          plat_post_message(v.window, PLAT_WM_MOUSEWHEEL, static_cast<PLAT_WPARAM>(e.xbutton.button == Button4 ? 1 : -1), 0);
        }
        break;
      case ButtonRelease:
        if (e.xbutton.button == Button1) plat_post_message(v.window, PLAT_WM_LBUTTONUP, 0, point(e.xbutton.x, e.xbutton.y));
        break;
      case MotionNotify:
        plat_post_message(v.window, PLAT_WM_MOUSEMOVE, 0, point(e.xmotion.x, e.xmotion.y));
        break;
      case ClientMessage:
        if (static_cast<Atom>(e.xclient.data.l[0]) == v.delete_atom) plat_post_message(v.window, PLAT_WM_CLOSE, 0, 0);
        break;
      default: break;
    }
  }
  return 0;
}

int usage() {
  std::fprintf(stderr, "usage: imgkit view FILE [--page N]\n");
  return kExitUsage;
}

}  // namespace

int main(int argc, char** argv) {
  Viewer v;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if ((a == "--page" || a == "-p") && i + 1 < argc) {
      char* end = nullptr;
      long n = std::strtol(argv[++i], &end, 10);
      if (!end || *end || n < 0 || n > 0xFFFF) return usage();
      v.page = static_cast<int>(n);
    } else if (a == "-h" || a == "--help") {
      std::printf("usage: imgkit view FILE [--page N]\n"
                  "  + - or the wheel: zoom; 1: one image pixel per screen pixel; f: fit\n"
                  "  arrows or a drag: scroll; Page Up, Page Down: pages; q: quit\n");
      return 0;
    } else if (v.file.empty()) {
      v.file = a;
    } else {
      return usage();
    }
  }
  if (v.file.empty()) return usage();

  v.display = XOpenDisplay(nullptr);
  if (!v.display) {
    const char* name = std::getenv("DISPLAY");
    std::fprintf(stderr, "imgkit-view: cannot open the X display %s%s\n", name && *name ? name : "(DISPLAY is not set)",
                 name && *name ? "" : "; over SSH, connect with X forwarding (ssh -X)");
    return kExitUsage;
  }
  const int screen = DefaultScreen(v.display);
  v.visual = DefaultVisual(v.display, screen);
  v.depth = DefaultDepth(v.display, screen);
  if (v.visual->c_class != TrueColor && v.visual->c_class != DirectColor) {
    std::fprintf(stderr, "imgkit-view: the display is not a true-colour display\n");
    XCloseDisplay(v.display);
    return kExitFailure;
  }
  int pages = IMGLOW_get_pages(v.file.c_str());
  v.pages = pages > 0 ? pages : 1;
  if (v.page >= v.pages) {
    std::fprintf(stderr, "imgkit-view: %s: there is no page %d (%d in the file)\n", v.file.c_str(), v.page, v.pages);
    XCloseDisplay(v.display);
    return kExitFailure;
  }
  if (!load_page(v, v.page)) {
    if (v.handle < 0) std::fprintf(stderr, "imgkit-view: %s: cannot be read\n", v.file.c_str());
    XCloseDisplay(v.display);
    return kExitFailure;
  }

  // The window takes the image's size, within nine tenths of the screen.
  int32_t iw = 0, ih = 0, bits = 0;
  IMG_bitmap_info(v.handle, &iw, &ih, &bits);
  const int sw = DisplayWidth(v.display, screen) * 9 / 10, sh = DisplayHeight(v.display, screen) * 9 / 10;
  int ww = std::clamp(iw, 64, std::max(64, sw)), wh = std::clamp(ih, 48, std::max(48, sh));
  if (iw > ww || ih > wh) {
    // Too large: the window takes the image's shape.
    if (static_cast<long>(iw) * wh > static_cast<long>(ih) * ww) wh = std::max(48L, static_cast<long>(ih) * ww / iw);
    else ww = std::max(64L, static_cast<long>(iw) * wh / ih);
  }
  plat_screen_configure(nullptr);
  v.window = plat_create_window(0, ww, wh, procedure);
  if (!v.window) {
    std::fprintf(stderr, "imgkit-view: out of memory for a %d x %d window\n", ww, wh);
    return kExitFailure;
  }
  plat_set_active_window(v.window);

  XSetWindowAttributes attributes{};
  attributes.background_pixel = BlackPixel(v.display, screen);
  attributes.event_mask = ExposureMask | KeyPressMask | ButtonPressMask | ButtonReleaseMask | Button1MotionMask |
                          StructureNotifyMask;
  v.xwindow = XCreateWindow(v.display, RootWindow(v.display, screen), 0, 0, static_cast<unsigned>(ww),
                            static_cast<unsigned>(wh), 0, v.depth, InputOutput, v.visual, CWBackPixel | CWEventMask,
                            &attributes);
  v.gc = XCreateGC(v.display, v.xwindow, 0, nullptr);
  v.delete_atom = XInternAtom(v.display, "WM_DELETE_WINDOW", False);
  XSetWMProtocols(v.display, v.xwindow, &v.delete_atom, 1);
  XClassHint hint{const_cast<char*>("imgkit-view"), const_cast<char*>("imgkit-view")};
  XSetClassHint(v.display, v.xwindow, &hint);

  plat_set_window_long_ptr(v.window, PLAT_GWLP_USERDATA, reinterpret_cast<intptr_t>(&v));
  g_viewer = &v;
  apply_zoom(v);
  XMapWindow(v.display, v.xwindow);

  plat_set_message_source(x_events, &v);
  PLAT_MSG msg;
  int r;
  while ((r = plat_get_message(&msg, 0, 0, 0)) > 0) {
    plat_translate_message(&msg);
    plat_dispatch_message(&msg);
  }
  plat_set_message_source(nullptr, nullptr);

  if (v.image) {
    v.image->data = nullptr;
    XDestroyImage(v.image);
  }
  XFreeGC(v.display, v.gc);
  XDestroyWindow(v.display, v.xwindow);
  XCloseDisplay(v.display);
  plat_window_destroy(v.window);
  IMG_delete_bitmap(v.handle);
  return r == 0 ? static_cast<int>(msg.wparam) : kExitFailure;
}
