// Display palettes: the logical palette that shows a handle's image on a palette device, and
// its release when a paint ends.
#pragma once

#include <cstdint>

#include "imgkit_platform.h"

namespace imgkit {

// Creates the display palette of the handle's image, its colours passed through `tone` (null:
// the slot's own tone settings), selects it into dc, realises it and keeps it and the palette
// it replaced in the slot, releasing one an earlier call left. 0 (also when a 1-bit image gets
// no palette under auto-colour), or a negative code.
int select_display_palette(int handle, PLAT_HDC dc, const uint8_t* tone);

// Selects the previous palette back into dc and deletes the display palette, when the slot
// has both; clears the fields.
void release_slot_palette(int handle, PLAT_HDC dc);

}  // namespace imgkit
