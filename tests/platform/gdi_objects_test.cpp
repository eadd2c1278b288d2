// Graphics objects: per-kind handles, selection rules, DC state and mapping, capabilities and
// escapes, the journal and the live-object counters.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cstring>

#include "imgkit_platform.h"
#include "platform/testing/gdi_instruments.h"
#include "support/address_limit.h"

namespace {

// Drives the graphics layer through integer handles and judges it by return codes, by values and
// pixels read back, and by the number of live objects of a kind. Several tests take that number
// first and compare it at the end, so an object left behind or freed twice shows up as a
// difference. Handles move from a create call, through selection into a DC, to a delete call, and
// the tests refuse to take a step out of turn for granted: they try it and expect 0. The journal
// and the address limit reach beyond a single object, so the tests that change them put them back.
long live(int kind) { return plat_gdi_live_objects(kind); }

// The counts are compared with a baseline, not with fixed numbers, because objects made elsewhere
// in the process may already be alive.
TEST(GdiObjects, HandlesOfTheWrongKindOrFreedAreRefused) {
  long bitmaps = live(PLAT_OBJ_BITMAP), palettes = live(PLAT_OBJ_PALETTE);
  PLAT_PALETTEENTRY e[2] = {{1, 2, 3, 0}, {4, 5, 6, 0}};
  PLAT_HPALETTE pal = plat_create_palette(0x300, 2, e);
  PLAT_HBITMAP bm = plat_create_bitmap(3, 2, 1, 1, nullptr);
  ASSERT_GT(pal, 0);
  ASSERT_GT(bm, 0);
  EXPECT_EQ(live(PLAT_OBJ_BITMAP), bitmaps + 1);
  EXPECT_EQ(live(PLAT_OBJ_PALETTE), palettes + 1);
  PLAT_BITMAP info;
  EXPECT_EQ(plat_get_object(bm, sizeof info, &info), static_cast<int>(sizeof info));
  EXPECT_EQ(info.width, 3);
  EXPECT_EQ(info.bits_pixel, 1);
  // Three pixels at one bit fit in one byte, but bitmap rows are padded to a multiple of 16 bits,
  // which gives 2.
  EXPECT_EQ(info.width_bytes, 2);
  // A live handle of another kind, numbers from zero down, the number just after the bitmap's, and
  // the largest 32-bit int. The loop prints h, so a failure names the entry at fault.
  const PLAT_HGDIOBJ refused[] = {pal, -1, -14, 0, bm + 1, 0x7FFFFFFF};
  for (PLAT_HGDIOBJ h : refused) EXPECT_EQ(plat_get_object(h, sizeof info, &info), 0) << h;
  EXPECT_EQ(plat_get_palette_entries(bm, 0, 2, e), 0);
  EXPECT_EQ(plat_select_palette(plat_get_dc(0), bm, 0), 0);
  EXPECT_EQ(plat_delete_object(bm), 1);
  // The second delete must fail without lowering the counter again; the baseline check at the end
  // would catch that.
  EXPECT_EQ(plat_delete_object(bm), 0);
  EXPECT_EQ(plat_get_object(bm, sizeof info, &info), 0);
  EXPECT_EQ(plat_delete_object(pal), 1);
  // Stock objects belong to the layer, so a caller cannot delete them.
  EXPECT_EQ(plat_delete_object(plat_get_stock_object(PLAT_DEFAULT_PALETTE)), 0);
  EXPECT_EQ(live(PLAT_OBJ_BITMAP), bitmaps);
  EXPECT_EQ(live(PLAT_OBJ_PALETTE), palettes);
}

TEST(GdiObjects, MemoryDcsAndBitmapSelection) {
  long dcs = live(PLAT_OBJ_DC), bitmaps = live(PLAT_OBJ_BITMAP);
  PLAT_HDC screen = plat_get_dc(0);
  PLAT_HDC a = plat_create_compatible_dc(screen);
  PLAT_HDC b = plat_create_compatible_dc(screen);
  // A fresh memory DC holds a 1 x 1 monochrome bitmap, so bitmaps compatible with it are mono.
  PLAT_HBITMAP mono = plat_create_compatible_bitmap(a, 4, 4);
  PLAT_HBITMAP colour = plat_create_compatible_bitmap(screen, 4, 4);
  PLAT_BITMAP info;
  plat_get_object(mono, sizeof info, &info);
  EXPECT_EQ(info.bits_pixel, 1);
  plat_get_object(colour, sizeof info, &info);
  // The screen's depth can be configured, so the expected value is asked for, not written as a
  // number.
  EXPECT_EQ(info.bits_pixel, plat_get_device_caps(screen, PLAT_BITSPIXEL));
  PLAT_HGDIOBJ stock = plat_select_object(a, colour);
  EXPECT_NE(stock, 0);
  EXPECT_EQ(plat_select_object(b, colour), 0);  // one DC at a time
  EXPECT_EQ(plat_delete_object(colour), 0);      // still selected
  EXPECT_EQ(plat_select_object(screen, mono), 0);  // only memory DCs hold bitmaps
  // Getting colour back here shows that the refused selection and the refused delete above left it
  // selected in a.
  EXPECT_EQ(plat_select_object(a, stock), colour);
  // The DC b started with the same stock bitmap that a holds again by now, so the rule of one DC
  // at a time does not extend to the stock bitmap.
  EXPECT_EQ(plat_select_object(b, colour), stock);
  // Deleting the DC releases its bitmap, not the bitmap itself.
  EXPECT_EQ(plat_delete_dc(b), 1);
  EXPECT_EQ(plat_delete_object(colour), 1);
  EXPECT_EQ(plat_delete_object(mono), 1);
  EXPECT_EQ(plat_delete_dc(a), 1);
  EXPECT_EQ(plat_delete_dc(a), 0);
  EXPECT_EQ(plat_release_dc(0, screen), 1);
  EXPECT_EQ(live(PLAT_OBJ_DC), dcs);
  EXPECT_EQ(live(PLAT_OBJ_BITMAP), bitmaps);
}

// Unlike a selected bitmap, a selected palette may be deleted. The DC then refers to it twice, in
// its current state and in the state saved below, and restoring must not bring the dead handle
// back.
TEST(GdiObjects, DeletingASelectedPaletteLeavesNoDanglingSelection) {
  PLAT_HDC dc = plat_create_memory_device(8, 2, 2);
  PLAT_PALETTEENTRY e[1] = {{9, 9, 9, 0}};
  PLAT_HPALETTE pal = plat_create_palette(0x300, 1, e);
  PLAT_HPALETTE stock = plat_select_palette(dc, pal, 0);
  plat_save_dc(dc);
  EXPECT_EQ(plat_delete_object(pal), 1);
  plat_restore_dc(dc, -1);
  EXPECT_EQ(plat_realize_palette(dc), 0);  // the stock palette, whose colours are all static
  PLAT_PALETTEENTRY e2[1] = {{7, 7, 7, 0}};
  PLAT_HPALETTE other = plat_create_palette(0x300, 1, e2);
  // The returned previous selection is the stock palette, which proves that the restored state had
  // fallen back to it.
  EXPECT_EQ(plat_select_palette(dc, other, 0), stock);
  plat_select_palette(dc, stock, 0);
  plat_delete_object(other);
  plat_delete_memory_device(dc);
}

TEST(GdiObjects, MappingModes) {
  PLAT_DEVICE_CONFIG c{};
  // 254 dots per inch is 10 per millimetre, so the metric case comes out in whole pixels.
  c.bits = 24, c.width = 100, c.height = 100, c.dpi_x = 254, c.dpi_y = 254;
  PLAT_HDC dc = plat_create_memory_device_ex(&c);
  // Expected points follow (in - window_org) * viewport_ext / window_ext + viewport_org. With
  // text, x is 20 - 10 + 3 = 13; with 2 x 3, y is 5 * 30 / 10 = 15; with y up, 5 * -1 + 50 = 45.
  // Isotropic has scales 2 and 3 and uses 2 on both axes. The two metric and English modes keep
  // their own scale whatever extents are passed: 100 units of 0.01 inch are 254 pixels, not 100.
  struct Case {
    const char* what;
    int mode;
    PLAT_POINT window_org, viewport_org;
    PLAT_SIZE window_ext, viewport_ext;
    PLAT_POINT in, out;
  } cases[] = {
      {"text with origins", PLAT_MM_TEXT, {10, 5}, {3, 4}, {9, 9}, {9, 9}, {20, 20}, {13, 19}},
      {"anisotropic 2 x 3", PLAT_MM_ANISOTROPIC, {0, 0}, {0, 0}, {10, 10}, {20, 30}, {5, 5}, {10, 15}},
      {"anisotropic y up", PLAT_MM_ANISOTROPIC, {0, 0}, {0, 50}, {1, 1}, {1, -1}, {5, 5}, {5, 45}},
      {"isotropic keeps the smaller scale", PLAT_MM_ISOTROPIC, {0, 0}, {0, 0}, {10, 10}, {20, 30}, {5, 5}, {10, 10}},
      {"lometric: 0.1 mm at 254 dpi is 1 pixel, y up", PLAT_MM_LOMETRIC, {0, 0}, {0, 0}, {1, 1}, {1, 1}, {30, 40}, {30, -40}},
      {"loenglish: 0.01 inch", PLAT_MM_LOENGLISH, {0, 0}, {0, 0}, {1, 1}, {1, 1}, {100, -100}, {254, 254}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    // Saving before and restoring after keeps one case's mode, origins and extents from leaking
    // into the next.
    plat_save_dc(dc);
    // The mode goes first, since it decides whether extents count. Window extents go before
    // viewport extents, the order Win32 asks for in the isotropic mode.
    plat_set_map_mode(dc, k.mode);
    plat_set_window_org_ex(dc, k.window_org.x, k.window_org.y, nullptr);
    plat_set_viewport_org_ex(dc, k.viewport_org.x, k.viewport_org.y, nullptr);
    plat_set_window_ext_ex(dc, k.window_ext.cx, k.window_ext.cy, nullptr);
    plat_set_viewport_ext_ex(dc, k.viewport_ext.cx, k.viewport_ext.cy, nullptr);
    PLAT_POINT p = k.in;
    plat_lp_to_dp(dc, &p, 1);
    EXPECT_EQ(p.x, k.out.x);
    EXPECT_EQ(p.y, k.out.y);
    EXPECT_EQ(plat_restore_dc(dc, -1), 1);
    EXPECT_EQ(plat_get_map_mode(dc), PLAT_MM_TEXT);
    PLAT_POINT o;
    plat_get_window_org_ex(dc, &o);
    EXPECT_EQ(o.x, 0);
  }
  // The loop paired its saves and restores, so the stack is empty again and there is no state to
  // go back to.
  EXPECT_EQ(plat_restore_dc(dc, -1), 0);  // nothing saved
  EXPECT_EQ(plat_set_map_mode(dc, 99), 0);
  plat_delete_memory_device(dc);
}

TEST(GdiObjects, CapabilitiesAndEscapesAsConfigured) {
  PLAT_DEVICE_CONFIG c{};
  c.bits = 8, c.width = 64, c.height = 32;
  PLAT_HDC palette_dc = plat_create_memory_device_ex(&c);
  PLAT_HDC rgb_dc = plat_create_memory_device(24, 8, 8);
  PLAT_HDC mono_dc = plat_create_memory_device(1, 8, 8);
  EXPECT_EQ(plat_get_device_caps(palette_dc, PLAT_BITSPIXEL), 8);
  EXPECT_EQ(plat_get_device_caps(palette_dc, PLAT_HORZRES), 64);
  EXPECT_EQ(plat_get_device_caps(palette_dc, PLAT_VERTRES), 32);
  EXPECT_TRUE(plat_get_device_caps(palette_dc, PLAT_RASTERCAPS) & PLAT_RC_PALETTE);
  EXPECT_FALSE(plat_get_device_caps(rgb_dc, PLAT_RASTERCAPS) & PLAT_RC_PALETTE);
  // Above 8 bits per pixel the colour count is reported as -1; one bit gives 2.
  EXPECT_EQ(plat_get_device_caps(rgb_dc, PLAT_NUMCOLORS), -1);
  EXPECT_EQ(plat_get_device_caps(mono_dc, PLAT_NUMCOLORS), 2);
  // This device was made without a resolution, and 96 is what it then reports.
  EXPECT_EQ(plat_get_device_caps(rgb_dc, PLAT_LOGPIXELSX), 96);
  // Displays answer no technology and no scaling.
  char tech[40];
  // Filling the buffer first makes a write by the refused escape visible.
  std::memset(tech, 'x', sizeof tech);
  EXPECT_EQ(plat_escape(rgb_dc, PLAT_GETTECHNOLOGY, 0, nullptr, tech), 0);
  EXPECT_EQ(tech[0], 'x');
  int32_t asked = PLAT_GETSCALINGFACTOR;
  // The query takes the number of the escape in question through its input pointer, and the answer
  // is the return value.
  EXPECT_EQ(plat_escape(rgb_dc, PLAT_QUERYESCSUPPORT, sizeof asked, &asked, nullptr), 0);
  PLAT_DEVICE_CONFIG s{};
  // The flags in escapes choose what the device answers, so the query that gave 0 above gives 1
  // here.
  s.bits = 24, s.width = 8, s.height = 8, s.escapes = PLAT_ESC_TECHNOLOGY | PLAT_ESC_SCALING;
  s.technology = "Plotter", s.scaling = PLAT_POINT{1, 2};
  PLAT_HDC special = plat_create_memory_device_ex(&s);
  EXPECT_EQ(plat_escape(special, PLAT_QUERYESCSUPPORT, sizeof asked, &asked, nullptr), 1);
  PLAT_POINT f{};
  EXPECT_EQ(plat_escape(special, PLAT_GETSCALINGFACTOR, 0, nullptr, &f), 1);
  EXPECT_EQ(f.y, 2);
  EXPECT_EQ(plat_escape(special, PLAT_GETTECHNOLOGY, 0, nullptr, tech), 1);
  EXPECT_STREQ(tech, "Plotter");
  for (PLAT_HDC dc : {palette_dc, rgb_dc, mono_dc, special}) plat_delete_memory_device(dc);
}

TEST(GdiObjects, JournalRecordsDeviceRectangles) {
  PLAT_HDC dc = plat_create_memory_device(24, 10, 10);
  plat_set_map_mode(dc, PLAT_MM_ANISOTROPIC);
  // The window extent stays at 1 x 1, so the scale is 2: the rectangle at (1, 1) of 3 x 2 units
  // covers 6 x 4 pixels from (2, 2).
  plat_set_viewport_ext_ex(dc, 2, 2, nullptr);
  plat_journal_enable(1);
  plat_pat_blt(dc, 1, 1, 3, 2, PLAT_PATCOPY);
  // A refused call must leave no entry, which is why the journal size below is 1 and not 2.
  EXPECT_EQ(plat_pat_blt(dc, 0, 0, 1, 1, PLAT_SRCCOPY), 0);  // needs a source
  ASSERT_EQ(plat_journal_size(), 1);
  PLAT_JOURNAL_ENTRY e;
  ASSERT_EQ(plat_journal_get(0, &e), 1);
  EXPECT_EQ(e.operation, PLAT_JOURNAL_PATBLT);
  EXPECT_EQ(e.x, 2);
  EXPECT_EQ(e.width, 6);
  EXPECT_EQ(e.height, 4);
  EXPECT_EQ(e.rop, PLAT_PATCOPY);
  EXPECT_EQ(plat_journal_get(1, &e), 0);
  plat_journal_enable(0);
  // The filled area spans x 2 to 7 and y 2 to 5, so (2, 2) is its first pixel and (8, 8) lies
  // outside, still black as the device was made.
  EXPECT_EQ(plat_get_pixel(dc, 2, 2), PLAT_RGB(255, 255, 255));  // the white stock brush
  EXPECT_EQ(plat_get_pixel(dc, 8, 8), PLAT_RGB(0, 0, 0));
  plat_delete_memory_device(dc);
}

TEST(GdiObjects, WindowsAndTheScreen) {
  long windows = live(PLAT_OBJ_WINDOW);
  PLAT_DEVICE_CONFIG c{};
  c.bits = 8, c.width = 320, c.height = 200;
  ASSERT_EQ(plat_screen_configure(&c), 0);
  PLAT_HWND w = plat_window_create(30, 20);
  ASSERT_GT(w, 0);
  // The return value is the window active before, here none.
  EXPECT_EQ(plat_set_active_window(w), 0);
  EXPECT_EQ(plat_get_active_window(), w);
  PLAT_HDC dc = plat_get_dc(w);
  int32_t width, height, bits;
  ASSERT_EQ(plat_surface_size(dc, &width, &height, &bits), 1);
  // A window without scroll bars draws over its full size, and its depth follows the 8-bit screen
  // configured above.
  EXPECT_EQ(width, 30);
  EXPECT_EQ(bits, 8);
  EXPECT_EQ(plat_get_pixel(dc, 0, 0), PLAT_RGB(255, 255, 255));
  // A DC has to be released against the window it was got from; the failed attempt leaves it valid
  // for the next call.
  EXPECT_EQ(plat_release_dc(0, dc), 0);  // not the screen's
  EXPECT_EQ(plat_release_dc(w, dc), 1);
  EXPECT_EQ(plat_window_destroy(w), 1);
  EXPECT_EQ(plat_get_active_window(), 0);
  EXPECT_EQ(plat_get_dc(w), 0);
  EXPECT_EQ(live(PLAT_OBJ_WINDOW), windows);
  ASSERT_EQ(plat_screen_configure(nullptr), 0);
}

// A surface that cannot be had is a failed call (0), not a bad_alloc unwinding into the caller,
// and leaves no object behind. The address space is capped a little above what is in use while
// the surface is asked for.
TEST(GdiObjects, ASurfaceBeyondTheAddressSpaceIsAFailedCall) {
  if (testsupport::kAddressSanitizer) GTEST_SKIP() << testsupport::kNoCapUnderSanitizer;
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_AS, &saved), 0);
  rlimit capped = saved;
  // The cap leaves 64 MiB of headroom, while each surface needs 16000 * 16000 * 3 = 768,000,000
  // bytes, so neither can be mapped.
  capped.rlim_cur = testsupport::address_space_in_use() + (rlim_t{64} << 20);
  // With a lower limit already in force, the cap would raise it instead of tightening it.
  if (saved.rlim_cur != RLIM_INFINITY && saved.rlim_cur < capped.rlim_cur) GTEST_SKIP() << "already limited";
  // The variable devices holds the bitmap count; the DC count is in dcs.
  long devices = live(PLAT_OBJ_BITMAP), dcs = live(PLAT_OBJ_DC);
  ASSERT_EQ(setrlimit(RLIMIT_AS, &capped), 0);
  PLAT_HDC dc = plat_create_memory_device(24, 16000, 16000);  // 768 MB of pixels
  PLAT_HBITMAP bm = plat_create_bitmap(16000, 16000, 1, 24, nullptr);
  // The limit is lifted before anything is checked, because a failing expectation allocates memory
  // for its message.
  setrlimit(RLIMIT_AS, &saved);
  EXPECT_EQ(dc, 0);
  EXPECT_EQ(bm, 0);
  EXPECT_EQ(live(PLAT_OBJ_BITMAP), devices);
  EXPECT_EQ(live(PLAT_OBJ_DC), dcs);
  // The layer works on afterwards.
  PLAT_HDC small = plat_create_memory_device(24, 16, 16);
  EXPECT_GT(small, 0);
  EXPECT_EQ(plat_delete_memory_device(small), 1);
}

}  // namespace
