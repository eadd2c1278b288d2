// The handle table: an array of slot pointers in one global block, created on the first
// allocation and released with the last handle. Free entries are reused lowest first.
#include "core/slots.h"

#include <cstring>

#include "core/errors.h"

namespace imgkit {

namespace {

struct HandleTable {
  PLAT_HGLOBAL memory = 0;
  BitmapSlot** entries = nullptr;
  int count = 0;  // one past the highest entry in use or reserved
};

HandleTable g_table;

// A display palette is a graphics object of the platform layer; deleting it also takes it out
// of any DC that still has it selected.
void release_display_palette(BitmapSlot* slot) {
  plat_delete_object(slot->display_palette);
  slot->display_palette = 0;
}

bool table_grow() {
  // Room for count + 2 entries, so capacity stays at least count + 1 after the increment.
  size_t bytes = (static_cast<size_t>(g_table.count) + 2) * sizeof(BitmapSlot*);
  plat_global_unlock(g_table.memory);
  g_table.entries = nullptr;
  PLAT_HGLOBAL h = plat_global_realloc(g_table.memory, bytes);
  void* p = plat_global_lock(h ? h : g_table.memory);
  g_table.entries = static_cast<BitmapSlot**>(p);
  return h != 0 && p != nullptr;
}

void release_slot_block(int handle) {
  BitmapSlot* slot = g_table.entries[handle];
  PLAT_HGLOBAL h = plat_global_handle(slot);
  plat_global_unlock(h);
  plat_global_free(h);
  g_table.entries[handle] = nullptr;
  if (handle != g_table.count - 1) return;
  while (g_table.count > 0 && !g_table.entries[g_table.count - 1]) --g_table.count;
  if (g_table.count == 0) {
    plat_global_unlock(g_table.memory);
    plat_global_free(g_table.memory);
    g_table = HandleTable{};
  }
}

}  // namespace

int slot_alloc() {
  int index;
  if (g_table.count == 0) {
    g_table.memory = plat_global_alloc(2 * sizeof(BitmapSlot*));
    if (!g_table.memory) return kErrMemory;
    g_table.entries = static_cast<BitmapSlot**>(plat_global_lock(g_table.memory));
    if (!g_table.entries) {
      plat_global_free(g_table.memory);
      g_table = HandleTable{};
      return kErrMemory;
    }
    index = 0;
  } else {
    index = g_table.count;
    for (int i = 0; i < g_table.count; ++i) {
      if (!g_table.entries[i]) {
        index = i;
        break;
      }
    }
    if (index == g_table.count) {
      if (index >= kMaxHandles) return kErrMemory;
      if (!table_grow()) return kErrMemory;
    }
  }
  PLAT_HGLOBAL h = plat_global_alloc(sizeof(BitmapSlot));
  auto* slot = static_cast<BitmapSlot*>(h ? plat_global_lock(h) : nullptr);
  if (!slot) {
    if (h) plat_global_free(h);
    if (g_table.count == 0) {  // the table was made for this handle alone
      plat_global_unlock(g_table.memory);
      plat_global_free(g_table.memory);
      g_table = HandleTable{};
    }
    return kErrMemory;
  }
  std::memset(slot, 0, sizeof *slot);
  g_table.entries[index] = slot;
  if (index == g_table.count) ++g_table.count;
  return index;
}

int slot_check(int handle) {
  if (handle < 0 || handle >= g_table.count || !g_table.entries[handle]) return kErrHandle;
  return 0;
}

BitmapSlot* slot_get(int handle) { return slot_check(handle) == 0 ? g_table.entries[handle] : nullptr; }

int slot_free(int handle) {
  BitmapSlot* slot = slot_get(handle);
  if (!slot) return kErrHandle;
  if (slot->dib_memory) {
    if (!plat_global_lock(slot->dib_memory)) return kErrHandle;
    plat_global_unlock(slot->dib_memory);
    plat_global_free(slot->dib_memory);
  }
  release_slot_block(handle);
  return 0;
}

int slot_free_keep(int handle) {
  BitmapSlot* slot = slot_get(handle);
  if (!slot) return kErrHandle;
  if (slot->display_palette) release_display_palette(slot);
  release_slot_block(handle);
  return 0;
}

int slot_table_count() { return g_table.count; }

uint8_t* slot_lock_dib(BitmapSlot* slot) {
  slot->locked_dib = static_cast<uint8_t*>(plat_global_lock(slot->dib_memory));
  return slot->locked_dib;
}

void slot_unlock_dib(BitmapSlot* slot) { plat_global_unlock(slot->dib_memory); }

}  // namespace imgkit
