// Test instruments of the graphics layer: live object counts and the drawing journal. They are
// built into the test platform library only, never into the one that ships.
#include "platform/gdi_internal.h"

using namespace plat;

PLAT_EXPORT long plat_gdi_live_objects(int kind) {
  Gdi& g = gdi();
  auto count = [](const auto& table) {
    long n = 0;
    // Not a structured binding: clang 14 refuses one named inside the requires-expression.
    for (const auto& entry : table.items) {
      const auto& item = entry.second;
      if constexpr (requires { item->stock; }) {
        if (item->stock) continue;
      }
      ++n;
    }
    return n;
  };
  switch (kind) {
    case PLAT_OBJ_DC: return count(g.dcs);
    case PLAT_OBJ_BITMAP: return count(g.bitmaps);
    case PLAT_OBJ_PALETTE: return count(g.palettes);
    case PLAT_OBJ_BRUSH: return count(g.brushes);
    case PLAT_OBJ_WINDOW: return count(g.windows);
    case PLAT_OBJ_FONT: return count(g.fonts);
    default: return -1;
  }
}

PLAT_EXPORT void plat_journal_enable(int on) {
  gdi().journal_on = on != 0;
  gdi().journal.clear();
}

PLAT_EXPORT int plat_journal_size(void) { return static_cast<int>(gdi().journal.size()); }

PLAT_EXPORT int plat_journal_get(int index, PLAT_JOURNAL_ENTRY* out) {
  if (index < 0 || index >= plat_journal_size() || !out) return 0;
  *out = gdi().journal[index];
  return 1;
}
