// Printers that print: a monochrome raster printer writing each page as a PBM file, and a
// PostScript printer writing one DSC-conforming PostScript file with one colorimage per page.
#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "platform/gdi_internal.h"

namespace plat {

namespace {

// US letter, 8.5 x 11 inches.
constexpr int32_t kLetterWidthTenths = 85, kLetterHeightTenths = 110;

bool is_printer(const Device& d) {
  return d.kind == DeviceKind::MonoPrinter || d.kind == DeviceKind::PostScriptPrinter;
}

// Gives null both for an unknown handle and for a DC whose device is no printer, so the document
// and page functions need one test for the two cases.
Device* printer_of(PLAT_HDC dc) {
  Dc* d = find_dc(dc);
  return d && is_printer(*d->device) ? d->device.get() : nullptr;
}

// Points (1/72 inch) of `pixels` at `dpi`, in the fixed form PostScript reads.
void points(char* out, size_t size, int64_t pixels, int32_t dpi) {
  // At 300 dpi, 2550 pixels become 612.0000 points.
  std::snprintf(out, size, "%.4f", static_cast<double>(pixels) * 72.0 / dpi);
}

bool write_pbm_page(Device& d) {
  char path[4096];
  // The pattern serves as the format string, which is why plat_create_printer checks it first. The
  // number is pages + 1 because plat_end_page counts a page only after it has been written.
  std::snprintf(path, sizeof path, d.printer.output.c_str(), d.printer.pages + 1);
  std::FILE* f = std::fopen(path, "wb");
  if (!f) return false;
  const Surface& s = d.surface;
  bool ok = std::fprintf(f, "P4\n%d %d\n", s.width, s.height) > 0;
  // PBM's 1 is black, the surface's 1 is white.
  size_t bytes = (static_cast<size_t>(s.width) + 7) / 8;
  std::vector<uint8_t> row(bytes);
  for (int32_t y = 0; ok && y < s.height; ++y) {
    // Rows are located by the surface's own stride, but only the bytes that hold pixels go to the
    // file, because PBM rows are padded to whole bytes and no further: 2550 pixels give 319 bytes.
    const uint8_t* src = s.data.data() + s.stride * y;
    for (size_t i = 0; i < bytes; ++i) row[i] = static_cast<uint8_t>(~src[i]);
    ok = std::fwrite(row.data(), 1, bytes, f) == bytes;
  }
  // The close comes first in the expression so that it runs even after a failed write, and an
  // error while flushing also fails the page.
  return std::fclose(f) == 0 && ok;
}

// Page count and bounding box are unknown at this point, so the header announces them as (atend)
// and write_ps_trailer must supply them.
bool write_ps_header(Device& d, const char* title) {
  std::FILE* f = d.printer.ps;
  char w[32], h[32];
  points(w, sizeof w, d.surface.width, d.config.dpi_x);
  points(h, sizeof h, d.surface.height, d.config.dpi_y);
  // The title goes into a DSC comment: keep it printable and on one line.
  std::string t = title ? title : "imgkit";
  for (char& c : t)
    if (static_cast<unsigned char>(c) < 32 || static_cast<unsigned char>(c) > 126) c = '?';
  if (t.size() > 200) t.resize(200);
  return std::fprintf(f,
                      "%%!PS-Adobe-3.0\n%%%%Title: %s\n%%%%Creator: imgkit PostScript printer\n"
                      "%%%%LanguageLevel: 2\n%%%%Pages: (atend)\n%%%%BoundingBox: (atend)\n"
                      "%%%%DocumentMedia: page %s %s 0 () ()\n%%%%EndComments\n"
                      "%%%%BeginProlog\n%%%%EndProlog\n%%%%BeginSetup\n"
                      "<< /PageSize [%s %s] >> setpagedevice\n%%%%EndSetup\n",
                      t.c_str(), w, h, w, h) > 0;
}

bool write_ps_page(Device& d) {
  std::FILE* f = d.printer.ps;
  PrinterState& p = d.printer;
  int n = p.pages + 1;
  bool ok = std::fprintf(f, "%%%%Page: %d %d\n%%%%BeginPageSetup\nsave\n%%%%EndPageSetup\n", n, n) > 0;
  const Surface& s = d.surface;
  // Only the rectangle gathered by printer_touch is sent. A page nobody drew on has an empty one,
  // skips the image and still comes out as a blank sheet through showpage.
  int32_t w = p.dirty_x1 - p.dirty_x0, h = p.dirty_y1 - p.dirty_y0;
  if (w > 0 && h > 0) {
    char tx[32], ty[32], sx[32], sy[32];
    points(tx, sizeof tx, p.dirty_x0, d.config.dpi_x);
    // PostScript measures y upwards from the bottom of the page, while surface rows run downwards.
    // With 3300 rows at 300 dpi and dirty_y1 at 300, the image's lower edge lies 3000 pixels up,
    // at 720.0000 points.
    points(ty, sizeof ty, s.height - p.dirty_y1, d.config.dpi_y);
    points(sx, sizeof sx, w, d.config.dpi_x);
    points(sy, sizeof sy, h, d.config.dpi_y);
    // The scale turns the unit square into the dirty rectangle, and the matrix with its negative
    // height puts the first row sent at the top of that square.
    ok = ok && std::fprintf(f,
                            "%s %s translate %s %s scale\n%d %d 8 [%d 0 0 -%d 0 %d]\n"
                            "currentfile /ASCIIHexDecode filter false 3 colorimage\n",
                            tx, ty, sx, sy, w, h, w, h, h) > 0;
    static const char kHex[] = "0123456789abcdef";
    std::vector<char> line;
    for (int32_t y = p.dirty_y0; ok && y < p.dirty_y1; ++y) {
      line.clear();
      for (int32_t x = p.dirty_x0; x < p.dirty_x1; ++x) {
        uint32_t v = s.get(x, y);  // 0xRRGGBB
        for (int shift = 16; shift >= 0; shift -= 8) {
          line.push_back(kHex[(v >> (shift + 4)) & 15]);
          line.push_back(kHex[(v >> shift) & 15]);
        }
        // Each pixel adds six digits, so a line break follows every twelfth pixel, after 72
        // digits. The decoder skips white space, so the further break at the end of the row does
        // no harm.
        if (line.size() >= 72 && (x - p.dirty_x0) % 12 == 11) line.push_back('\n');
      }
      line.push_back('\n');
      ok = std::fwrite(line.data(), 1, line.size(), f) == line.size();
    }
    // The > marks the end of the hexadecimal data, so the interpreter goes back to reading
    // operators after it.
    ok = ok && std::fputs(">\n", f) >= 0;
    int64_t box[4] = {p.dirty_x0, s.height - p.dirty_y1, p.dirty_x1, s.height - p.dirty_y0};
    int64_t* b = p.ps_bbox;
    // plat_start_doc zeroes the box, and an empty box is replaced rather than merged. Merging
    // would stretch the result to the corner at 0, 0.
    if (b[2] <= b[0]) {
      std::memcpy(b, box, sizeof box);
    } else {
      b[0] = std::min(b[0], box[0]), b[1] = std::min(b[1], box[1]);
      b[2] = std::max(b[2], box[2]), b[3] = std::max(b[3], box[3]);
    }
  }
  return ok && std::fprintf(f, "restore\nshowpage\n%%%%PageTrailer\n") > 0;
}

bool write_ps_trailer(Device& d) {
  const int64_t* b = d.printer.ps_bbox;
  // Bounding box in whole points, rounded outwards.
  auto lo = [](int64_t px, int32_t dpi) { return px * 72 / dpi; };
  // Adding dpi - 1 rounds up: at 300 dpi, 101 pixels are 24.24 points, which lo turns into 24 and
  // hi into 25. A document without marks keeps 0 0 0 0.
  auto hi = [](int64_t px, int32_t dpi) { return (px * 72 + dpi - 1) / dpi; };
  return std::fprintf(d.printer.ps, "%%%%Trailer\n%%%%Pages: %d\n%%%%BoundingBox: %" PRId64 " %" PRId64 " %" PRId64
                                    " %" PRId64 "\n%%%%EOF\n",
                      d.printer.pages, lo(b[0], d.config.dpi_x), lo(b[1], d.config.dpi_y), hi(b[2], d.config.dpi_x),
                      hi(b[3], d.config.dpi_y)) > 0;
}

// A page file name pattern may hold one page-number conversion (%d with optional zero flag and
// width) and any number of "%%"; anything else would hand printf an argument it does not have.
bool valid_page_pattern(const char* p) {
  int conversions = 0;
  for (; *p; ++p) {
    if (*p != '%') continue;
    if (p[1] == '%') {
      ++p;
      continue;
    }
    ++p;
    while (*p >= '0' && *p <= '9') ++p;
    // "page%03d.pbm" passes, while "%s" or a second %d fails. A lone % at the end also fails here,
    // because p then stands on the terminating zero, before the loop could step past it.
    if (*p != 'd' || ++conversions > 1) return false;
  }
  return true;
}

}  // namespace

// Grows the page's dirty rectangle, which write_ps_page later sends. Coordinates are device pixels
// with x1 and y1 exclusive, and the blits pass them already clipped to the surface.
void printer_touch(Dc* dc, int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
  Device& d = *dc->device;
  // A memory DC may share the printer's device, but it draws into its own bitmap, so it must not
  // mark the page.
  if (!is_printer(d) || dc->memory) return;
  PrinterState& p = d.printer;
  // The first mark replaces the empty rectangle, since a union with the zeros set by
  // plat_start_page would reach to the top left corner.
  if (p.dirty_x1 <= p.dirty_x0 || p.dirty_y1 <= p.dirty_y0) {
    p.dirty_x0 = x0, p.dirty_y0 = y0, p.dirty_x1 = x1, p.dirty_y1 = y1;
  } else {
    p.dirty_x0 = std::min(p.dirty_x0, x0), p.dirty_y0 = std::min(p.dirty_y0, y0);
    p.dirty_x1 = std::max(p.dirty_x1, x1), p.dirty_y1 = std::max(p.dirty_y1, y1);
  }
}

// Abandons the document: the file is closed without a trailer and both state flags are cleared. It
// can also be called when no file is open.
void printer_close(Device* d) {
  if (d->printer.ps) {
    std::fclose(d->printer.ps);
    d->printer.ps = nullptr;
  }
  d->printer.in_doc = d->printer.in_page = false;
}

}  // namespace plat

using namespace plat;

PLAT_EXPORT PLAT_HDC plat_create_printer(const PLAT_PRINTER_CONFIG* config) try {
  if (!config || !config->output) return 0;
  PLAT_DEVICE_CONFIG c{};
  int32_t dpi = config->dpi > 0 ? config->dpi : 300;
  if (dpi > 4800) return 0;
  c.dpi_x = c.dpi_y = dpi;
  // Without a given size the page is US letter: at 300 dpi, 2550 by 3300 pixels. The limit on dpi
  // above also keeps these products far within 32 bits.
  c.width = config->page_width > 0 ? config->page_width : dpi * kLetterWidthTenths / 10;
  c.height = config->page_height > 0 ? config->page_height : dpi * kLetterHeightTenths / 10;
  c.escapes = PLAT_ESC_TECHNOLOGY | (config->scaling_escape ? PLAT_ESC_SCALING : 0);
  c.scaling = config->scaling;
  DeviceKind kind;
  int surface_bits;
  if (config->kind == PLAT_PRINTER_RASTER_MONO) {
    // Only the raster printer uses its output name as a format string. The PostScript name goes
    // straight to fopen and may contain any percent sign.
    if (!valid_page_pattern(config->output)) return 0;
    kind = DeviceKind::MonoPrinter;
    c.bits = 1;
    c.technology = "Raster printer";
    surface_bits = 1;
  } else if (config->kind == PLAT_PRINTER_POSTSCRIPT) {
    // Reports two colours, as a printer that halftones in its own interpreter does, and keeps
    // the colours it is given.
    kind = DeviceKind::PostScriptPrinter;
    c.bits = 1;
    c.num_colors = 2;
    c.technology = "PostScript";
    // The surface keeps 24 bits although the device reports one, because write_ps_page takes red,
    // green and blue out of each value.
    surface_bits = 24;
  } else {
    return 0;
  }
  auto device = make_device(kind, &c);
  if (!device || !device->surface.init(c.width, c.height, surface_bits)) return 0;
  device->surface.fill(colour_to_value(PLAT_RGB(255, 255, 255), surface_bits, device.get()));
  device->printer.output = config->output;
  auto dc = std::make_unique<Dc>();
  dc->device = device;
  dc->owns_device = true;
  dc->state.palette = gdi().stock_palette;
  dc->state.brush = gdi().white_brush;
  return gdi().dcs.add(std::move(dc));
} PLAT_CATCH(0)

PLAT_EXPORT int plat_start_doc(PLAT_HDC dc, const char* title) try {
  Device* d = printer_of(dc);
  if (!d || d->printer.in_doc) return 0;
  // The count is reset here and not in plat_end_doc, so plat_printer_pages still reports the
  // finished document until the next one starts.
  d->printer.pages = 0;
  std::memset(d->printer.ps_bbox, 0, sizeof d->printer.ps_bbox);
  if (d->kind == DeviceKind::PostScriptPrinter) {
    // The PostScript file stays open for the whole document. The raster printer opens one file per
    // page in write_pbm_page instead.
    d->printer.ps = std::fopen(d->printer.output.c_str(), "wb");
    if (!d->printer.ps) return 0;
    // On failure the file is closed and in_doc stays false, so the caller can start the document
    // again.
    if (!write_ps_header(*d, title)) {
      printer_close(d);
      return 0;
    }
  }
  d->printer.in_doc = true;
  return 1;
} PLAT_CATCH(0)

PLAT_EXPORT int plat_start_page(PLAT_HDC dc) try {
  Device* d = printer_of(dc);
  if (!d || !d->printer.in_doc || d->printer.in_page) return 0;
  // Each page starts white, as the surface still holds the previous page's pixels.
  d->surface.fill(colour_to_value(PLAT_RGB(255, 255, 255), d->surface.bits, d));
  d->printer.dirty_x0 = d->printer.dirty_y0 = d->printer.dirty_x1 = d->printer.dirty_y1 = 0;
  d->printer.in_page = true;
  return 1;
} PLAT_CATCH(0)

PLAT_EXPORT int plat_end_page(PLAT_HDC dc) try {
  Device* d = printer_of(dc);
  if (!d || !d->printer.in_page) return 0;
  // The page counts as ended even if writing fails. The page count then stays put, so the next
  // page gets the same number.
  d->printer.in_page = false;
  bool ok = d->kind == DeviceKind::MonoPrinter ? write_pbm_page(*d) : write_ps_page(*d);
  if (!ok) return 0;
  ++d->printer.pages;
  return 1;
} PLAT_CATCH(0)

PLAT_EXPORT int plat_end_doc(PLAT_HDC dc) try {
  Device* d = printer_of(dc);
  if (!d || !d->printer.in_doc) return 0;
  // An open page is written before the trailer, because it still adds to the page count and the
  // bounding box stated there.
  if (d->printer.in_page) plat_end_page(dc);
  bool ok = true;
  if (d->printer.ps) {
    ok = write_ps_trailer(*d);
    // The close must run even when the trailer failed, hence its place before ok in the
    // expression.
    ok = std::fclose(d->printer.ps) == 0 && ok;
    d->printer.ps = nullptr;
  }
  d->printer.in_doc = false;
  return ok ? 1 : 0;
} PLAT_CATCH(0)

PLAT_EXPORT int plat_printer_pages(PLAT_HDC dc) try {
  Device* d = printer_of(dc);
  // Returns -1 for a DC that is no printer, to tell it from a printer with no pages yet.
  return d ? d->printer.pages : -1;
} PLAT_CATCH(0)
