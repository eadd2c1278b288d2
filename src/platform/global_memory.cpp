// Global memory blocks named by small integer handles.
//
// A handle is an id in a table, never an address, so that it fits the library's 32-bit results
// on a 64-bit machine and a stale or foreign handle can be recognised and refused. Ids are
// handed out in increasing order and not reused until the id space wraps, which keeps a freed
// handle from silently naming a newer block.
#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <unordered_map>

#include "imgkit_platform.h"

namespace {

constexpr PLAT_HGLOBAL kFirstHandle = 32;  // values below 32 are never handles

// Large blocks (a picture's DIB) come straight from the kernel, aligned for huge pages and
// marked for them: filling 72 MB of fresh 4 KiB pages costs some 17 600 page faults, a decode's
// worth of time, where 2 MiB pages cost 36. Fresh anonymous pages are zero already.
constexpr size_t kLargeBlock = size_t{4} << 20;
constexpr size_t kHugePage = size_t{2} << 20;

struct Block {
  unsigned char* data = nullptr;
  size_t size = 0;
  int locks = 0;
  size_t mapped = 0;  // bytes of the mapping for a large block, 0 for the C heap
};

// Zero-filled storage for a block of `size` bytes; *mapped gets the mapping's length (0 when it
// came from the heap).
unsigned char* storage_alloc(size_t size, size_t* mapped) {
  *mapped = 0;
  if (size >= kLargeBlock) {
    size_t length = (size + kHugePage - 1) & ~(kHugePage - 1);
    void* p = mmap(nullptr, length + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p != MAP_FAILED) {
      auto base = reinterpret_cast<uintptr_t>(p);
      uintptr_t aligned = (base + kHugePage - 1) & ~(uintptr_t{kHugePage} - 1);
      // Give back the unaligned head and the unused tail.
      if (aligned > base) munmap(p, aligned - base);
      size_t tail = (base + length + kHugePage) - (aligned + length);
      if (tail) munmap(reinterpret_cast<void*>(aligned + length), tail);
      madvise(reinterpret_cast<void*>(aligned), length, MADV_HUGEPAGE);
      *mapped = length;
      return reinterpret_cast<unsigned char*>(aligned);
    }
  }
  return static_cast<unsigned char*>(std::calloc(size ? size : 1, 1));
}

void storage_free(unsigned char* data, size_t mapped) {
  if (mapped) {
    munmap(data, mapped);
  } else {
    std::free(data);
  }
}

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
  size_t mapped = 0;
  unsigned char* data = storage_alloc(size, &mapped);
  if (!data) return 0;
  MemoryTable& t = table();
  std::lock_guard<std::mutex> lock(t.mutex);
  PLAT_HGLOBAL id = t.fresh_id();
  // The table's own nodes can fail to come when the block did: then there is no block either,
  // and no exception goes out to a C caller.
  try {
    t.blocks[id] = Block{data, size, 0, mapped};
    try {
      t.by_address[data] = id;
    } catch (...) {
      t.blocks.erase(id);
      throw;
    }
  } catch (...) {
    storage_free(data, mapped);
    return 0;
  }
  return id;
}

PLAT_HGLOBAL plat_global_realloc(PLAT_HGLOBAL h, size_t size) {
  if (size > PLAT_MAX_BLOCK_SIZE) return 0;
  MemoryTable& t = table();
  std::lock_guard<std::mutex> lock(t.mutex);
  Block* b = t.find(h);
  if (!b) return 0;
  unsigned char* data = nullptr;
  size_t mapped = 0;
  if (!b->mapped && size < kLargeBlock) {
    data = static_cast<unsigned char*>(std::realloc(b->data, size ? size : 1));
    if (!data) return 0;
    if (size > b->size) std::memset(data + b->size, 0, size - b->size);
  } else {
    // To or from a mapping: new storage (zero-filled), the old bytes copied over.
    data = storage_alloc(size, &mapped);
    if (!data) return 0;
    std::memcpy(data, b->data, size < b->size ? size : b->size);
    storage_free(b->data, b->mapped);
  }
  t.by_address.erase(b->data);
  b->data = data;
  b->size = size;
  b->mapped = mapped;
  // A node for the new address that cannot be had leaves the block reachable by its handle,
  // only not by its address: a smaller loss than an exception in a C caller.
  try {
    t.by_address[data] = h;
  } catch (...) {
  }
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
  storage_free(it->second.data, it->second.mapped);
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
