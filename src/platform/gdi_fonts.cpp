// Fonts and text drawing: faces found through fontconfig, glyphs rendered by FreeType in one bit
// per pixel. The metrics are ours and exact: a cell height asked for is the cell height given
// (the face is scaled so that ascent + descent come to it), and an average width asked for is
// the advance of the face's average character, so that page layouts computed from the asked
// sizes hold to the pixel whatever face the system substitutes.
//
// Both libraries are loaded on the first font asked for, not linked: most programs never draw
// text, and mapping and relocating FreeType, fontconfig and what they bring (expat, libpng,
// brotli) doubled the start-up of every one of them. The headers give the types and macros only.
#include <dlfcn.h>
#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_TRUETYPE_TABLES_H

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <type_traits>

#include "platform/gdi_internal.h"

namespace plat {

namespace {

constexpr int kDefaultCell = 16;
constexpr int kDefaultTabCharacters = 8;

struct Glyph {
  bool loaded = false;
  int advance = 0;  // pixels
  int left = 0, top = 0, width = 0, rows = 0, pitch = 0;
  std::vector<uint8_t> bits;  // one bit a pixel, rows of `pitch` bytes, most significant first
};

// The entry points used here, looked up once in the libraries' runtime sonames. Either library
// missing (or lacking one of them) leaves fonts unavailable: creation fails as when no face
// matches.
struct FontLibraries {
#define IMGKIT_FONT_ENTRY(name) decltype(&::name) name = nullptr;
#define IMGKIT_FONT_ENTRIES(X)                                                                        \
  X(FT_Init_FreeType) X(FT_New_Face) X(FT_Done_Face) X(FT_Set_Char_Size) X(FT_Get_Char_Index)        \
  X(FT_Load_Glyph) X(FT_Get_Sfnt_Table)
#define IMGKIT_FC_ENTRIES(X)                                                                          \
  X(FcInit) X(FcFini) X(FcPatternCreate) X(FcPatternAddString) X(FcPatternAddInteger)                \
  X(FcPatternAddBool) X(FcPatternGetString) X(FcPatternGetInteger) X(FcPatternDestroy)               \
  X(FcConfigSubstitute) X(FcDefaultSubstitute) X(FcFontMatch)
  IMGKIT_FONT_ENTRIES(IMGKIT_FONT_ENTRY)
  IMGKIT_FC_ENTRIES(IMGKIT_FONT_ENTRY)
#undef IMGKIT_FONT_ENTRY
};

// Never unloaded: faces, the FreeType library and fontconfig's exit handler live until exit.
bool resolve(FontLibraries& l) {
  void* ft = dlopen("libfreetype.so.6", RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
  if (!ft) return false;
  void* fc = dlopen("libfontconfig.so.1", RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
  if (!fc) return false;
  bool all = true;
  auto look_up = [&all](void* handle, auto& entry, const char* name) {
    entry = reinterpret_cast<std::remove_reference_t<decltype(entry)>>(dlsym(handle, name));
    all = all && entry;
  };
#define IMGKIT_FT_LOOKUP(name) look_up(ft, l.name, #name);
#define IMGKIT_FC_LOOKUP(name) look_up(fc, l.name, #name);
  IMGKIT_FONT_ENTRIES(IMGKIT_FT_LOOKUP)
  IMGKIT_FC_ENTRIES(IMGKIT_FC_LOOKUP)
#undef IMGKIT_FT_LOOKUP
#undef IMGKIT_FC_LOOKUP
  return all;
}
#undef IMGKIT_FONT_ENTRIES
#undef IMGKIT_FC_ENTRIES

// The resolved entry points, or null when the libraries cannot be loaded.
const FontLibraries* fonts_api() {
  static std::once_flag once;
  static FontLibraries table;
  static bool loaded = false;
  std::call_once(once, [] { loaded = resolve(table); });
  return loaded ? &table : nullptr;
}

// Only for code that holds a face, which the libraries' loading came before.
const FontLibraries& ft() { return *fonts_api(); }

FT_Library library() {
  static FT_Library lib = [] {
    const FontLibraries* api = fonts_api();
    FT_Library l = nullptr;
    return api && api->FT_Init_FreeType(&l) == 0 ? l : nullptr;
  }();
  return lib;
}

// The file and face index fontconfig picks for a name, weight and slant ("" when none).
std::string match_face(const char* name, bool bold, bool italic, int* index) {
  const FontLibraries* api = fonts_api();
  if (!api) return "";
  static std::once_flag once;
  // fontconfig's configuration lives until exit; handing it back then keeps leak checkers quiet.
  std::call_once(once, [api] {
    if (api->FcInit()) std::atexit([] { fonts_api()->FcFini(); });
  });
  FcPattern* pattern = api->FcPatternCreate();
  if (!pattern) return "";
  api->FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(name && *name ? name : "monospace"));
  api->FcPatternAddInteger(pattern, FC_WEIGHT, bold ? FC_WEIGHT_BOLD : FC_WEIGHT_REGULAR);
  api->FcPatternAddInteger(pattern, FC_SLANT, italic ? FC_SLANT_ITALIC : FC_SLANT_ROMAN);
  api->FcPatternAddBool(pattern, FC_SCALABLE, FcTrue);
  api->FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
  api->FcDefaultSubstitute(pattern);
  FcResult result = FcResultNoMatch;
  FcPattern* found = api->FcFontMatch(nullptr, pattern, &result);
  api->FcPatternDestroy(pattern);
  std::string file;
  if (found) {
    FcChar8* path = nullptr;
    if (api->FcPatternGetString(found, FC_FILE, 0, &path) == FcResultMatch && path) file = reinterpret_cast<char*>(path);
    if (api->FcPatternGetInteger(found, FC_INDEX, 0, index) != FcResultMatch) *index = 0;
    api->FcPatternDestroy(found);
  }
  return file;
}

}  // namespace

struct FontFace {
  FT_Face face = nullptr;
  int cell = kDefaultCell, ascent = 0, descent = 0, average = 0, widest = 0;
  int weight = 400;
  bool italic = false;
  std::string family;
  Glyph glyphs[256];

  ~FontFace() {
    if (face) ft().FT_Done_Face(face);
  }

  const Glyph& glyph(uint8_t c) {
    Glyph& g = glyphs[c];
    if (g.loaded) return g;
    g.loaded = true;
    FT_UInt index = ft().FT_Get_Char_Index(face, c);  // Latin-1 bytes are their own code points
    if (ft().FT_Load_Glyph(face, index, FT_LOAD_RENDER | FT_LOAD_TARGET_MONO | FT_LOAD_MONOCHROME) != 0) return g;
    FT_GlyphSlot slot = face->glyph;
    g.advance = static_cast<int>((slot->advance.x + 32) >> 6);
    const FT_Bitmap& b = slot->bitmap;
    if (b.pixel_mode != FT_PIXEL_MODE_MONO || !b.buffer) return g;
    g.left = slot->bitmap_left;
    g.top = slot->bitmap_top;
    g.width = static_cast<int>(b.width);
    g.rows = static_cast<int>(b.rows);
    g.pitch = std::abs(b.pitch);
    g.bits.resize(static_cast<size_t>(g.pitch) * g.rows);
    for (int y = 0; y < g.rows; ++y) {
      const uint8_t* src = b.pitch >= 0 ? b.buffer + y * b.pitch : b.buffer + (g.rows - 1 - y) * g.pitch;
      std::memcpy(g.bits.data() + static_cast<size_t>(y) * g.pitch, src, g.pitch);
    }
    return g;
  }
};

namespace {

std::shared_ptr<FontFace> make_face(const PLAT_LOGFONT& lf) {
  FT_Library lib = library();
  if (!lib) return nullptr;
  char name[33] = {};
  std::memcpy(name, lf.face_name, 32);
  int index = 0;
  std::string file = match_face(name, lf.weight >= 600, lf.italic != 0, &index);
  if (file.empty()) return nullptr;
  auto f = std::make_shared<FontFace>();
  if (ft().FT_New_Face(lib, file.c_str(), index, &f->face) != 0 || !f->face || !FT_IS_SCALABLE(f->face)) return nullptr;
  FT_Face face = f->face;
  const double em = face->units_per_EM > 0 ? face->units_per_EM : 2048;
  double cell_units = static_cast<double>(face->ascender) - face->descender;
  if (cell_units <= 0) cell_units = em;
  double average_units = face->max_advance_width > 0 ? face->max_advance_width : em / 2;
  if (auto* os2 = static_cast<TT_OS2*>(ft().FT_Get_Sfnt_Table(face, FT_SFNT_OS2)); os2 && os2->xAvgCharWidth > 0) {
    average_units = os2->xAvgCharWidth;
  }
  // Vertical em in pixels from the height asked for; the cell reported is that height exactly.
  double em_y;
  if (lf.height > 0) {
    f->cell = lf.height;
    em_y = lf.height * em / cell_units;
  } else if (lf.height < 0) {
    em_y = -static_cast<double>(lf.height);
    f->cell = std::max(1, static_cast<int>(std::lround(em_y * cell_units / em)));
  } else {
    f->cell = kDefaultCell;
    em_y = kDefaultCell * em / cell_units;
  }
  double em_x = em_y;
  if (lf.width > 0) {
    em_x = lf.width * em / average_units;
    f->average = lf.width;
  } else {
    f->average = std::max(1, static_cast<int>(std::lround(em_x * average_units / em)));
  }
  f->ascent = static_cast<int>(std::lround(f->cell * face->ascender / cell_units));
  f->descent = f->cell - f->ascent;
  // Char sizes in 26.6 points at 72 dpi are pixels.
  auto fixed = [](double px) { return static_cast<FT_F26Dot6>(std::max(1.0, std::round(px * 64))); };
  if (ft().FT_Set_Char_Size(face, fixed(em_x), fixed(em_y), 72, 72) != 0) return nullptr;
  f->widest = std::max(f->average, static_cast<int>(std::lround(face->max_advance_width * em_x / em)));
  f->weight = (face->style_flags & FT_STYLE_FLAG_BOLD) ? 700 : 400;
  f->italic = (face->style_flags & FT_STYLE_FLAG_ITALIC) != 0;
  f->family = face->family_name ? face->family_name : "";
  return f;
}

FontFace* dc_face(Dc* dc) {
  if (Font* font = gdi().fonts.find(dc->state.font)) return font->face.get();
  static std::shared_ptr<FontFace> fallback = [] {
    PLAT_LOGFONT lf{};
    lf.height = kDefaultCell;
    lf.weight = 400;
    std::strcpy(lf.face_name, "monospace");
    return make_face(lf);
  }();
  return fallback.get();
}

// Advances of a line with tabs expanded: stops every `tab` pixels (0: no expansion).
template <typename Visit>
int lay_out(FontFace& f, const char* text, int count, int tab, Visit visit) {
  int x = 0;
  for (int i = 0; i < count; ++i) {
    auto c = static_cast<uint8_t>(text[i]);
    if (c == '\t' && tab > 0) {
      x = (x / tab + 1) * tab;
      continue;
    }
    const Glyph& g = f.glyph(c);
    visit(g, x);
    x += g.advance;
  }
  return x;
}

int tab_distance(FontFace& f, int stop_count, const int32_t* stops) {
  if (stop_count >= 1 && stops && stops[0] > 0) return stops[0];
  return kDefaultTabCharacters * f.average;
}

}  // namespace

PLAT_EXPORT PLAT_HFONT plat_create_font_indirect(const PLAT_LOGFONT* font) try {
  if (!font) return 0;
  std::shared_ptr<FontFace> face = make_face(*font);
  if (!face) return 0;
  auto item = std::make_unique<Font>();
  item->face = std::move(face);
  return gdi().fonts.add(std::move(item));
} PLAT_CATCH(0)

PLAT_EXPORT int plat_get_text_metrics(PLAT_HDC dc, PLAT_TEXTMETRIC* out) try {
  Dc* d = find_dc(dc);
  FontFace* f = d ? dc_face(d) : nullptr;
  if (!f || !out) return 0;
  *out = PLAT_TEXTMETRIC{};
  out->height = f->cell;
  out->ascent = f->ascent;
  out->descent = f->descent;
  out->ave_char_width = f->average;
  out->max_char_width = f->widest;
  out->weight = f->weight;
  out->italic = f->italic ? 1 : 0;
  std::snprintf(out->face_name, sizeof out->face_name, "%s", f->family.c_str());
  return 1;
} PLAT_CATCH(0)

PLAT_EXPORT int plat_get_text_extent_point(PLAT_HDC dc, const char* text, int count, PLAT_SIZE* out) try {
  Dc* d = find_dc(dc);
  FontFace* f = d ? dc_face(d) : nullptr;
  if (!f || !out || count < 0 || (count > 0 && !text)) return 0;
  out->cx = lay_out(*f, text, count, 0, [](const Glyph&, int) {});
  out->cy = f->cell;
  return 1;
} PLAT_CATCH(0)

PLAT_EXPORT uint32_t plat_get_tabbed_text_extent(PLAT_HDC dc, const char* text, int count, int stop_count,
                                                 const int32_t* stops) try {
  Dc* d = find_dc(dc);
  FontFace* f = d ? dc_face(d) : nullptr;
  if (!f || count < 0 || (count > 0 && !text)) return 0;
  int width = lay_out(*f, text, count, tab_distance(*f, stop_count, stops), [](const Glyph&, int) {});
  return static_cast<uint32_t>(std::min(f->cell, 0xFFFF)) << 16 | static_cast<uint32_t>(std::min(width, 0xFFFF));
} PLAT_CATCH(0)

PLAT_EXPORT int plat_draw_text(PLAT_HDC dc, const char* text, int count, PLAT_RECT* rect, uint32_t format) try {
  Dc* d = find_dc(dc);
  FontFace* f = d ? dc_face(d) : nullptr;
  Surface* s = d ? dc_surface(d) : nullptr;
  if (!f || !s || !rect || count < 0 || (count > 0 && !text)) return 0;
  int tab = 0;
  if (format & PLAT_DT_EXPANDTABS) {
    int characters = (format & PLAT_DT_TABSTOP) ? static_cast<int>(format >> 8 & 0xFF) : kDefaultTabCharacters;
    tab = std::max(characters, 1) * f->average;
  }
  PLAT_POINT a = lp_to_dp(*d, PLAT_POINT{rect->left, rect->top});
  PLAT_POINT b = lp_to_dp(*d, PLAT_POINT{rect->right, rect->bottom});
  int64_t x0 = std::min(a.x, b.x), y0 = std::min(a.y, b.y), x1 = std::max(a.x, b.x), y1 = std::max(a.y, b.y);
  const bool clip = (format & PLAT_DT_NOCLIP) == 0;
  const Device* device = dc_palette_device(d);
  const uint32_t ink = colour_to_value(d->state.text_colour, s->bits, device);
  const uint32_t paper = colour_to_value(d->state.bk_colour, s->bits, device);
  auto inside = [&](int64_t x, int64_t y) { return s->contains(x, y) && (!clip || (x >= x0 && x < x1 && y >= y0 && y < y1)); };
  // The text's box in the background colour first, as an opaque background mode draws it.
  int width = lay_out(*f, text, count, tab, [](const Glyph&, int) {});
  for (int64_t y = y0; y < y0 + f->cell; ++y) {
    for (int64_t x = x0; x < x0 + width; ++x) {
      if (inside(x, y)) s->set(static_cast<int32_t>(x), static_cast<int32_t>(y), paper);
    }
  }
  const int64_t baseline = y0 + f->ascent;
  lay_out(*f, text, count, tab, [&](const Glyph& g, int pen) {
    for (int gy = 0; gy < g.rows; ++gy) {
      const uint8_t* row = g.bits.data() + static_cast<size_t>(gy) * g.pitch;
      int64_t y = baseline - g.top + gy;
      for (int gx = 0; gx < g.width; ++gx) {
        if (!(row[gx >> 3] & (0x80 >> (gx & 7)))) continue;
        int64_t x = x0 + pen + g.left + gx;
        if (inside(x, y)) s->set(static_cast<int32_t>(x), static_cast<int32_t>(y), ink);
      }
    }
  });
  if (d->device) printer_touch(d, static_cast<int32_t>(x0), static_cast<int32_t>(y0),
                               static_cast<int32_t>(x0 + width), static_cast<int32_t>(y0 + f->cell));
  return f->cell;
} PLAT_CATCH(0)

}  // namespace plat
