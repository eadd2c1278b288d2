// Global memory blocks named by small integer handles.
//
// A handle is an id in a table, never an address, so that it fits the library's 32-bit results
// on a 64-bit machine and a stale or foreign handle can be recognised and refused. Ids are
// handed out in increasing order and not reused until the id space wraps, which keeps a freed
// handle from silently naming a newer block.
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <unordered_map>

#include "imgkit_platform.h"

namespace {

constexpr PLAT_HGLOBAL kFirstHandle = 32;  // values below 32 are never handles

struct Block {
  unsigned char* data = nullptr;
  size_t size = 0;
  int locks = 0;
};

struct MemoryTable {
  std::mutex mutex;
  std::unordered_map<PLAT_HGLOBAL, Block> blocks;
  std::map<const unsigned char*, PLAT_HGLOBAL> by_address;  // block start -> handle
  PLAT_HGLOBAL next_id = kFirstHandle;

  PLAT_HGLOBAL fresh_id() {
    for (;;) {
      PLAT_HGLOBAL id = next_id;
      next_id = (next_id == INT32_MAX) ? kFirstHandle : next_id + 1;
      if (blocks.find(id) == blocks.end()) return id;
    }
  }
  Block* find(PLAT_HGLOBAL h) {
    auto it = blocks.find(h);
    return it == blocks.end() ? nullptr : &it->second;
  }
};

MemoryTable& table() {
  static MemoryTable* t = new MemoryTable;  // never destroyed: blocks may outlive static teardown
  return *t;
}

}  // namespace

extern "C" {

PLAT_HGLOBAL plat_global_alloc(size_t size) {
  if (size > PLAT_MAX_BLOCK_SIZE) return 0;
  auto* data = static_cast<unsigned char*>(std::calloc(size ? size : 1, 1));
  if (!data) return 0;
  MemoryTable& t = table();
  std::lock_guard<std::mutex> lock(t.mutex);
  PLAT_HGLOBAL id = t.fresh_id();
  t.blocks[id] = Block{data, size, 0};
  t.by_address[data] = id;
  return id;
}

PLAT_HGLOBAL plat_global_realloc(PLAT_HGLOBAL h, size_t size) {
  if (size > PLAT_MAX_BLOCK_SIZE) return 0;
  MemoryTable& t = table();
  std::lock_guard<std::mutex> lock(t.mutex);
  Block* b = t.find(h);
  if (!b) return 0;
  auto* data = static_cast<unsigned char*>(std::realloc(b->data, size ? size : 1));
  if (!data) return 0;
  if (size > b->size) std::memset(data + b->size, 0, size - b->size);
  t.by_address.erase(b->data);
  b->data = data;
  b->size = size;
  t.by_address[data] = h;
  return h;
}

void* plat_global_lock(PLAT_HGLOBAL h) {
  MemoryTable& t = table();
  std::lock_guard<std::mutex> lock(t.mutex);
  Block* b = t.find(h);
  if (!b) return nullptr;
  ++b->locks;
  return b->data;
}

int plat_global_unlock(PLAT_HGLOBAL h) {
  MemoryTable& t = table();
  std::lock_guard<std::mutex> lock(t.mutex);
  Block* b = t.find(h);
  if (!b) return 0;
  if (b->locks > 0) --b->locks;
  return b->locks;
}

PLAT_HGLOBAL plat_global_free(PLAT_HGLOBAL h) {
  MemoryTable& t = table();
  std::lock_guard<std::mutex> lock(t.mutex);
  auto it = t.blocks.find(h);
  if (it == t.blocks.end()) return h;
  t.by_address.erase(it->second.data);
  std::free(it->second.data);
  t.blocks.erase(it);
  return 0;
}

size_t plat_global_size(PLAT_HGLOBAL h) {
  MemoryTable& t = table();
  std::lock_guard<std::mutex> lock(t.mutex);
  Block* b = t.find(h);
  return b ? b->size : 0;
}

int plat_global_lock_count(PLAT_HGLOBAL h) {
  MemoryTable& t = table();
  std::lock_guard<std::mutex> lock(t.mutex);
  Block* b = t.find(h);
  return b ? b->locks : -1;
}

PLAT_HGLOBAL plat_global_handle(const void* p) {
  if (!p) return 0;
  MemoryTable& t = table();
  std::lock_guard<std::mutex> lock(t.mutex);
  auto it = t.by_address.find(static_cast<const unsigned char*>(p));
  return it == t.by_address.end() ? 0 : it->second;
}

size_t plat_global_extent(const void* p) {
  if (!p) return 0;
  auto* q = static_cast<const unsigned char*>(p);
  MemoryTable& t = table();
  std::lock_guard<std::mutex> lock(t.mutex);
  auto it = t.by_address.upper_bound(q);  // first block starting after q
  if (it == t.by_address.begin()) return 0;
  --it;
  const Block& b = t.blocks[it->second];
  size_t offset = static_cast<size_t>(q - b.data);
  // A zero-sized block owns no bytes, not even its start.
  return offset < b.size ? b.size - offset : 0;
}

long plat_global_live_blocks(void) {
  MemoryTable& t = table();
  std::lock_guard<std::mutex> lock(t.mutex);
  return static_cast<long>(t.blocks.size());
}

}  // extern "C"
