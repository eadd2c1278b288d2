// The handle table and the per-image bitmap slot.
#pragma once

#include <cstdint>

#include "imgkit_platform.h"

namespace imgkit {

// One per live handle, in a zero-filled global block that stays locked for the slot's life.
struct BitmapSlot {
  int32_t dest_x, dest_y, dest_width, dest_height;  // last display or print rectangle
  int32_t crop_x, crop_y, crop_width, crop_height;  // y counts from the top line
  PLAT_HGLOBAL dib_memory;                          // packed DIB, 0 when none
  uint32_t rop;
  int32_t display_palette;
  uint8_t* locked_dib;
  int32_t width, height;
  uint32_t row_size;
  int32_t display_row;  // last target line of a scaled decode; -1 when built
  uint32_t gamma;       // x 100; 0 reads as 100
  int32_t brightness;
  int32_t contrast;
  int32_t scroll_remainder[2];
  int32_t zoom_remainder[4];
  int32_t previous_palette;
};

// Handle values must fit in 16 bits: internal contexts and IMG_create_handle_keep carry them so.
constexpr int kMaxHandles = 65536;

int slot_alloc();             // new handle with a zero-filled slot, or -1
int slot_check(int handle);   // 0, or -13
BitmapSlot* slot_get(int handle);  // null for an invalid handle
int slot_free(int handle);    // releases the DIB and the slot
int slot_free_keep(int handle);  // releases the slot and its display palette, not the DIB
int slot_table_count();       // entries in use or reserved (tests)

// Locks the slot's DIB (the locked DIB pointer); null when there is none.
uint8_t* slot_lock_dib(BitmapSlot* slot);
void slot_unlock_dib(BitmapSlot* slot);

}  // namespace imgkit
