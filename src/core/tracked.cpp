// The tracked allocation table: the working blocks of one decode or save, freed together when
// it ends so that a reader or writer failing half way leaks nothing.
#include <cstring>
#include <utility>

#include "core/slots.h"
#include "core/stream.h"
#include "imgkit_platform.h"

namespace imgkit {

namespace {

// A null pointer marks a free entry. The handle is kept beside it because unlocking and freeing
// take the handle, not the address.
struct TrackedEntry {
  PLAT_HGLOBAL handle;
  void* pointer;
};

// One table per thread: a decode and a save running side by side on two threads (the band
// conversion) each free their own blocks when they end, never the other's.
thread_local TrackedEntry g_tracked[kTrackedEntries];

void release(TrackedEntry& e) {
  plat_global_unlock(e.handle);
  plat_global_free(e.handle);
  e = TrackedEntry{0, nullptr};
}

}  // namespace

void* tracked_alloc(size_t size) {
  // The entry is found before the block is allocated, so a full table leaves nothing to give back.
  int slot = -1;
  for (int i = 0; i < kTrackedEntries; ++i) {
    if (!g_tracked[i].pointer) {
      slot = i;
      break;
    }
  }
  if (slot < 0) return nullptr;  // a 21st block is refused like an allocation failure
  PLAT_HGLOBAL h = plat_global_alloc(size);
  if (!h) return nullptr;
  void* p = plat_global_lock(h);
  if (!p) {
    plat_global_free(h);
    return nullptr;
  }
  g_tracked[slot] = TrackedEntry{h, p};
  return p;
}

// Matches only the exact pointer tracked_alloc returned; an address inside a block frees nothing.
void tracked_free(void* p) {
  if (!p) return;
  for (TrackedEntry& e : g_tracked) {
    if (e.pointer == p) {
      release(e);
      return;
    }
  }
}

void tracked_free_all() {
  for (int i = kTrackedEntries - 1; i >= 0; --i) {
    if (g_tracked[i].pointer) release(g_tracked[i]);
  }
}

int tracked_count() {
  int n = 0;
  for (const TrackedEntry& e : g_tracked) n += e.pointer != nullptr;
  return n;
}

// For blocks outside the table. A tracked block freed here would keep its entry, and
// tracked_free_all would free it again.
void locked_block_free(void* p) {
  PLAT_HGLOBAL h = plat_global_handle(p);
  if (!h) return;
  plat_global_unlock(h);
  plat_global_free(h);
}

// count is in 16-bit elements, not bytes. Swapping bytewise needs no alignment.
void swap16_array(void* p, int count) {
  auto* b = static_cast<uint8_t*>(p);
  for (int i = 0; i < count; ++i, b += 2) std::swap(b[0], b[1]);
}

void swap32_array(void* p, int count) {
  auto* b = static_cast<uint8_t*>(p);
  for (int i = 0; i < count; ++i, b += 4) {
    std::swap(b[0], b[3]);
    std::swap(b[1], b[2]);
  }
}

// The index is widened before multiplying, so with a 64-bit size_t row 70000 of 70000 bytes starts
// at 4900000000 instead of wrapping.
void dib_row_get(const uint8_t* rows, uint8_t* dest, uint32_t index, uint32_t row_size) {
  std::memcpy(dest, rows + static_cast<size_t>(index) * row_size, row_size);
}

void dib_row_put(const uint8_t* src, uint8_t* rows, uint32_t index, uint32_t row_size) {
  std::memcpy(rows + static_cast<size_t>(index) * row_size, src, row_size);
}

}  // namespace imgkit
