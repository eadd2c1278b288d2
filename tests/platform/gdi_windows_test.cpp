// Windows with frames: scroll bars and the client area they leave, the update region, painting,
// scrolling client pixels, and the message queue.
#include <gtest/gtest.h>

#include <vector>

#include "imgkit_platform.h"
#include "platform/testing/gdi_instruments.h"

namespace {

// Watches framed windows from outside, through the client rectangle, the update region, the pixels
// and the messages their procedure receives. Windows made with recorder log what arrives in g_seen
// and hand it on to the default procedure, so they still behave like plain ones. The fixture
// empties the log before a test, then drains the queue and compares the window and DC counts after
// it. A test must therefore destroy its windows and release its DCs itself.
struct Seen {
  PLAT_HWND window;
  uint32_t message;
  PLAT_WPARAM wparam;
  PLAT_LPARAM lparam;
};
// Global because a window procedure is a plain function pointer and has no context argument to
// carry a log.
std::vector<Seen> g_seen;

// Logging comes before the default handling, so messages stand in g_seen in the order they
// arrived, even if that handling sends more.
PLAT_LRESULT recorder(PLAT_HWND window, uint32_t message, PLAT_WPARAM wparam, PLAT_LPARAM lparam) {
  g_seen.push_back(Seen{window, message, wparam, lparam});
  return plat_def_window_proc(window, message, wparam, lparam);
}

class Windows : public ::testing::Test {
 protected:
  void SetUp() override {
    g_seen.clear();
    windows_ = plat_gdi_live_objects(PLAT_OBJ_WINDOW);
    dcs_ = plat_gdi_live_objects(PLAT_OBJ_DC);
  }
  void TearDown() override {
    PLAT_MSG m;
    // A message can stay queued after its window is destroyed, so what a test left behind would
    // otherwise reach the next one.
    while (plat_peek_message(&m, 0, 0, 0, PLAT_PM_REMOVE)) {
    }
    // The source gets a pointer to a local of the test body, so it must not stay installed for
    // later tests.
    plat_set_message_source(nullptr, nullptr);
    EXPECT_EQ(plat_gdi_live_objects(PLAT_OBJ_WINDOW), windows_);
    EXPECT_EQ(plat_gdi_live_objects(PLAT_OBJ_DC), dcs_);
  }
  long windows_ = 0, dcs_ = 0;
};

PLAT_RECT client_of(PLAT_HWND w) {
  // Starting from -1 keeps a call that fills in nothing from passing as an empty client area.
  PLAT_RECT r{-1, -1, -1, -1};
  plat_get_client_rect(w, &r);
  return r;
}

TEST_F(Windows, BarsTakeTheirSpaceFromTheClientAndTellTheProcedureAtOnce) {
  PLAT_HWND w = plat_create_window(PLAT_WS_VSCROLL, 200, 100, recorder);
  ASSERT_NE(w, 0);
  EXPECT_EQ(client_of(w).right, 200 - PLAT_SCROLLBAR_SIZE);
  EXPECT_EQ(client_of(w).bottom, 100);
  EXPECT_TRUE(g_seen.empty());  // making the window is not a change of size

  struct Step {
    int bar;
    int32_t min, max;
    uint32_t style;
    int32_t cw, ch;
  };
  // The steps build on each other, so their order matters. The vertical bar is there from
  // creation; a bar takes 16 pixels, so adding the horizontal one gives 200 - 16 by 100 - 16.
  // Hiding the vertical bar then returns the width, and hiding the other the height.
  const Step steps[] = {
      {PLAT_SB_HORZ, 0, 50, PLAT_WS_HSCROLL | PLAT_WS_VSCROLL, 184, 84},  // shows the bar
      {PLAT_SB_HORZ, 0, 70, PLAT_WS_HSCROLL | PLAT_WS_VSCROLL, 184, 84},  // already shown
      {PLAT_SB_VERT, 5, 5, PLAT_WS_HSCROLL, 200, 84},                     // min = max hides
      {PLAT_SB_HORZ, 0, 0, 0, 200, 100},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.max);
    g_seen.clear();
    const PLAT_RECT before = client_of(w);
    ASSERT_EQ(plat_set_scroll_range(w, s.bar, s.min, s.max, 1), 1);
    EXPECT_EQ(static_cast<uint32_t>(plat_get_window_long(w, PLAT_GWL_STYLE)), s.style);
    EXPECT_EQ(client_of(w).right, s.cw);
    EXPECT_EQ(client_of(w).bottom, s.ch);
    // The second step alters the range but not the size, so it must send no message at all.
    const bool changed = before.right != s.cw || before.bottom != s.ch;
    ASSERT_EQ(g_seen.size(), changed ? 1u : 0u);
    if (changed) {
      EXPECT_EQ(g_seen[0].message, static_cast<uint32_t>(PLAT_WM_SIZE));
      // The height sits in the high 16 bits and the width in the low ones: 84 << 16 | 184 is
      // 5505208.
      EXPECT_EQ(g_seen[0].lparam, static_cast<PLAT_LPARAM>(s.ch << 16 | s.cw));
    }
  }
  // Positions stay inside the range.
  plat_set_scroll_range(w, PLAT_SB_HORZ, 0, 40, 0);
  // 99 lies beyond the range 0 to 40 and is held at 40.
  plat_set_scroll_pos(w, PLAT_SB_HORZ, 99, 1);
  EXPECT_EQ(plat_get_scroll_pos(w, PLAT_SB_HORZ), 40);
  // Narrowing the range pulls the stored position down with it, from 40 to 10, without another
  // call to set it.
  plat_set_scroll_range(w, PLAT_SB_HORZ, 0, 10, 0);
  EXPECT_EQ(plat_get_scroll_pos(w, PLAT_SB_HORZ), 10);
  plat_window_destroy(w);
}

TEST_F(Windows, AClientAreaOfNothingDrawsNothing) {
  PLAT_HWND w = plat_create_window(PLAT_WS_HSCROLL | PLAT_WS_VSCROLL, 10, 10, nullptr);
  ASSERT_NE(w, 0);
  // The bars want 16 pixels out of 10; the size stops at 0 and does not go negative.
  EXPECT_EQ(client_of(w).right, 0);
  EXPECT_EQ(client_of(w).bottom, 0);
  PLAT_HDC dc = plat_get_dc(w);
  ASSERT_NE(dc, 0);
  // Drawing into an empty area counts as success, while reading a pixel from it has no answer and
  // gives the invalid colour.
  EXPECT_EQ(plat_pat_blt(dc, 0, 0, 10, 10, PLAT_BLACKNESS), 1);
  EXPECT_EQ(plat_get_pixel(dc, 0, 0), PLAT_CLR_INVALID);
  EXPECT_EQ(plat_scroll_window(w, 3, 3, nullptr, nullptr), 1);
  plat_release_dc(w, dc);
  // Restored, the area is new and needs painting.
  ASSERT_EQ(plat_set_window_size(w, 40, 30), 1);
  PLAT_RECT u;
  ASSERT_EQ(plat_get_update_rect(w, &u), 1);
  // 40 - 16 and 30 - 16: the update region covers the whole client area without the bars.
  EXPECT_EQ(u.right, 24);
  EXPECT_EQ(u.bottom, 14);
  plat_window_destroy(w);
}

TEST_F(Windows, ScrollingMovesPixelsAndLeavesTheStripToPaint) {
  struct Case {
    int32_t dx, dy;
    PLAT_RECT strip;
  };
  // The strip is the part with no pixels to move in, and its right and bottom edges are exclusive.
  // Moving by 3 opens columns 0 to 2, moving by -2 opens columns 6 and 7, and moving by 20 in a
  // window 8 wide leaves the whole client to paint.
  const Case cases[] = {
      {3, 0, {0, 0, 3, 6}}, {-2, 0, {6, 0, 8, 6}}, {0, 4, {0, 0, 8, 4}}, {0, -1, {0, 5, 8, 6}}, {20, 0, {0, 0, 8, 6}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.dx << "," << c.dy);
    PLAT_HWND w = plat_window_create(8, 6);
    PLAT_HDC dc = plat_get_dc(w);
    // A pattern in which every pixel differs.
    for (int y = 0; y < 6; ++y)
      for (int x = 0; x < 8; ++x) {
        // The largest values are 7 * 30 = 210 and 5 * 40 = 200, so no channel overflows and the 48
        // colours differ. Blue stays at 7, so none of them can be mistaken for the erased white.
        PLAT_HBRUSH b = plat_create_solid_brush(PLAT_RGB(x * 30, y * 40, 7));
        PLAT_HGDIOBJ old = plat_select_object(dc, b);
        plat_pat_blt(dc, x, y, 1, 1, PLAT_PATCOPY);
        // The old brush goes back first, so that the new one is no longer selected when it is
        // deleted.
        plat_select_object(dc, old);
        plat_delete_object(b);
      }
    ASSERT_EQ(plat_scroll_window(w, c.dx, c.dy, nullptr, nullptr), 1);
    for (int y = 0; y < 6; ++y)
      for (int x = 0; x < 8; ++x) {
        int sx = x - c.dx, sy = y - c.dy;
        // Pixels whose source lies outside the client belong to the strip. With dx = 3, (4, 2)
        // must show what was at (1, 2), while (2, 2) would come from x = -1 and is skipped.
        if (sx < 0 || sy < 0 || sx >= 8 || sy >= 6) continue;
        ASSERT_EQ(plat_get_pixel(dc, x, y), PLAT_RGB(sx * 30, sy * 40, 7)) << x << "," << y;
      }
    PLAT_RECT u;
    // The rectangle must match the strip exactly, so nothing else may be pending from making or
    // drawing on the window.
    ASSERT_EQ(plat_get_update_rect(w, &u), 1);
    EXPECT_EQ(u.left, c.strip.left);
    EXPECT_EQ(u.top, c.strip.top);
    EXPECT_EQ(u.right, c.strip.right);
    EXPECT_EQ(u.bottom, c.strip.bottom);
    // Painting hands over the strip, erased, and empties the region.
    PLAT_PAINTSTRUCT ps;
    ASSERT_NE(plat_begin_paint(w, &ps), 0);
    EXPECT_EQ(ps.paint.left, c.strip.left);
    EXPECT_EQ(ps.paint.right, c.strip.right);
    EXPECT_EQ(plat_get_pixel(dc, c.strip.left, c.strip.top), PLAT_RGB(255, 255, 255));
    plat_end_paint(w, &ps);
    EXPECT_EQ(plat_get_update_rect(w, &u), 0);
    plat_release_dc(w, dc);
    plat_window_destroy(w);
  }
}

TEST_F(Windows, TheLoopTakesPostedMessagesThenPaintsAndEndsOnQuit) {
  PLAT_HWND w = plat_create_window(0, 20, 20, recorder);
  plat_post_message(w, PLAT_WM_USER, 1, 0);
  plat_post_message(w, PLAT_WM_USER + 1, 2, 0);
  plat_invalidate_rect(w, nullptr, 1);
  PLAT_MSG m;
  std::vector<uint32_t> order;
  int r;
  // The result is positive for an ordinary message, 0 for quit and -1 when nothing more can come.
  // The loop stops on the last two, and r tells them apart.
  while ((r = plat_get_message(&m, 0, 0, 0)) > 0) {
    order.push_back(m.message);
    plat_dispatch_message(&m);  // the default procedure validates on paint
    // Quit is posted from the paint step, so the loop cannot end before painting has had its turn;
    // the 7 comes back as wparam.
    if (m.message == PLAT_WM_PAINT) plat_post_quit_message(7);
  }
  EXPECT_EQ(r, 0);
  EXPECT_EQ(m.message, static_cast<uint32_t>(PLAT_WM_QUIT));
  EXPECT_EQ(m.wparam, 7u);
  EXPECT_EQ(order, (std::vector<uint32_t>{PLAT_WM_USER, PLAT_WM_USER + 1, PLAT_WM_PAINT}));
  // Two user messages and the paint: quit ends the loop before it is dispatched.
  EXPECT_EQ(g_seen.size(), 3u);

  // A window that never paints cannot keep the loop from ending.
  plat_invalidate_rect(w, nullptr, 0);
  plat_post_quit_message(0);
  // Quit is taken ahead of the pending paint, which the next call then delivers.
  EXPECT_EQ(plat_get_message(&m, 0, 0, 0), 0);
  // A loop that takes the paint message and never paints is not asked again until the region
  // changes: draining the queue ends.
  ASSERT_EQ(plat_get_message(&m, 0, 0, 0), 1);
  EXPECT_EQ(m.message, static_cast<uint32_t>(PLAT_WM_PAINT));
  // The region is still not empty here, but its paint message has been handed out once already.
  EXPECT_EQ(plat_get_message(&m, 0, 0, 0), -1);
  PLAT_RECT part{0, 0, 5, 5};
  plat_invalidate_rect(w, &part, 0);
  // Peeking without removing leaves the request in place, so it takes the validation below to
  // clear it.
  EXPECT_EQ(plat_peek_message(&m, w, PLAT_WM_PAINT, PLAT_WM_PAINT, PLAT_PM_NOREMOVE), 1);
  EXPECT_EQ(plat_peek_message(&m, w, PLAT_WM_USER, PLAT_WM_USER, PLAT_PM_NOREMOVE), 0);  // outside the filter
  // Nothing queued, nothing to paint, nothing that could arrive: no waiting for ever.
  plat_validate_rect(w, nullptr);
  EXPECT_EQ(plat_get_message(&m, 0, 0, 0), -1);
  plat_window_destroy(w);
}

TEST_F(Windows, AMessageSourceIsAskedWhenTheQueueIsEmpty) {
  PLAT_HWND w = plat_window_create(4, 4);
  struct Ctx {
    PLAT_HWND w;
    int calls;
  } ctx{w, 0};
  // The lambda captures nothing, so it converts to a plain function pointer and keeps its state in
  // ctx. Returning 0 means ask again and -1 means nothing will come. The first get uses calls 1
  // and 2, the second of which posts 'q'; the second get uses call 3 and ends with -1.
  plat_set_message_source(
      [](void* p) {
        auto* c = static_cast<Ctx*>(p);
        if (++c->calls > 2) return -1;
        if (c->calls == 2) plat_post_message(c->w, PLAT_WM_CHAR, 'q', 0);
        return 0;  // the first call waited and saw nothing
      },
      &ctx);
  PLAT_MSG m;
  ASSERT_EQ(plat_get_message(&m, 0, 0, 0), 1);
  EXPECT_EQ(m.message, static_cast<uint32_t>(PLAT_WM_CHAR));
  EXPECT_EQ(m.wparam, static_cast<PLAT_WPARAM>('q'));
  EXPECT_EQ(plat_get_message(&m, 0, 0, 0), -1);
  EXPECT_EQ(ctx.calls, 3);
  plat_window_destroy(w);
}

TEST_F(Windows, TheProcedureSlotIsPointerWide) {
  PLAT_HWND w = plat_create_window(0, 4, 4, nullptr);
  EXPECT_EQ(plat_get_window_long_ptr(w, PLAT_GWLP_WNDPROC), reinterpret_cast<intptr_t>(&plat_def_window_proc));
  intptr_t old = plat_set_window_long_ptr(w, PLAT_GWLP_WNDPROC, reinterpret_cast<intptr_t>(&recorder));
  EXPECT_EQ(old, reinterpret_cast<intptr_t>(&plat_def_window_proc));
  plat_send_message(w, PLAT_WM_USER, 0, 0);
  EXPECT_EQ(g_seen.size(), 1u);
  // On a 64-bit platform this is 0x5555555555555555, with bits set in both halves, so a slot cut
  // to 32 bits would return something else.
  const intptr_t wide = static_cast<intptr_t>(UINTPTR_MAX / 3);
  plat_set_window_long_ptr(w, PLAT_GWLP_USERDATA, wide);
  EXPECT_EQ(plat_get_window_long_ptr(w, PLAT_GWLP_USERDATA), wide);
  plat_window_destroy(w);
  // A message for a window that is gone reaches no procedure.
  EXPECT_EQ(plat_send_message(w, PLAT_WM_USER, 0, 0), 0);
  // Posting does queue the message; it is the dispatch that finds no procedure, so the log stays
  // at the one entry from before.
  plat_post_message(w, PLAT_WM_USER, 0, 0);
  PLAT_MSG m;
  ASSERT_EQ(plat_get_message(&m, 0, 0, 0), 1);
  EXPECT_EQ(plat_dispatch_message(&m), 0);
  EXPECT_EQ(g_seen.size(), 1u);
}

}  // namespace
