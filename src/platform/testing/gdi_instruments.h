// Test instruments of the graphics layer, in the test platform library (imgplat_testing) and
// not in the one that ships: live object counts for leak checks and a journal of drawing calls.
#pragma once

#include <cstdint>

#include "imgkit_platform.h"

extern "C" {

enum { PLAT_OBJ_DC = 1, PLAT_OBJ_BITMAP = 2, PLAT_OBJ_PALETTE = 3, PLAT_OBJ_BRUSH = 4, PLAT_OBJ_WINDOW = 5, PLAT_OBJ_FONT = 6 };
PLAT_API long plat_gdi_live_objects(int kind); /* objects alive, stock objects not counted */

/* The drawing journal: when on, every StretchDIBits, BitBlt and PatBlt is recorded with its
 * device rectangles (after mapping and before clipping) and raster operation. */
enum { PLAT_JOURNAL_STRETCHDIB = 1, PLAT_JOURNAL_BITBLT = 2, PLAT_JOURNAL_PATBLT = 3 };
typedef struct PLAT_JOURNAL_ENTRY {
  int32_t operation;
  PLAT_HDC dc;
  int32_t x, y, width, height;                 /* destination, device pixels */
  int32_t src_x, src_y, src_width, src_height; /* as given */
  uint32_t rop;
} PLAT_JOURNAL_ENTRY;
PLAT_API void plat_journal_enable(int on); /* also clears it */
PLAT_API int plat_journal_size(void);
PLAT_API int plat_journal_get(int index, PLAT_JOURNAL_ENTRY* out); /* 1, or 0 */

}  // extern "C"
