// The software graphics layer's objects: per-kind handle tables, devices, surfaces, device
// contexts. Shared by the object, raster and printer sources of the platform layer only.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "imgkit_platform.h"
#include "platform/testing/gdi_instruments.h"  // the object kinds and the journal record

// The definition of an exported function of the layer. Every one is a function-try-block ending
// in PLAT_CATCH with the value the function returns on failure: the object tables and surfaces
// live in standard containers, and a bad_alloc unwinding into a C caller would end its process.
#define PLAT_EXPORT extern "C" PLAT_API
#define PLAT_CATCH(failure) \
  catch (...) {             \
    return failure;         \
  }

namespace plat {

// Pixels of one surface, stored top-down with rows padded to 4 bytes.
struct Surface {
  int32_t width = 0, height = 0;
  int bits = 1;
  size_t stride = 0;
  std::vector<uint8_t> data;

  bool init(int32_t w, int32_t h, int b);  // false when the size is unreasonable
  bool contains(int64_t x, int64_t y) const { return x >= 0 && y >= 0 && x < width && y < height; }
  uint32_t get(int32_t x, int32_t y) const;
  void set(int32_t x, int32_t y, uint32_t v);
  uint32_t value_mask() const { return bits >= 32 ? 0xFFFFFFu : (1u << (bits == 24 ? 24 : bits)) - 1u; }
  void fill(uint32_t v);
};

// The largest surface the layer makes: enough for a poster at printer resolution.
constexpr int64_t kMaxSurfaceBytes = int64_t{1} << 30;

enum class DeviceKind { Display, Memory, MonoPrinter, PostScriptPrinter };

struct PrinterState {
  std::string output;
  bool in_doc = false, in_page = false;
  int pages = 0;
  int32_t dirty_x0 = 0, dirty_y0 = 0, dirty_x1 = 0, dirty_y1 = 0;  // drawn part of the page
  std::FILE* ps = nullptr;
  int64_t ps_bbox[4] = {0, 0, 0, 0};
};

struct Device {
  DeviceKind kind = DeviceKind::Display;
  PLAT_DEVICE_CONFIG config{};  // technology copied into `technology`
  std::string technology;
  Surface surface;              // the display's or the printer page's pixels
  std::array<PLAT_PALETTEENTRY, 256> system{};
  std::array<bool, 256> used{};  // system entries that hold a colour
  PrinterState printer;
  ~Device();
};

struct DcState {
  int map_mode = PLAT_MM_TEXT;
  PLAT_POINT window_org{0, 0}, viewport_org{0, 0};
  PLAT_SIZE window_ext{1, 1}, viewport_ext{1, 1};
  PLAT_HBITMAP bitmap = 0;
  PLAT_HPALETTE palette = 0;
  PLAT_HBRUSH brush = 0;
  PLAT_HFONT font = 0;  // 0: the default face
  PLAT_COLORREF text_colour = PLAT_RGB(0, 0, 0);
  PLAT_COLORREF bk_colour = PLAT_RGB(255, 255, 255);
  bool palette_background = false;
};

struct Dc {
  std::shared_ptr<Device> device;
  bool memory = false;
  PLAT_HWND window = 0;        // a window's client area
  bool owns_device = false;    // made by plat_create_memory_device / printers
  PLAT_HBITMAP own_bitmap = 0; // plat_create_memory_device's bitmap
  DcState state;
  std::vector<DcState> saved;
};

struct Bitmap {
  Surface surface;
  std::shared_ptr<Device> device;  // whose system palette its 8-bit values index
  PLAT_HDC selected_in = 0;
  bool stock = false;
};

struct Palette {
  std::vector<PLAT_PALETTEENTRY> entries;
  std::vector<int> mapping;  // system index per entry once realised on `realised_on`, else empty
  const Device* realised_on = nullptr;
  bool stock = false;
};

struct Brush {
  PLAT_COLORREF colour = 0;
  bool stock = false;
};

// A scaled face (gdi_fonts.cpp): the FreeType face, its sizes and its glyph cache.
struct FontFace;

struct Font {
  std::shared_ptr<FontFace> face;
  bool stock = false;
};

struct ScrollBar {
  int32_t min = 0, max = 0, pos = 0;
};

struct Window {
  Surface client;
  std::shared_ptr<Device> screen;
  // Frame, bars, update region and procedure (gdi_windows.cpp).
  int32_t outer_width = 0, outer_height = 0;
  uint32_t style = 0;
  ScrollBar bars[2];
  PLAT_RECT update{0, 0, 0, 0};  // empty when right <= left or bottom <= top
  bool erase = false;
  bool paint_told = false;       // a paint message was taken since the region last changed
  PLAT_WNDPROC proc = nullptr;   // null: the default procedure
  intptr_t user_data = 0;
};

// Ids carry their kind in the top byte so that an id of one kind can never name another;
// the counter below it never repeats a freed id within 2^24 creations.
template <typename T>
struct Table {
  int32_t kind;
  int32_t next = 32;
  std::map<int32_t, std::unique_ptr<T>> items;

  explicit Table(int32_t k) : kind(k) {}
  T* find(int32_t id) {
    if ((id >> 24) != kind) return nullptr;
    auto it = items.find(id);
    return it == items.end() ? nullptr : it->second.get();
  }
  int32_t add(std::unique_ptr<T> item) {
    for (int tries = 0; tries < (1 << 24); ++tries) {
      int32_t id = (kind << 24) | next;
      next = next >= 0xFFFFFF ? 32 : next + 1;
      if (!items.count(id)) {
        items.emplace(id, std::move(item));
        return id;
      }
    }
    return 0;
  }
  bool erase(int32_t id) { return items.erase(id) > 0; }
};

struct Gdi {
  Table<Dc> dcs{PLAT_OBJ_DC};
  Table<Bitmap> bitmaps{PLAT_OBJ_BITMAP};
  Table<Palette> palettes{PLAT_OBJ_PALETTE};
  Table<Brush> brushes{PLAT_OBJ_BRUSH};
  Table<Window> windows{PLAT_OBJ_WINDOW};
  Table<Font> fonts{PLAT_OBJ_FONT};
  std::shared_ptr<Device> screen;
  PLAT_HWND active_window = 0;
  PLAT_HPALETTE stock_palette = 0;
  PLAT_HBRUSH white_brush = 0, black_brush = 0;
  PLAT_HBITMAP stock_bitmap = 0;
  bool journal_on = false;
  std::vector<PLAT_JOURNAL_ENTRY> journal;
};

Gdi& gdi();  // with its stock objects made

// The 16 device colours of 4-bit surfaces.
extern const PLAT_PALETTEENTRY kDeviceColours[16];

// The 20 static colours of a palette device: the 16 device colours with four more greys, the
// dark half at the bottom of the system palette and the light half at the top, so that a
// foreground palette can take the 236 entries between them.
constexpr int kStaticLow = 10;
constexpr int kStaticHigh = 246;

// Puts the DC's bitmap back to the stock one, freeing the bitmap for selection elsewhere.
void deselect_bitmap(Dc* dc);

std::shared_ptr<Device> make_device(DeviceKind kind, const PLAT_DEVICE_CONFIG* config);
Dc* find_dc(PLAT_HDC dc);
// The surface a DC draws on (the selected bitmap's for a memory DC), or null.
Surface* dc_surface(Dc* dc);
// The device whose palette the DC's surface values index.
const Device* dc_palette_device(Dc* dc);
PLAT_POINT lp_to_dp(const Dc& dc, PLAT_POINT p);

// Colour conversion between COLORREF and surface values.
uint32_t colour_to_value(PLAT_COLORREF c, int bits, const Device* device);
PLAT_COLORREF value_to_colour(uint32_t v, int bits, const Device* device);

// Marks a printer page's drawn part.
void printer_touch(Dc* dc, int32_t x0, int32_t y0, int32_t x1, int32_t y1);
void printer_close(Device* device);

void journal_add(const PLAT_JOURNAL_ENTRY& e);

}  // namespace plat
