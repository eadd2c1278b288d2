// The clipboard: one process-wide store of a DIB block, a bitmap and a palette, held open by one
// window at a time. It owns what it holds and frees it when it is replaced or emptied.
#include <cstdint>
#include <map>

#include "platform/gdi_internal.h"

namespace plat {

namespace {

struct Clipboard {
  bool open = false;
  PLAT_HWND holder = 0;
  std::map<uint32_t, int32_t> data;  // format -> object
};

Clipboard& clipboard() {
  static Clipboard* c = new Clipboard;  // never destroyed, like the object tables it refers to
  return *c;
}

bool is_window(PLAT_HWND window) { return window == 0 || gdi().windows.find(window) != nullptr; }

// Whether `data` is an object the format takes and the clipboard may own.
bool takes(uint32_t format, int32_t data) {
  switch (format) {
    case PLAT_CF_DIB:
      return plat_global_size(data) > 0;
    case PLAT_CF_BITMAP: {
      Bitmap* b = gdi().bitmaps.find(data);
      return b && !b->stock && !b->selected_in;
    }
    case PLAT_CF_PALETTE: {
      Palette* p = gdi().palettes.find(data);
      return p && !p->stock;
    }
    default:
      return false;
  }
}

void release(uint32_t format, int32_t data) {
  if (format == PLAT_CF_DIB) {
    plat_global_free(data);
  } else {
    plat_delete_object(data);
  }
}

}  // namespace

}  // namespace plat

using namespace plat;

PLAT_EXPORT int plat_open_clipboard(PLAT_HWND window) try {
  Clipboard& c = clipboard();
  if (!is_window(window)) return 0;
  // A holder that no longer exists cannot close the clipboard: it is free again.
  if (c.open && c.holder != window && is_window(c.holder)) return 0;
  c.open = true;
  c.holder = window;
  return 1;
} PLAT_CATCH(0)

PLAT_EXPORT int plat_close_clipboard(void) try {
  Clipboard& c = clipboard();
  if (!c.open) return 0;
  c.open = false;
  c.holder = 0;
  return 1;
} PLAT_CATCH(0)

PLAT_EXPORT PLAT_HWND plat_get_open_clipboard_window(void) try {
  const Clipboard& c = clipboard();
  return c.open ? c.holder : 0;
} PLAT_CATCH(0)

PLAT_EXPORT int plat_empty_clipboard(void) try {
  Clipboard& c = clipboard();
  if (!c.open) return 0;
  for (const auto& [format, data] : c.data) release(format, data);
  c.data.clear();
  return 1;
} PLAT_CATCH(0)

PLAT_EXPORT int32_t plat_set_clipboard_data(uint32_t format, int32_t data) try {
  Clipboard& c = clipboard();
  if (!c.open || !takes(format, data)) return 0;
  auto it = c.data.find(format);
  if (it != c.data.end()) {
    if (it->second == data) return data;
    release(format, it->second);
    it->second = data;
  } else {
    c.data.emplace(format, data);
  }
  return data;
} PLAT_CATCH(0)

PLAT_EXPORT int32_t plat_get_clipboard_data(uint32_t format) try {
  const Clipboard& c = clipboard();
  if (!c.open) return 0;
  auto it = c.data.find(format);
  return it == c.data.end() ? 0 : it->second;
} PLAT_CATCH(0)

PLAT_EXPORT int plat_is_clipboard_format_available(uint32_t format) try {
  return clipboard().data.count(format) ? 1 : 0;
} PLAT_CATCH(0)
