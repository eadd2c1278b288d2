// The viewport on software windows: zooming, scrolling and repainting a handle's crop, with
// the client area and the scroll bars read back after each step.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <vector>

#include "core/slots.h"
#include "display/leak_check.h"
#include "imgkit.h"
#include "imgkit_platform.h"
#include "platform/testing/gdi_instruments.h"
#include "support/dib_fixture.h"
#include "support/test_support.h"

using testsupport::rgb;
using testsupport::TestDib;

namespace {

class Viewport : public DeviceLeakCheck {
 protected:
  void TearDown() override {
    for (int h : handles_) IMG_delete_bitmap(h);
    for (PLAT_HWND w : windows_) plat_window_destroy(w);
    plat_journal_enable(0);
    DeviceLeakCheck::TearDown();
  }
  int image(int w, int h) {
    TestDib d(w, h, 24);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) d.set(x, y, rgb((x * 7) & 255, (y * 13) & 255, (x * y) & 255));
    int handle = d.make_handle();
    handles_.push_back(handle);
    return handle;
  }
  PLAT_HWND window(uint32_t style, int w, int h, PLAT_WNDPROC proc = nullptr) {
    PLAT_HWND win = plat_create_window(style, w, h, proc);
    windows_.push_back(win);
    return win;
  }
  std::vector<int> handles_;
  std::vector<PLAT_HWND> windows_;
};

struct CropRect {
  int32_t x, y, w, h;
  bool operator==(const CropRect&) const = default;
};
std::ostream& operator<<(std::ostream& o, const CropRect& c) {
  return o << "(" << c.x << "," << c.y << " " << c.w << "x" << c.h << ")";
}
CropRect crop_of(int handle) {
  CropRect c{};
  IMG_get_croprect(handle, &c.x, &c.y, &c.w, &c.h);
  return c;
}

// What the window shows of its bars: visibility from the style, range and position.
struct Bars {
  bool h_shown, v_shown;
  int32_t h_max, v_max, h_pos, v_pos;
  int32_t cw, ch;
};
Bars bars_of(PLAT_HWND w) {
  Bars b{};
  uint32_t style = static_cast<uint32_t>(plat_get_window_long(w, PLAT_GWL_STYLE));
  b.h_shown = style & PLAT_WS_HSCROLL;
  b.v_shown = style & PLAT_WS_VSCROLL;
  plat_get_scroll_range(w, PLAT_SB_HORZ, nullptr, &b.h_max);
  plat_get_scroll_range(w, PLAT_SB_VERT, nullptr, &b.v_max);
  b.h_pos = plat_get_scroll_pos(w, PLAT_SB_HORZ);
  b.v_pos = plat_get_scroll_pos(w, PLAT_SB_VERT);
  PLAT_RECT r;
  plat_get_client_rect(w, &r);
  b.cw = r.right;
  b.ch = r.bottom;
  return b;
}

int packed(int w, int h) { return h << 16 | w; }

std::vector<uint32_t> g_messages;
PLAT_LRESULT recorder(PLAT_HWND w, uint32_t m, PLAT_WPARAM wp, PLAT_LPARAM lp) {
  g_messages.push_back(m);
  return plat_def_window_proc(w, m, wp, lp);
}

TEST_F(Viewport, ZoomAboutTheCentre) {
  // A 1000 x 800 image in a 500 x 400 client area.
  struct Case {
    int32_t zoom;
    CropRect before, after;
    int32_t h_range, v_range;
  };
  const Case cases[] = {
      {200, {0, 0, 1000, 800}, {250, 200, 500, 400}, 500, 400},
      {400, {250, 200, 500, 400}, {375, 300, 250, 200}, 750, 600},
      {100, {250, 200, 500, 400}, {0, 0, 1000, 800}, 0, 0},
      {50, {10, 10, 100, 80}, {0, 0, 1000, 800}, 0, 0},
      // Near the edge the crop is moved back inside the image.
      {200, {900, 700, 100, 100}, {500, 400, 500, 400}, 500, 400},
      // So large that no image pixel fills the width: one pixel is shown.
      {1000000, {0, 0, 1000, 800}, {499, 399, 1, 1}, 999, 799},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.zoom << " from " << c.before);
    int h = image(1000, 800);
    PLAT_HWND w = window(0, 500, 400);
    IMG_set_croprect(h, c.before.x, c.before.y, c.before.w, c.before.h);
    ASSERT_EQ(IMG_zoom_bitmap(h, w, c.zoom), 0);
    EXPECT_EQ(crop_of(h), c.after);
    Bars b = bars_of(w);
    EXPECT_EQ(b.h_shown, c.h_range != 0);
    EXPECT_EQ(b.v_shown, c.v_range != 0);
    if (c.h_range) {
      EXPECT_EQ(b.h_max, c.h_range);
      EXPECT_EQ(b.h_pos, c.after.x);
    }
    if (c.v_range) {
      EXPECT_EQ(b.v_max, c.v_range);
      EXPECT_EQ(b.v_pos, c.after.y);
    }
    EXPECT_EQ(b.cw, c.v_range ? 500 - PLAT_SCROLLBAR_SIZE : 500);
    EXPECT_EQ(b.ch, c.h_range ? 400 - PLAT_SCROLLBAR_SIZE : 400);
  }
}

TEST_F(Viewport, OneToOneRepeatsWhileTheBarsDisagreeWithTheirRanges) {
  struct Case {
    const char* what;
    int img_w, img_h, outer_w, outer_h;
    int32_t percent;
    int result;
    CropRect crop;
    bool h_shown, v_shown;
  };
  const Case cases[] = {
      // Both bars appear in the first pass, the second fits the smaller client area.
      {"larger", 1000, 800, 500, 400, 100, packed(484, 384), {0, 0, 484, 384}, true, true},
      // The horizontal bar takes the height the image needed: the vertical bar follows in a
      // second pass and narrows the client, a third pass takes the narrower width.
      {"three passes", 600, 380, 500, 390, 100, packed(484, 374), {0, 0, 484, 374}, true, true},
      {"smaller", 300, 200, 500, 400, 100, packed(300, 200), {0, 0, 300, 200}, false, false},
      {"fitted", 1000, 800, 500, 400, 0, packed(500, 400), {0, 0, 1000, 800}, false, false},
      {"half", 2000, 1600, 500, 400, 50, packed(484, 384), {0, 0, 968, 768}, true, true},
      {"double", 100, 50, 500, 400, 200, packed(200, 100), {0, 0, 100, 50}, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    int h = image(c.img_w, c.img_h);
    PLAT_HWND w = window(0, c.outer_w, c.outer_h);
    EXPECT_EQ(IMG_zoom_bitmap_1_to_1(h, w, c.percent, 0), c.result);
    EXPECT_EQ(crop_of(h), c.crop);
    Bars b = bars_of(w);
    EXPECT_EQ(b.h_shown, c.h_shown);
    EXPECT_EQ(b.v_shown, c.v_shown);
    EXPECT_EQ(b.h_max, b.h_shown ? c.img_w - c.crop.w : 0);
    EXPECT_EQ(b.v_max, b.v_shown ? c.img_h - c.crop.h : 0);
    EXPECT_EQ(b.cw, c.outer_w - (c.v_shown ? PLAT_SCROLLBAR_SIZE : 0));
  }
}

TEST_F(Viewport, OneToOneKeepsTheCentreWhenAsked) {
  int h = image(1000, 800);
  PLAT_HWND w = window(PLAT_WS_HSCROLL | PLAT_WS_VSCROLL, 516, 416);  // a 500 x 400 client
  plat_set_scroll_range(w, PLAT_SB_HORZ, 0, 1, 0);
  plat_set_scroll_range(w, PLAT_SB_VERT, 0, 1, 0);
  IMG_set_croprect(h, 250, 200, 500, 400);
  EXPECT_EQ(IMG_zoom_bitmap_1_to_1(h, w, 200, 1), packed(500, 400));
  EXPECT_EQ(crop_of(h), (CropRect{375, 300, 250, 200}));
  Bars b = bars_of(w);
  EXPECT_EQ(b.h_pos, 375);
  EXPECT_EQ(b.v_pos, 300);
}

TEST_F(Viewport, ZoomsKeepTheProcedureOutOfTheirBarChanges) {
  int h = image(1000, 800);
  PLAT_HWND w = window(0, 500, 400, recorder);
  g_messages.clear();
  IMG_zoom_bitmap_1_to_1(h, w, 100, 0);
  IMG_zoom_bitmap_rect(h, w, nullptr, nullptr, 0);
  PLAT_RECT small{0, 0, 10, 10};
  IMG_zoom_bitmap_rect(h, w, &small, nullptr, 1);  // shows whatever bars were hidden
  IMG_zoom_bitmap_1_to_1(h, w, 0, 0);              // hides them again
  EXPECT_TRUE(g_messages.empty());
  EXPECT_EQ(plat_get_window_long_ptr(w, PLAT_GWLP_WNDPROC), reinterpret_cast<intptr_t>(&recorder));
  // The procedure is there for everything else: a bar the application shows tells it.
  plat_show_scroll_bar(w, PLAT_SB_HORZ, 1);
  EXPECT_EQ(g_messages, std::vector<uint32_t>{PLAT_WM_SIZE});
}

TEST_F(Viewport, ZoomToARectangle) {
  int h = image(1000, 800);
  PLAT_HWND w = window(0, 500, 400);
  // A rectangle in window pixels over the whole image becomes the view.
  PLAT_RECT a{200, 150, 100, 50};  // corners given the wrong way round
  EXPECT_EQ(IMG_zoom_bitmap_rect(h, w, &a, nullptr, 0), packed(500, 400));
  EXPECT_EQ(crop_of(h), (CropRect{200, 100, 200, 200}));
  Bars b = bars_of(w);
  EXPECT_EQ(b.h_max, 800);
  EXPECT_EQ(b.v_max, 600);
  EXPECT_EQ(b.h_pos, 200);
  EXPECT_EQ(b.v_pos, 100);
  // In image pixels, as x, y, width, height.
  PLAT_RECT direct{10, 20, 30, 40};
  IMG_zoom_bitmap_rect(h, w, &direct, nullptr, 1);
  EXPECT_EQ(crop_of(h), (CropRect{10, 20, 30, 40}));
  // The whole image as the view hides both bars.
  PLAT_RECT whole{0, 0, 1000, 800};
  IMG_zoom_bitmap_rect(h, w, &whole, nullptr, 1);
  b = bars_of(w);
  EXPECT_FALSE(b.h_shown || b.v_shown);
}

TEST_F(Viewport, ZoomRectanglesCarryTheirFractions) {
  int h = image(1000, 800);
  // Both bars shown from the start, so that the client area stays 500 x 400.
  PLAT_HWND w = window(PLAT_WS_HSCROLL | PLAT_WS_VSCROLL, 516, 416);
  plat_set_scroll_range(w, PLAT_SB_HORZ, 0, 1, 0);
  plat_set_scroll_range(w, PLAT_SB_VERT, 0, 1, 0);
  imgkit::BitmapSlot* slot = imgkit::slot_get(h);
  IMG_set_croprect(h, 100, 100, 300, 200);
  PLAT_RECT b{0, 0, 450, 300};
  // Full-image display 1500 x 1200, so the 500 x 400 client shows 333.33 x 266.67 pixels.
  EXPECT_EQ(IMG_zoom_bitmap_rect(h, w, nullptr, &b, 1), packed(500, 400));
  EXPECT_EQ(crop_of(h), (CropRect{100, 100, 333, 266}));
  EXPECT_EQ(slot->zoom_remainder[2], 85);
  EXPECT_EQ(slot->zoom_remainder[3], 170);
  // The next zoom starts from those fractions (and leaves its own 1/16 ones).
  b = PLAT_RECT{0, 0, 450, 300};
  IMG_zoom_bitmap_rect(h, w, nullptr, &b, 1);
  EXPECT_EQ(slot->zoom_remainder[0], 5);
  EXPECT_EQ(slot->zoom_remainder[1], 4);
  EXPECT_EQ(crop_of(h).w, 370);
  EXPECT_EQ(crop_of(h).h, 355);
}

TEST_F(Viewport, DegenerateInputsChangeNothing) {
  int h = image(1000, 800);
  // A click without a drag: a zoom rectangle of no size is one pixel, not a division by zero.
  PLAT_HWND w = window(0, 500, 400);
  PLAT_RECT click{120, 80, 120, 80};
  EXPECT_EQ(IMG_zoom_bitmap_rect(h, w, nullptr, &click, 0), packed(1, 1));
  EXPECT_EQ(crop_of(h), (CropRect{0, 0, 1000, 800}));
  PLAT_RECT dot{5, 5, 0, 0};
  IMG_zoom_bitmap_rect(h, w, &dot, nullptr, 1);
  EXPECT_EQ(crop_of(h), (CropRect{5, 5, 1, 1}));

  // A minimised window has no scale: every entry leaves the view and the bars alone.
  IMG_set_croprect(h, 10, 20, 300, 200);
  PLAT_HWND gone = window(0, 0, 0);
  EXPECT_EQ(IMG_zoom_bitmap(h, gone, 200), 0);
  EXPECT_EQ(IMG_zoom_bitmap_1_to_1(h, gone, 100, 1), 0);
  EXPECT_EQ(IMG_zoom_bitmap_rect(h, gone, nullptr, &click, 0), 0);
  EXPECT_EQ(IMG_scroll_bitmap(h, gone, PLAT_SB_PAGEDOWN, 0, PLAT_WM_HSCROLL), 0);
  PLAT_PAINTSTRUCT ps{0, 0, {0, 0, 10, 10}};
  EXPECT_EQ(IMG_repaint_scroll(h, 0, gone, 1, &ps), 0);
  EXPECT_EQ(crop_of(h), (CropRect{10, 20, 300, 200}));
  EXPECT_FALSE(bars_of(gone).h_shown);

  EXPECT_EQ(IMG_zoom_bitmap_1_to_1(h, w, -100, 0), -1);
  EXPECT_EQ(crop_of(h), (CropRect{10, 20, 300, 200}));
  for (int bad : {-1, 9999}) {
    EXPECT_EQ(IMG_zoom_bitmap(bad, w, 100), -13);
    EXPECT_EQ(IMG_zoom_bitmap_1_to_1(bad, w, 100, 0), -13);
    EXPECT_EQ(IMG_zoom_bitmap_rect(bad, w, nullptr, nullptr, 0), -13);
    EXPECT_EQ(IMG_scroll_bitmap(bad, w, 0, 0, PLAT_WM_VSCROLL), -13);
    EXPECT_EQ(IMG_repaint_scroll(bad, 0, w, 0, &ps), -13);
  }
}

TEST_F(Viewport, LargeImagesNeedSixtyFourBits) {
  // 40000 x 3 pixels at 60000 percent: W x p x 100 passes 2^32.
  TestDib d(40000, 3, 8);
  int h = d.make_handle();
  handles_.push_back(h);
  PLAT_HWND w = window(0, 500, 400);
  EXPECT_EQ(IMG_zoom_bitmap_1_to_1(h, w, 60000, 0), packed(484, 384));
  EXPECT_EQ(crop_of(h), (CropRect{0, 0, 1, 1}));  // less than a pixel across: one pixel
  for (int32_t zoom : {INT32_MAX, 2000000000}) {
    EXPECT_EQ(IMG_zoom_bitmap_1_to_1(h, w, zoom, 1), packed(484, 384));
    EXPECT_EQ(crop_of(h).w, 1);
    EXPECT_EQ(IMG_zoom_bitmap(h, w, zoom), 0);
    EXPECT_EQ(crop_of(h).w, 1);
  }
}

TEST_F(Viewport, ScrollSteps) {
  struct Case {
    int32_t range;
    uint32_t request;
    int32_t start, end;
  };
  const Case cases[] = {
      {3, PLAT_SB_LINEDOWN, 0, 3},  // 3 / 16 and 3 / 4 are 0: a line is the range
      {3, PLAT_SB_PAGEDOWN, 0, 3},
      {12, PLAT_SB_LINEDOWN, 0, 3},  // 12 / 16 is 0: a quarter
      {64, PLAT_SB_LINEDOWN, 10, 14},
      {64, PLAT_SB_LINEUP, 10, 6},
      {64, PLAT_SB_PAGEDOWN, 10, 26},
      {64, PLAT_SB_PAGEUP, 10, 0},  // clamped at the start
      {64, PLAT_SB_PAGEDOWN, 60, 64},
      {64, PLAT_SB_THUMBTRACK | 33u << 16, 10, 33},
      {64, PLAT_SB_THUMBTRACK | 900u << 16, 10, 64},
      {64, PLAT_SB_ENDSCROLL, 10, 10},
      {64, PLAT_SB_THUMBPOSITION | 33u << 16, 10, 10},
  };
  for (bool horizontal : {true, false}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << horizontal << " range " << c.range << " request " << c.request);
      // At one window pixel per image pixel the contents move by the change of position.
      int h = horizontal ? image(100 + c.range, 50) : image(100, 50 + c.range);
      PLAT_HWND w = window(horizontal ? PLAT_WS_HSCROLL : PLAT_WS_VSCROLL, horizontal ? 100 : 116, horizontal ? 66 : 50);
      const int bar = horizontal ? PLAT_SB_HORZ : PLAT_SB_VERT;
      plat_set_scroll_range(w, bar, 0, c.range, 0);
      plat_set_scroll_pos(w, bar, c.start, 0);
      if (horizontal) IMG_set_croprect(h, c.start, 0, 100, 50);
      else IMG_set_croprect(h, 0, c.start, 100, 50);
      int r = IMG_scroll_bitmap(h, w, c.request, 0, horizontal ? PLAT_WM_HSCROLL : PLAT_WM_VSCROLL);
      const int moved = c.end - c.start;
      EXPECT_EQ(r, moved == 0 ? 0 : horizontal ? (moved < 0 ? 1 : 2) : (moved < 0 ? 3 : 4));
      EXPECT_EQ(plat_get_scroll_pos(w, bar), c.end);
      CropRect crop = crop_of(h);
      EXPECT_EQ(horizontal ? crop.x : crop.y, c.end);
      PLAT_RECT u{};
      EXPECT_EQ(plat_get_update_rect(w, &u), moved != 0);
      if (moved) {
        // A move past the client's extent leaves all of it to paint.
        EXPECT_EQ(horizontal ? u.right - u.left : u.bottom - u.top, std::min(moved < 0 ? -moved : moved, horizontal ? 100 : 50));
      }
    }
  }
}

TEST_F(Viewport, SmallScrollsAddUpToTheExactDistance) {
  // 1.5 window pixels per image pixel; a line is one image pixel (range 16).
  int h = image(216, 100);
  PLAT_HWND w = window(PLAT_WS_HSCROLL, 300, 116);
  plat_set_scroll_range(w, PLAT_SB_HORZ, 0, 16, 0);
  IMG_set_croprect(h, 0, 0, 200, 100);
  std::vector<int> steps;
  int total = 0;
  for (int i = 0; i < 10; ++i) {
    EXPECT_EQ(IMG_scroll_bitmap(h, w, PLAT_SB_LINEDOWN, 0, PLAT_WM_HSCROLL), 2);
    PLAT_RECT u;
    plat_get_update_rect(w, &u);
    steps.push_back(u.right - u.left);
    total += u.right - u.left;
    plat_validate_rect(w, nullptr);
  }
  EXPECT_EQ(total, 15);
  EXPECT_EQ(steps, (std::vector<int>{2, 1, 2, 1, 2, 1, 2, 1, 2, 1}));
  // A zoom starts the fractions afresh.
  IMG_zoom_bitmap_1_to_1(h, w, 150, 0);
  EXPECT_EQ(imgkit::slot_get(h)->scroll_remainder[0], 0);
}

// After a scroll and a repaint of what it exposed, the window shows what a full display of the
// new view shows, away from the seam the widened strip covers.
TEST_F(Viewport, RepaintAfterAScrollMatchesAFullDisplay) {
  struct Case {
    int scale;
    bool horizontal;
    uint32_t request;
    int32_t start;
  };
  const Case cases[] = {
      {1, true, PLAT_SB_LINEDOWN, 32}, {1, true, PLAT_SB_PAGEUP, 32}, {1, false, PLAT_SB_LINEDOWN, 32},
      {1, false, PLAT_SB_PAGEUP, 32},
      // Onto the image's far edge, where the widened strip has no image left to show.
      {1, true, PLAT_SB_LINEDOWN, 60}, {1, false, PLAT_SB_LINEDOWN, 60},
      // Zoomed in, the strip is drawn at the view's scale too.
      {2, true, PLAT_SB_LINEDOWN, 32}, {2, true, PLAT_SB_PAGEUP, 32}, {2, false, PLAT_SB_LINEDOWN, 32},
      {2, false, PLAT_SB_LINEUP, 32}, {2, true, PLAT_SB_LINEDOWN, 60}, {2, false, PLAT_SB_LINEDOWN, 60},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "scale " << c.scale << (c.horizontal ? " horizontal " : " vertical ")
                                    << c.request << " from " << c.start);
    const int cw = 120, ch = 96;
    const int vw = cw / c.scale, vh = ch / c.scale;
    int h = image(vw + 64, vh + 64);
    PLAT_HWND w = window(PLAT_WS_HSCROLL | PLAT_WS_VSCROLL, cw + PLAT_SCROLLBAR_SIZE, ch + PLAT_SCROLLBAR_SIZE);
    plat_set_active_window(w);
    plat_set_scroll_range(w, PLAT_SB_HORZ, 0, 64, 0);
    plat_set_scroll_range(w, PLAT_SB_VERT, 0, 64, 0);
    plat_set_scroll_pos(w, PLAT_SB_HORZ, c.start, 0);
    plat_set_scroll_pos(w, PLAT_SB_VERT, c.start, 0);
    IMG_set_croprect(h, c.start, c.start, vw, vh);
    PLAT_HDC dc = plat_get_dc(w);
    ASSERT_EQ(IMG_display_bitmap(h, dc, 0, 0, cw, ch), 0);
    plat_release_dc(w, dc);

    int code = IMG_scroll_bitmap(h, w, c.request, 0, c.horizontal ? PLAT_WM_HSCROLL : PLAT_WM_VSCROLL);
    ASSERT_GT(code, 0);
    PLAT_RECT strip;
    ASSERT_EQ(plat_get_update_rect(w, &strip), 1);
    plat_journal_enable(1);
    PLAT_PAINTSTRUCT ps;
    ASSERT_NE(plat_begin_paint(w, &ps), 0);
    ASSERT_EQ(IMG_repaint_scroll(h, ps.dc, w, code, &ps), 0);
    // The strip reaches 5 pixels across the seam on the scrolled axis.
    bool widened = false;
    for (int i = 0; i < plat_journal_size(); ++i) {
      PLAT_JOURNAL_ENTRY e;
      plat_journal_get(i, &e);
      if (e.operation != PLAT_JOURNAL_BITBLT || e.dc != ps.dc) continue;
      const bool at_edge = c.start == 60;  // the image ends with the strip
      const int wide = strip.right + (c.horizontal && !at_edge ? 5 : 0);
      const int tall = strip.bottom + (c.horizontal || at_edge ? 0 : 5);
      if (c.scale == 1) {
        EXPECT_EQ(e.x, strip.left);
        EXPECT_EQ(e.y, strip.top);
        EXPECT_EQ(e.x + e.width, wide);
        EXPECT_EQ(e.y + e.height, tall);
      } else {  // rounded out to whole image pixels
        EXPECT_LE(e.x, strip.left);
        EXPECT_LE(e.y, strip.top);
        EXPECT_GE(e.x + e.width, wide);
        EXPECT_GE(e.y + e.height, tall);
        EXPECT_LT(e.x + e.width, wide + c.scale);
      }
      widened = true;
    }
    EXPECT_TRUE(widened);
    plat_journal_enable(0);

    PLAT_HWND fresh = window(PLAT_WS_HSCROLL | PLAT_WS_VSCROLL, cw + PLAT_SCROLLBAR_SIZE, ch + PLAT_SCROLLBAR_SIZE);
    PLAT_HDC full = plat_get_dc(fresh);
    ASSERT_EQ(IMG_display_bitmap(h, full, 0, 0, cw, ch), 0);
    int differing = 0;
    for (int y = 0; y < ch; ++y) {
      for (int x = 0; x < cw; ++x) {
        // The seam: the strip's inner edge, and the 5 pixels past it.
        const int from_seam = c.horizontal ? (strip.left == 0 ? x - strip.right : strip.left - 1 - x)
                                           : (strip.top == 0 ? y - strip.bottom : strip.top - 1 - y);
        if (from_seam >= -1 && from_seam < 5) continue;
        if (plat_get_pixel(ps.dc, x, y) != plat_get_pixel(full, x, y)) ++differing;
      }
    }
    EXPECT_EQ(differing, 0);
    plat_end_paint(w, &ps);
    plat_release_dc(fresh, full);
    plat_set_active_window(0);
  }
}

}  // namespace
