// Printers that print: PBM pages from the monochrome raster printer, PostScript that
// Ghostscript renders to the same pixels as the page raster.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "imgkit_platform.h"
#include "support/dib_fixture.h"
#include "support/test_support.h"

using testsupport::rgb;
using testsupport::TempDir;
using testsupport::TestDib;

namespace {

// Binary mode keeps the bytes as written. A file that can't be opened gives an empty string, so
// the searches in the caller fail.
std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The page number in the output pattern starts at 1, so two pages give page-001.pbm and
// page-002.pbm. The configuration leaves the resolution at zero, which the printer reports as 300
// dpi.
TEST(GdiPrinter, MonoPrinterWritesEachPageAsPbm) {
  TempDir dir;
  std::string pattern = dir.file("page-%03d.pbm");
  PLAT_PRINTER_CONFIG c{};
  c.kind = PLAT_PRINTER_RASTER_MONO;
  c.page_width = 20, c.page_height = 10;
  c.output = pattern.c_str();
  PLAT_HDC dc = plat_create_printer(&c);
  ASSERT_NE(dc, 0);
  EXPECT_EQ(plat_get_device_caps(dc, PLAT_LOGPIXELSX), 300);
  EXPECT_EQ(plat_get_device_caps(dc, PLAT_NUMCOLORS), 2);
  char tech[40] = {};
  EXPECT_EQ(plat_escape(dc, PLAT_GETTECHNOLOGY, 0, nullptr, tech), 1);
  EXPECT_STREQ(tech, "Raster printer");
  int32_t asked = PLAT_GETSCALINGFACTOR;
  EXPECT_EQ(plat_escape(dc, PLAT_QUERYESCSUPPORT, sizeof asked, &asked, nullptr), 0);
  EXPECT_EQ(plat_start_page(dc), 0);  // no document yet
  ASSERT_GT(plat_start_doc(dc, "test"), 0);
  for (int page = 0; page < 2; ++page) {
    ASSERT_GT(plat_start_page(dc), 0);
    PLAT_HBRUSH black = plat_get_stock_object(PLAT_BLACK_BRUSH);
    plat_select_object(dc, black);
    // The rectangle moves right by one pixel per page, x 2 to 5 and then 3 to 6, so pages written
    // in the wrong order or twice over would show.
    plat_pat_blt(dc, 2 + page, 3, 4, 2, PLAT_PATCOPY);
    ASSERT_GT(plat_end_page(dc), 0);
  }
  ASSERT_GT(plat_end_doc(dc), 0);
  EXPECT_EQ(plat_printer_pages(dc), 2);
  plat_delete_dc(dc);
  for (int page = 0; page < 2; ++page) {
    testsupport::Picture pic;
    char name[32];
    std::snprintf(name, sizeof name, "page-%03d.pbm", page + 1);
    ASSERT_TRUE(testsupport::read_pnm(dir.file(name), &pic)) << name;
    ASSERT_EQ(pic.width, 20);
    ASSERT_EQ(pic.height, 10);
    for (int y = 0; y < 10; ++y)
      for (int x = 0; x < 20; ++x) {
        bool black = x >= 2 + page && x < 6 + page && y >= 3 && y < 5;
        // The index is scaled by the channel count of the picture read back, and the first sample
        // decides between black and white.
        uint8_t v = pic.pixels[static_cast<size_t>(y * 20 + x) * pic.channels];
        ASSERT_EQ(v, black ? 0 : 255) << x << "," << y;
      }
  }
}

// The two kinds fail at different steps. The raster printer writes a file per page, so the
// document and page start normally and plat_end_page reports the error, leaving the page
// uncounted. The PostScript printer already fails in plat_start_doc.
TEST(GdiPrinter, UnwritableOutputFailsThePage) {
  PLAT_PRINTER_CONFIG c{};
  c.kind = PLAT_PRINTER_RASTER_MONO;
  c.page_width = c.page_height = 8;
  c.output = "/nonexistent-dir/page-%d.pbm";
  PLAT_HDC dc = plat_create_printer(&c);
  ASSERT_GT(plat_start_doc(dc, "x"), 0);
  ASSERT_GT(plat_start_page(dc), 0);
  EXPECT_EQ(plat_end_page(dc), 0);
  EXPECT_EQ(plat_printer_pages(dc), 0);
  plat_end_doc(dc);
  plat_delete_dc(dc);
  c.kind = PLAT_PRINTER_POSTSCRIPT;
  c.output = "/nonexistent-dir/out.ps";
  dc = plat_create_printer(&c);
  EXPECT_EQ(plat_start_doc(dc, "x"), 0);
  plat_delete_dc(dc);
}

// Creation itself checks the pattern, before any document starts. A plain name, a doubled percent
// sign and one %d with an optional zero-padded width pass; other conversions, a second number, a
// lone % and the - flag are refused.
TEST(GdiPrinter, PagePatternsHoldAtMostOnePageNumber) {
  struct Case {
    const char* pattern;
    bool accepted;
  } cases[] = {{"p%d.pbm", true}, {"p-%03d.pbm", true}, {"100%%-%d.pbm", true}, {"plain.pbm", true},
               {"p%s.pbm", false}, {"p%d-%d.pbm", false}, {"p%x.pbm", false}, {"p%", false}, {"p%-3d", false}};
  for (const Case& c : cases) {
    PLAT_PRINTER_CONFIG pc{};
    pc.kind = PLAT_PRINTER_RASTER_MONO;
    pc.page_width = pc.page_height = 8;
    pc.output = c.pattern;
    PLAT_HDC dc = plat_create_printer(&pc);
    EXPECT_EQ(dc != 0, c.accepted) << c.pattern;
    plat_delete_dc(dc);
  }
}

// A page of colours drawn on the PostScript printer at `dpi`; returns the PostScript path.
std::string print_colour_page(const TempDir& dir, int dpi, PLAT_HDC* out_dc, TestDib* dib) {
  // The DC is left open for the caller, who must delete it; the Ghostscript test still reads the
  // page raster through it.
  std::string path = dir.file("out.ps");
  PLAT_PRINTER_CONFIG c{};
  c.kind = PLAT_PRINTER_POSTSCRIPT;
  c.dpi = dpi;
  c.page_width = 60, c.page_height = 40;
  c.output = path.c_str();
  PLAT_HDC dc = plat_create_printer(&c);
  // Red follows x, green follows y and blue their product, so swapped channels or flipped rows
  // change the picture. Pixel (2, 1) is (74, 53, 22); larger products wrap at 256.
  for (int y = 0; y < dib->height(); ++y)
    for (int x = 0; x < dib->width(); ++x) dib->set(x, y, rgb((37 * x) & 255, (53 * y) & 255, (11 * x * y) & 255));
  plat_start_doc(dc, "colours");
  plat_start_page(dc);
  plat_stretch_dib_bits(dc, 7, 5, dib->width(), dib->height(), 0, 0, dib->width(), dib->height(), dib->pixels(),
                        dib->info(), PLAT_DIB_RGB_COLORS, PLAT_SRCCOPY);
  plat_end_page(dc);
  plat_end_doc(dc);
  *out_dc = dc;
  return path;
}

TEST(GdiPrinter, PostScriptIsDscConformingWithOneColorImagePerPage) {
  TempDir dir;
  TestDib dib(13, 9, 24);
  PLAT_HDC dc;
  // At 72 dpi a pixel is one PostScript point, which makes the bounding box easy to derive.
  // PostScript counts y from the bottom of the 40-point page: the image spans x 7 to 7 + 13 = 20
  // and y 40 - 5 - 9 = 26 to 40 - 5 = 35.
  std::string ps = slurp(print_colour_page(dir, 72, &dc, &dib));
  plat_delete_dc(dc);
  EXPECT_EQ(ps.rfind("%!PS-Adobe-3.0\n", 0), 0u);
  for (const char* line : {"%%Pages: (atend)", "%%EndComments", "%%Page: 1 1", "%%Trailer", "%%Pages: 1",
                           "%%BoundingBox: 7 26 20 35", "%%EOF"})
    EXPECT_NE(ps.find(line), std::string::npos) << line;
  size_t first = ps.find("colorimage");
  ASSERT_NE(first, std::string::npos);
  // Searching on from just past the first match proves there is no second image operator.
  EXPECT_EQ(ps.find("colorimage", first + 1), std::string::npos);
}

TEST(GdiPrinter, GhostscriptRendersThePageRaster) {
  if (!testsupport::have_program("gs")) GTEST_SKIP() << "Ghostscript not installed";
  for (int dpi : {72, 300}) {
    SCOPED_TRACE(dpi);
    TempDir dir;
    TestDib dib(13, 9, 24);
    PLAT_HDC dc;
    std::string ps = print_colour_page(dir, dpi, &dc, &dib);
    std::string ppm = dir.file("page.ppm");
    // The page is fixed at 60 x 40 device pixels for both resolutions, to match the raster. Image
    // interpolation is turned off, as blended pixels would break the exact comparison.
    std::string cmd = "gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=ppmraw -r" + std::to_string(dpi) +
                      " -g60x40 -dFIXEDMEDIA -dInterpolateControl=0 -sOutputFile=" + ppm + " " + ps + " >/dev/null 2>&1";
    ASSERT_EQ(testsupport::run(cmd), 0);
    testsupport::Picture pic;
    ASSERT_TRUE(testsupport::read_pnm(ppm, &pic));
    ASSERT_EQ(pic.width, 60);
    ASSERT_EQ(pic.height, 40);
    // Mismatches are counted, so a failure reports how many pixels differ instead of stopping at
    // the first.
    int wrong = 0;
    for (int y = 0; y < 40; ++y)
      for (int x = 0; x < 60; ++x) {
        const uint8_t* p = &pic.pixels[static_cast<size_t>(y * 60 + x) * 3];
        if (rgb(p[0], p[1], p[2]) != testsupport::device_rgb(dc, x, y)) ++wrong;
      }
    EXPECT_EQ(wrong, 0);
    plat_delete_dc(dc);
  }
}

}  // namespace
