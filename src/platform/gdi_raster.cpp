// The raster engine of the graphics layer: colour matching, the generic ternary raster
// operation, DIB stretching, blits between surfaces, DIB <-> device bitmap transfer and pixel
// read-back. Every transfer goes through raster_apply, so all of them share one ROP evaluator.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "platform/gdi_internal.h"

namespace plat {

namespace {

// Squared distance in RGB space. Its maximum is 3 * 255 * 255 = 195075, so the first candidate
// compared beats the INT32_MAX the searches start from.
int distance2(int r, int g, int b, const PLAT_PALETTEENTRY& e) {
  int dr = r - e.red, dg = g - e.green, db = b - e.blue;
  return dr * dr + dg * dg + db * db;
}

// 1 for white: luminance at or above the middle level.
uint32_t mono_of(int r, int g, int b) { return (30 * r + 59 * g + 11 * b) / 100 >= 128 ? 1u : 0u; }

}  // namespace

// Turns a colour into the pixel value of a surface with the given depth. The device matters only
// for 8 bits, where the value is an index into its system palette. Depths of 24 and 32 share the
// default 0xRRGGBB layout.
uint32_t colour_to_value(PLAT_COLORREF c, int bits, const Device* device) {
  int r = PLAT_GET_R(c), g = PLAT_GET_G(c), b = PLAT_GET_B(c);
  switch (bits) {
    case 1: return mono_of(r, g, b);
    case 4: {
      int best = 0, best_d = INT32_MAX;
      for (int i = 0; i < 16; ++i) {
        int d = distance2(r, g, b, kDeviceColours[i]);
        // The strict comparison lets the lowest index win a tie.
        if (d < best_d) best = i, best_d = d;
      }
      return static_cast<uint32_t>(best);
    }
    case 8: {
      int best = 0, best_d = INT32_MAX;
      for (int i = 0; i < 256; ++i) {
        // Slots not in use may hold stale colours that the next realisation overwrites, so they
        // are no candidates.
        if (device && !device->used[i]) continue;
        // Without a device the distance is 0 at once and the loop ends with index 0.
        int d = device ? distance2(r, g, b, device->system[i]) : 0;
        if (d < best_d) best = i, best_d = d;
        if (d == 0) break;
      }
      return static_cast<uint32_t>(best);
    }
    // Five bits per channel with red on top: white becomes 0x7FFF and pure red 0x7C00.
    case 16: return static_cast<uint32_t>((r >> 3) << 10 | (g >> 3) << 5 | (b >> 3));
    default: return static_cast<uint32_t>(r << 16 | g << 8 | b);
  }
}

// The way back from a pixel value to a colour. For the matched depths this gives the colour chosen
// by colour_to_value, not the one originally asked for.
PLAT_COLORREF value_to_colour(uint32_t v, int bits, const Device* device) {
  switch (bits) {
    case 1: return (v & 1) ? PLAT_RGB(255, 255, 255) : PLAT_RGB(0, 0, 0);
    case 4: {
      const PLAT_PALETTEENTRY& e = kDeviceColours[v & 15];
      return PLAT_RGB(e.red, e.green, e.blue);
    }
    case 8: {
      // With no device to supply a palette, the index itself is read as a grey level.
      if (!device) return PLAT_RGB(v & 0xFF, v & 0xFF, v & 0xFF);
      const PLAT_PALETTEENTRY& e = device->system[v & 0xFF];
      return PLAT_RGB(e.red, e.green, e.blue);
    }
    case 16: {
      // Repeating the top bits in the low ones spreads 0 to 31 over the full 0 to 255: 31 gives
      // 255 and 16 gives 132. Shifting right by 3 gets the five bits back, so a round trip keeps
      // the value.
      auto expand = [](uint32_t x) { return (x << 3) | (x >> 2); };
      return PLAT_RGB(expand((v >> 10) & 31), expand((v >> 5) & 31), expand(v & 31));
    }
    default: return PLAT_RGB((v >> 16) & 0xFF, (v >> 8) & 0xFF, v & 0xFF);
  }
}

namespace {

// The result of a ternary raster operation, bit by bit over whole pixel values: every
// minterm (P, S, D) whose truth-table bit is set contributes the bits where the three inputs
// take exactly those values.
inline uint32_t rop_apply(uint32_t table, uint32_t p, uint32_t s, uint32_t d) {
  uint32_t r = 0;
  // k numbers the input combinations, with P worth 4, S worth 2 and D worth 1. Table 0xCC has bits
  // 2, 3, 6 and 7 set, exactly those with S = 1, so the result is the source. The inversions also
  // set bits above the pixel depth, which store masks off.
  for (int k = 0; k < 8; ++k) {
    if (!((table >> k) & 1)) continue;
    r |= ((k & 4) ? p : ~p) & ((k & 2) ? s : ~s) & ((k & 1) ? d : ~d);
  }
  return r;
}

// The truth table sits in bits 16 to 23 of the operation code: 0x00CC0020 yields 0xCC.
uint32_t rop_table(uint32_t rop) { return (rop >> 16) & 0xFF; }
// Compares the table entries for S = 1 with those for S = 0, and the source matters if any pair
// differs. For 0xCC the halves are 0x33 and 0, so it does. For 0xF0 both are 0x30, so it does not.
bool rop_uses_source(uint32_t t) { return ((t >> 2) & 0x33) != (t & 0x33); }
// The same test for D, whose entries are neighbours: 0x5A gives 0x05 against 0x50, so the
// destination must be read.
bool rop_uses_dest(uint32_t t) { return ((t >> 1) & 0x55) != (t & 0x55); }

// What a transfer needs to know about one side, worked out once by target_of. The pointers are
// borrowed from the DC and serve for a single call. brush_value is already in the surface's own
// pixel format.
struct Target {
  Dc* dc;
  Surface* surface;
  const Device* device;  // for 8-bit values
  uint32_t brush_value;
};

bool target_of(PLAT_HDC hdc, Target* t) {
  Dc* d = find_dc(hdc);
  if (!d) return false;
  Surface* s = dc_surface(d);
  if (!s) return false;
  const Device* dev = dc_palette_device(d);
  Brush* b = gdi().brushes.find(d->state.brush);
  // A DC whose brush handle finds nothing paints in white.
  PLAT_COLORREF bc = b ? b->colour : PLAT_RGB(255, 255, 255);
  *t = Target{d, s, dev, colour_to_value(bc, s->bits, dev)};
  return true;
}

// A validated source DIB.
struct DibSource {
  int32_t width = 0, height = 0;  // height positive
  bool top_down = false;
  int bits = 0;
  size_t stride = 0;
  const uint8_t* bits_ptr = nullptr;
  const uint8_t* table = nullptr;  // colour table (RGBQUAD or u16 indices)
  uint32_t table_entries = 0;

  // Finds a row counted from the bottom of the image, whichever way it is stored: in a top-down
  // DIB of 10 rows, row 0 is stored row 9. The caller must keep the number within 0 to height - 1.
  const uint8_t* row(int32_t bottom_up_row) const {
    int32_t r = top_down ? height - 1 - bottom_up_row : bottom_up_row;
    return bits_ptr + stride * static_cast<size_t>(r);
  }
  // Reads one pixel of a row. The leftmost pixel is in the highest bits, so at 1 bit x = 10 is bit
  // 5 of byte 1, and at 4 bits an even x is the upper half. 24-bit pixels are stored as blue,
  // green, red.
  uint32_t index(const uint8_t* row, int32_t x) const {
    switch (bits) {
      case 1: return (row[x >> 3] >> (7 - (x & 7))) & 1u;
      case 4: return (x & 1) ? row[x >> 1] & 0x0Fu : row[x >> 1] >> 4;
      case 8: return row[x];
      default: {
        const uint8_t* p = row + 3 * static_cast<size_t>(x);
        return static_cast<uint32_t>(p[2] << 16 | p[1] << 8 | p[0]);  // 0xRRGGBB
      }
    }
  }
};

bool dib_source(const PLAT_BITMAPINFOHEADER* info, const void* bits, DibSource* out) {
  if (!info || !bits || info->size < sizeof(PLAT_BITMAPINFOHEADER) || info->compression != 0) return false;
  int b = info->bit_count;
  if (b != 1 && b != 4 && b != 8 && b != 24) return false;
  // INT32_MIN is refused because it has no positive counterpart, and the height is negated below
  // for top-down images.
  if (info->width < 1 || info->height == 0 || info->height == INT32_MIN) return false;
  out->width = info->width;
  out->top_down = info->height < 0;
  out->height = out->top_down ? -info->height : info->height;
  out->bits = b;
  // Rows are padded to four bytes: 10 pixels of 24 bits are 240 bits, which round up to 8 words or
  // 32 bytes. The 64-bit product keeps large widths from overflowing.
  out->stride = static_cast<size_t>(((static_cast<uint64_t>(out->width) * b + 31) / 32) * 4);
  out->bits_ptr = static_cast<const uint8_t*>(bits);
  // The colour table starts after the size the header states for itself, so longer header variants
  // work too.
  out->table = reinterpret_cast<const uint8_t*>(info) + info->size;
  out->table_entries = b == 24 ? 0 : 1u << b;
  return true;
}

// A converter from source index (or 0xRRGGBB for 24 bits) to destination value, with a
// per-index table for palette sources and a small cache for direct colours on palette targets.
class ValueMap {
 public:
  // Resolves the colour table once, so that drawing needs just a lookup per pixel. The object
  // keeps references to src and t, and both must outlive it.
  ValueMap(const DibSource& src, uint32_t usage, const Target& t) : src_(src), t_(t) {
    if (src.bits == 24) return;
    Palette* pal = gdi().palettes.find(t.dc->state.palette);
    table_.resize(src.table_entries);
    for (uint32_t i = 0; i < src.table_entries; ++i) {
      if (usage == PLAT_DIB_PAL_COLORS && pal && !pal->entries.empty()) {
        uint16_t idx;
        // Copied bytewise because the table may start at an address not aligned for 16-bit reads.
        std::memcpy(&idx, src.table + 2 * i, 2);
        // A bad index must not reach outside the palette.
        if (idx >= pal->entries.size()) idx = 0;
        // A palette realised on this very device has its slots at hand, which keeps the index the
        // realisation chose. On other depths or devices those numbers mean nothing, and the colour
        // is matched instead.
        if (t.surface->bits == 8 && pal->realised_on == t.device && idx < pal->mapping.size()) {
          table_[i] = static_cast<uint32_t>(pal->mapping[idx]);
        } else {
          const PLAT_PALETTEENTRY& e = pal->entries[idx];
          table_[i] = colour_to_value(PLAT_RGB(e.red, e.green, e.blue), t.surface->bits, t.device);
        }
      } else {
        // The reserved byte of each entry is ignored: the renderer rewrites all four bytes.
        const uint8_t* q = src.table + 4 * i;
        table_[i] = colour_to_value(PLAT_RGB(q[2], q[1], q[0]), t.surface->bits, t.device);
      }
    }
  }
  uint32_t operator()(uint32_t index) {
    if (src_.bits != 24) return table_[index];
    int bits = t_.surface->bits;
    // These depths share the 0xRRGGBB layout of a 24-bit source pixel, so no conversion is needed.
    if (bits == 24 || bits == 32) return index;
    if (bits != 8) return colour_to_value(PLAT_RGB(index >> 16, (index >> 8) & 0xFF, index & 0xFF), bits, t_.device);
    // Matching one colour can take 256 comparisons, so results are kept in 4096 slots. The slot
    // comes from folding the upper bits in: 0x000800 goes to 0x800 ^ 1 = 0x801. Colours that share
    // a slot replace each other.
    Cached& c = cache_[(index ^ (index >> 11)) & (kCache - 1)];
    // The valid flag is needed because key 0 is black, a real colour that an empty slot would seem
    // to hold.
    if (!c.valid || c.key != index) {
      c = Cached{index, colour_to_value(PLAT_RGB(index >> 16, (index >> 8) & 0xFF, index & 0xFF), 8, t_.device), true};
    }
    return c.value;
  }

 private:
  static constexpr size_t kCache = 4096;
  struct Cached {
    uint32_t key = 0, value = 0;
    bool valid = false;
  };
  const DibSource& src_;
  const Target& t_;
  std::vector<uint32_t> table_;
  std::vector<Cached> cache_ = std::vector<Cached>(kCache);
};

// Writes one pixel through the raster operation. The destination is read only if the operation
// depends on it. Coordinates must already be clipped to the surface.
void store(Target& t, int32_t x, int32_t y, uint32_t s, uint32_t table) {
  uint32_t mask = t.surface->value_mask();
  uint32_t d = rop_uses_dest(table) ? t.surface->get(x, y) : 0;
  t.surface->set(x, y, rop_apply(table, t.brush_value, s, d) & mask);
}

// Destination rectangle of logical (x, y, w, h) in device pixels, normalised; *flip set when the
// device extent came out negative.
struct DeviceRect {
  // 64 bits, because the distance between two 32-bit corners may not fit in 32.
  int64_t x0, y0, w, h;
  bool flip_x, flip_y;
};
DeviceRect map_rect(const Dc& dc, int32_t x, int32_t y, int32_t w, int32_t h) {
  PLAT_POINT a = lp_to_dp(dc, PLAT_POINT{x, y});
  // The far corner is mapped as a point rather than the size as a length, so rectangles that touch
  // in logical units share the same device edge and leave no gap. Clamping keeps the sum in the
  // range a point can hold.
  PLAT_POINT b = lp_to_dp(dc, PLAT_POINT{static_cast<int32_t>(std::clamp<int64_t>(int64_t{x} + w, INT32_MIN, INT32_MAX)),
                                         static_cast<int32_t>(std::clamp<int64_t>(int64_t{y} + h, INT32_MIN, INT32_MAX))});
  DeviceRect r{a.x, a.y, int64_t{b.x} - a.x, int64_t{b.y} - a.y, false, false};
  // A start of 50 with width -20 becomes a start of 30 with width 20, and the flag remembers the
  // direction.
  if (r.w < 0) r.x0 += r.w, r.w = -r.w, r.flip_x = true;
  if (r.h < 0) r.y0 += r.h, r.h = -r.h, r.flip_y = true;
  return r;
}

}  // namespace

}  // namespace plat

using namespace plat;

PLAT_EXPORT int plat_stretch_dib_bits(PLAT_HDC dc, int32_t x, int32_t y, int32_t width, int32_t height,
                                      int32_t src_x, int32_t src_y, int32_t src_width, int32_t src_height,
                                      const void* bits, const PLAT_BITMAPINFOHEADER* info, uint32_t usage,
                                      uint32_t rop) try {
  Target t;
  DibSource src;
  if (!target_of(dc, &t) || !dib_source(info, bits, &src)) return PLAT_GDI_ERROR;
  if (usage != PLAT_DIB_RGB_COLORS && usage != PLAT_DIB_PAL_COLORS) return PLAT_GDI_ERROR;
  DeviceRect r = map_rect(*t.dc, x, y, width, height);
  // Recorded before the tests for empty or clipped rectangles, so calls that draw nothing show up
  // in the journal too. Calls with invalid arguments do not.
  journal_add(PLAT_JOURNAL_ENTRY{PLAT_JOURNAL_STRETCHDIB, dc, static_cast<int32_t>(r.x0), static_cast<int32_t>(r.y0),
                                 static_cast<int32_t>(r.w), static_cast<int32_t>(r.h), src_x, src_y, src_width,
                                 src_height, rop});
  if (r.w == 0 || r.h == 0 || src_width == 0 || src_height == 0) return 0;
  // The source rectangle, normalised: a negative source extent reaches left or down and
  // mirrors like a negative destination extent.
  int64_t sx0 = src_x, sy0 = src_y, sw = src_width, sh = src_height;
  bool mirror_x = r.flip_x, mirror_y = r.flip_y;
  // A source start of 10 with width -4 covers columns 6 to 9, mirrored. If the destination is
  // flipped as well, the two cancel out.
  if (sw < 0) sx0 += sw, sw = -sw, mirror_x = !mirror_x;
  if (sh < 0) sy0 += sh, sh = -sh, mirror_y = !mirror_y;
  // Rows of the source rectangle from its top, in bottom-up row numbers: top = sy0 + sh - 1.
  int64_t cx0 = std::max<int64_t>(r.x0, 0), cx1 = std::min<int64_t>(r.x0 + r.w, t.surface->width);
  int64_t cy0 = std::max<int64_t>(r.y0, 0), cy1 = std::min<int64_t>(r.y0 + r.h, t.surface->height);
  // A rectangle wholly outside the surface still counts as success and returns the source height,
  // as a drawn one does.
  if (cx0 >= cx1 || cy0 >= cy1) return static_cast<int>(std::min<int64_t>(sh, INT32_MAX));
  printer_touch(t.dc, static_cast<int32_t>(cx0), static_cast<int32_t>(cy0), static_cast<int32_t>(cx1),
                static_cast<int32_t>(cy1));
  ValueMap map(src, usage, t);
  uint32_t table = rop_table(rop);
  bool need_source = rop_uses_source(table);
  std::vector<int64_t> column(static_cast<size_t>(cx1 - cx0));
  for (int64_t dx = cx0; dx < cx1; ++dx) {
    // Picks the nearest source column, without averaging: 2 columns stretched to 4 give 0, 0, 1,
    // 1, and mirrored 1, 1, 0, 0. The offset is taken from r.x0 and not from the clipped edge, so
    // clipping does not shift the picture.
    int64_t i = (dx - r.x0) * sw / r.w;
    if (mirror_x) i = sw - 1 - i;
    column[dx - cx0] = sx0 + i;
  }
  for (int64_t dy = cy0; dy < cy1; ++dy) {
    int64_t j = (dy - r.y0) * sh / r.h;
    if (mirror_y) j = sh - 1 - j;
    // j counts down from the top of the source rectangle, while DIB rows count up from the bottom:
    // with sy0 = 0 and sh = 10, j = 0 is row 9.
    int64_t row = sy0 + sh - 1 - j;  // bottom-up row number
    // Where the source rectangle reaches beyond the DIB, the destination keeps its pixels.
    // Operations without a source ignore these limits and fill the whole rectangle.
    if (need_source && (row < 0 || row >= src.height)) continue;
    const uint8_t* line = need_source ? src.row(static_cast<int32_t>(row)) : nullptr;
    for (int64_t dx = cx0; dx < cx1; ++dx) {
      int64_t sx = column[dx - cx0];
      uint32_t s = 0;
      if (need_source) {
        if (sx < 0 || sx >= src.width) continue;
        s = map(src.index(line, static_cast<int32_t>(sx)));
      }
      store(t, static_cast<int32_t>(dx), static_cast<int32_t>(dy), s, table);
    }
  }
  // The result is the height of the source rectangle without its sign, not the number of rows
  // drawn.
  return static_cast<int>(std::min<int64_t>(sh, INT32_MAX));
} PLAT_CATCH(PLAT_GDI_ERROR)

namespace {

// Copies without scaling: the size passes through the destination's mapping only, and of the
// source just the origin is mapped. Both exported blits end up here and differ in the operation
// written to the journal.
int blit(PLAT_HDC dc, int32_t x, int32_t y, int32_t width, int32_t height, PLAT_HDC src_dc, int32_t src_x,
         int32_t src_y, uint32_t rop, int operation) {
  Target t;
  if (!target_of(dc, &t)) return 0;
  uint32_t table = rop_table(rop);
  bool need_source = rop_uses_source(table);
  DeviceRect r = map_rect(*t.dc, x, y, width, height);
  journal_add(PLAT_JOURNAL_ENTRY{operation, dc, static_cast<int32_t>(r.x0), static_cast<int32_t>(r.y0),
                                 static_cast<int32_t>(r.w), static_cast<int32_t>(r.h), src_x, src_y, width, height,
                                 rop});
  Target s{};
  PLAT_POINT so{0, 0};
  if (need_source) {
    // The source DC is looked up only for operations that read it, which lets plat_pat_blt pass 0.
    if (!target_of(src_dc, &s)) return 0;
    so = lp_to_dp(*s.dc, PLAT_POINT{src_x, src_y});
  }
  int64_t cx0 = std::max<int64_t>(r.x0, 0), cx1 = std::min<int64_t>(r.x0 + r.w, t.surface->width);
  int64_t cy0 = std::max<int64_t>(r.y0, 0), cy1 = std::min<int64_t>(r.y0 + r.h, t.surface->height);
  if (cx0 >= cx1 || cy0 >= cy1) return 1;
  printer_touch(t.dc, static_cast<int32_t>(cx0), static_cast<int32_t>(cy0), static_cast<int32_t>(cx1),
                static_cast<int32_t>(cy1));

  // Source values converted to destination values, by the rules for mono <-> colour.
  int sbits = need_source ? s.surface->bits : 0, dbits = t.surface->bits;
  // Equal depths can be copied as they are, except that 8-bit values are indices and mean the same
  // colour only on the same device.
  bool same = need_source && sbits == dbits && (dbits != 8 || s.device == t.device);
  // A monochrome source takes its colours from the destination DC: 0 becomes the text colour and 1
  // the background colour.
  uint32_t mono_to[2] = {colour_to_value(t.dc->state.text_colour, dbits, t.device),
                         colour_to_value(t.dc->state.bk_colour, dbits, t.device)};
  PLAT_COLORREF src_bk = need_source ? s.dc->state.bk_colour : 0;
  auto convert = [&](uint32_t v) -> uint32_t {
    // This test must come first, or a copy from monochrome to monochrome would be recoloured with
    // the text and background colours.
    if (same) return v;
    if (sbits == 1) return mono_to[v & 1];
    PLAT_COLORREF c = value_to_colour(v, sbits, s.device);
    // Going to monochrome, pixels in the source DC's background colour become 1 and all others 0.
    // Brightness plays no part here.
    if (dbits == 1) return c == src_bk ? 1u : 0u;
    return colour_to_value(c, dbits, t.device);
  };
  // A copy within one surface must read the source before it is overwritten.
  Surface copy;
  const Surface* from = need_source ? s.surface : nullptr;
  // Surfaces are compared rather than DCs, so two DCs that draw on the same surface are caught as
  // well.
  if (need_source && s.surface == t.surface) {
    copy = *s.surface;
    from = &copy;
  }
  for (int64_t dy = cy0; dy < cy1; ++dy) {
    for (int64_t dx = cx0; dx < cx1; ++dx) {
      uint32_t sv = 0;
      if (need_source) {
        int64_t sx = so.x + (dx - r.x0), sy = so.y + (dy - r.y0);
        // Pixels that would come from outside the source leave the destination untouched.
        if (!from->contains(sx, sy)) continue;
        sv = convert(from->get(static_cast<int32_t>(sx), static_cast<int32_t>(sy)));
      }
      store(t, static_cast<int32_t>(dx), static_cast<int32_t>(dy), sv, table);
    }
  }
  return 1;
}

// Colour table a DIB of `bits` gets from GetDIBits on this DC.
std::vector<PLAT_PALETTEENTRY> dib_table(Dc* dc, const Device* device, int bits) {
  std::vector<PLAT_PALETTEENTRY> t;
  if (bits == 1) {
    t = {PLAT_PALETTEENTRY{0, 0, 0, 0}, PLAT_PALETTEENTRY{255, 255, 255, 0}};
  } else if (bits == 4) {
    t.assign(kDeviceColours, kDeviceColours + 16);
  } else if (bits == 8) {
    Palette* p = gdi().palettes.find(dc->state.palette);
    // A palette the program selected is reported as it was created, not as it was realised. With a
    // stock palette the device's system palette is used.
    if (p && !p->stock) {
      t = p->entries;
    } else {
      t.assign(device->system.begin(), device->system.end());
    }
    // Filled up with black to the full 256 entries, so the table written by plat_get_dib_bits has
    // a fixed size.
    t.resize(256, PLAT_PALETTEENTRY{0, 0, 0, 0});
  }
  return t;
}

// The table counterpart of the search in colour_to_value: the lowest index wins a tie, and an
// exact match ends the loop.
int nearest(const std::vector<PLAT_PALETTEENTRY>& t, PLAT_COLORREF c) {
  int best = 0, best_d = INT32_MAX;
  for (size_t i = 0; i < t.size(); ++i) {
    int d = distance2(PLAT_GET_R(c), PLAT_GET_G(c), PLAT_GET_B(c), t[i]);
    if (d < best_d) best = static_cast<int>(i), best_d = d;
    if (d == 0) break;
  }
  return best;
}

}  // namespace

PLAT_EXPORT int plat_bit_blt(PLAT_HDC dc, int32_t x, int32_t y, int32_t width, int32_t height, PLAT_HDC src,
                             int32_t src_x, int32_t src_y, uint32_t rop) try {
  return blit(dc, x, y, width, height, src, src_x, src_y, rop, PLAT_JOURNAL_BITBLT);
} PLAT_CATCH(0)

PLAT_EXPORT int plat_pat_blt(PLAT_HDC dc, int32_t x, int32_t y, int32_t width, int32_t height, uint32_t rop) try {
  // Refused up front, since blit would need a source DC that this call does not have.
  if (rop_uses_source(rop_table(rop))) return 0;
  return blit(dc, x, y, width, height, 0, 0, 0, rop, PLAT_JOURNAL_PATBLT);
} PLAT_CATCH(0)

PLAT_EXPORT int plat_get_dib_bits(PLAT_HDC dc, PLAT_HBITMAP bitmap, uint32_t start, uint32_t lines, void* bits,
                                  PLAT_BITMAPINFOHEADER* info, uint32_t usage) try {
  Dc* d = find_dc(dc);
  Bitmap* b = gdi().bitmaps.find(bitmap);
  if (!d || !b || !info || info->size < sizeof(PLAT_BITMAPINFOHEADER) || usage != PLAT_DIB_RGB_COLORS) return 0;
  const Surface& s = b->surface;
  // A bit count of 0 asks for the bitmap's own depth. Depths 16 and 32 are accepted only when no
  // pixels are wanted.
  int want = info->bit_count ? info->bit_count : s.bits;
  bool query_only = bits == nullptr;
  if (!(want == 1 || want == 4 || want == 8 || want == 24 || (query_only && (want == 16 || want == 32)))) return 0;
  // Pixel values are read with the palette of the bitmap's own device if it has one, otherwise
  // with that of the DC.
  const Device* device = b->device ? b->device.get() : dc_palette_device(d);
  uint64_t stride = ((static_cast<uint64_t>(s.width) * want + 31) / 32) * 4;
  info->width = s.width;
  info->height = s.height;
  info->planes = 1;
  info->bit_count = static_cast<uint16_t>(want);
  info->compression = 0;
  info->size_image = static_cast<uint32_t>(std::min<uint64_t>(stride * s.height, UINT32_MAX));
  std::vector<PLAT_PALETTEENTRY> table = dib_table(d, device, want);
  // The table goes right behind the header, in a pure query too, so the caller's buffer needs room
  // for it: 1024 bytes at 8 bits.
  auto* quads = reinterpret_cast<uint8_t*>(info) + info->size;
  for (size_t i = 0; i < table.size(); ++i) {
    quads[4 * i] = table[i].blue;
    quads[4 * i + 1] = table[i].green;
    quads[4 * i + 2] = table[i].red;
    quads[4 * i + 3] = 0;
  }
  // The header is complete by now, so a caller can ask with null bits first, allocate size_image
  // bytes and call again.
  if (query_only) return s.height;
  if (start >= static_cast<uint32_t>(s.height)) return 0;
  // With height 100, start 90 and 20 lines asked for, 10 are delivered.
  uint32_t n = std::min<uint32_t>(lines, static_cast<uint32_t>(s.height) - start);
  // Values of a palette bitmap that the table holds exactly keep their index.
  std::vector<int> index_of(want == 8 && s.bits == 8 ? 256 : 0, -1);
  auto* out = static_cast<uint8_t*>(bits);
  for (uint32_t k = 0; k < n; ++k) {
    // The surface has its top row first and the DIB its bottom row: with height 100, DIB row 0 is
    // surface row 99.
    int32_t sy = s.height - 1 - static_cast<int32_t>(start + k);  // bottom-up DIB row start + k
    uint8_t* row = out + stride * k;
    // The 1-bit and 4-bit cases only set bits with OR, so the row must start out as zero. This
    // also clears the padding.
    std::memset(row, 0, static_cast<size_t>(stride));
    for (int32_t x = 0; x < s.width; ++x) {
      uint32_t v = s.get(x, sy);
      PLAT_COLORREF c = value_to_colour(v, s.bits, device);
      switch (want) {
        case 1: {
          uint32_t bit = s.bits == 1 ? v : mono_of(PLAT_GET_R(c), PLAT_GET_G(c), PLAT_GET_B(c));
          if (bit) row[x >> 3] |= static_cast<uint8_t>(0x80 >> (x & 7));
          break;
        }
        case 4: {
          // A 4-bit surface and the 4-bit table both use kDeviceColours, so the value can be kept
          // as the index.
          uint32_t i = s.bits == 4 ? v : static_cast<uint32_t>(nearest(table, c));
          row[x >> 1] |= static_cast<uint8_t>((x & 1) ? i : i << 4);
          break;
        }
        case 8: {
          int i;
          if (!index_of.empty()) {
            // Each surface value is searched once, when it first occurs, and -1 marks those not
            // seen yet. At most 256 searches then serve the whole bitmap.
            if (index_of[v] < 0) index_of[v] = nearest(table, c);
            i = index_of[v];
          } else {
            i = nearest(table, c);
          }
          row[x] = static_cast<uint8_t>(i);
          break;
        }
        default:
          row[3 * x] = PLAT_GET_B(c);
          row[3 * x + 1] = PLAT_GET_G(c);
          row[3 * x + 2] = PLAT_GET_R(c);
          break;
      }
    }
  }
  return static_cast<int>(n);
} PLAT_CATCH(0)

PLAT_EXPORT PLAT_HBITMAP plat_create_dib_bitmap(PLAT_HDC dc, const PLAT_BITMAPINFOHEADER* header, uint32_t init,
                                                const void* bits, const PLAT_BITMAPINFOHEADER* info, uint32_t usage) try {
  if (!header || header->size < sizeof(PLAT_BITMAPINFOHEADER) || header->height == INT32_MIN) return 0;
  // header supplies the size of the bitmap, while info describes the layout of the pixels in bits.
  int32_t h = header->height < 0 ? -header->height : header->height;
  PLAT_HBITMAP bm = plat_create_compatible_bitmap(dc, header->width, h);
  if (!bm || !(init & PLAT_CBM_INIT)) return bm;
  // Drawn 1:1 through a DC of the same device, so the DC's palette applies.
  PLAT_HDC mem = plat_create_compatible_dc(dc);
  Dc* from = find_dc(dc);
  Dc* m = find_dc(mem);
  if (!m) {
    plat_delete_object(bm);
    return 0;
  }
  // The palette must be in place before the stretch below, because ValueMap reads it from the
  // memory DC to resolve palette indices.
  m->state.palette = from->state.palette;
  plat_select_object(mem, bm);
  int r = plat_stretch_dib_bits(mem, 0, 0, header->width, h, 0, 0, header->width, h, bits, info, usage, PLAT_SRCCOPY);
  // The temporary DC goes on both paths, before the bitmap is either deleted or handed to the
  // caller.
  plat_delete_dc(mem);
  if (r == PLAT_GDI_ERROR) {
    plat_delete_object(bm);
    return 0;
  }
  return bm;
} PLAT_CATCH(0)

PLAT_EXPORT int64_t plat_get_pixel_value(PLAT_HDC dc, int32_t x, int32_t y) try {
  Surface* s = dc_surface(find_dc(dc));
  // The 64-bit result keeps -1 apart from every 32-bit pixel value.
  if (!s || !s->contains(x, y)) return -1;
  return s->get(x, y);
} PLAT_CATCH(-1)

PLAT_EXPORT PLAT_COLORREF plat_get_pixel(PLAT_HDC dc, int32_t x, int32_t y) try {
  Dc* d = find_dc(dc);
  Surface* s = dc_surface(d);
  if (!s || !s->contains(x, y)) return PLAT_CLR_INVALID;
  return value_to_colour(s->get(x, y), s->bits, dc_palette_device(d));
} PLAT_CATCH(PLAT_CLR_INVALID)

PLAT_EXPORT int plat_surface_size(PLAT_HDC dc, int32_t* width, int32_t* height, int32_t* bits) try {
  Surface* s = dc_surface(find_dc(dc));
  if (!s) return 0;
  // Each output pointer may be null if the caller has no use for that number.
  if (width) *width = s->width;
  if (height) *height = s->height;
  if (bits) *bits = s->bits;
  return 1;
} PLAT_CATCH(0)

PLAT_EXPORT int plat_save_surface_bmp(PLAT_HDC dc, const char* path) try {
  Dc* d = find_dc(dc);
  Surface* s = dc_surface(d);
  if (!s || !path) return -1;
  const Device* dev = dc_palette_device(d);
  // Three bytes per pixel, rounded up to a multiple of four: a width of 5 needs 15 bytes and gets
  // 16.
  uint64_t stride = (static_cast<uint64_t>(s->width) * 3 + 3) & ~uint64_t{3};
  uint64_t image = stride * s->height;
  // The size fields of a BMP file have 32 bits. 54 is the 14-byte file header plus the 40-byte
  // info header.
  if (54 + image > UINT32_MAX) return -1;
  std::FILE* f = std::fopen(path, "wb");
  if (!f) return -1;
  uint8_t head[54] = {'B', 'M'};
  auto put32 = [&head](int at, uint32_t v) {
    // Writes the low byte first, as BMP requires, whatever the byte order of the machine.
    for (int i = 0; i < 4; ++i) head[at + i] = static_cast<uint8_t>(v >> (8 * i));
  };
  put32(2, static_cast<uint32_t>(54 + image));
  put32(10, 54);
  put32(14, 40);
  put32(18, static_cast<uint32_t>(s->width));
  put32(22, static_cast<uint32_t>(s->height));
  head[26] = 1;
  head[28] = 24;
  put32(34, static_cast<uint32_t>(image));
  bool ok = std::fwrite(head, 1, sizeof head, f) == sizeof head;
  std::vector<uint8_t> row(static_cast<size_t>(stride), 0);
  // A positive height in the header means bottom row first, so the surface is walked upwards. The
  // padding bytes keep the zeros the row was created with.
  for (int32_t y = s->height - 1; ok && y >= 0; --y) {
    for (int32_t x = 0; x < s->width; ++x) {
      PLAT_COLORREF c = value_to_colour(s->get(x, y), s->bits, dev);
      row[3 * x] = PLAT_GET_B(c);
      row[3 * x + 1] = PLAT_GET_G(c);
      row[3 * x + 2] = PLAT_GET_R(c);
    }
    ok = std::fwrite(row.data(), 1, row.size(), f) == row.size();
  }
  // The file is closed even after a failed write, and a failing close also makes the result -1.
  ok = std::fclose(f) == 0 && ok;
  return ok ? 0 : -1;
} PLAT_CATCH(-1)
