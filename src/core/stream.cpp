// Stream primitives over files, the memory stream and the caller's hooks.
#include "core/stream.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>

#include <unistd.h>

#include "core/c_api.h"
#include "core/errors.h"
#include "imgkit_platform.h"

namespace imgkit {

namespace {

constexpr int kSourceBase = 0x40000000;  // above any descriptor the kernel hands out
constexpr int kSourceCount = 16;         // nested ranges of a decode need a handful at most

// One open source object: bytes in memory, or a byte range of another stream.
struct Source {
  enum class Kind { kFree, kMemory, kRange, kCounter } kind = Kind::kFree;
  uint8_t* base = nullptr;  // memory: the caller's bytes (writable for a save)
  uint64_t size = 0;        // memory: the bound; range: the length
  int64_t position = 0;     // 64-bit so that seeks can never wrap
  int parent = -1;          // range: the stream it reads from
  uint32_t offset = 0;      // range: where it starts in the parent
  uint64_t high_water = 0;  // counter: the furthest byte written
};

struct Hooks {
  IMG_READ_HOOK read = nullptr;
  IMG_WRITE_HOOK write = nullptr;
  IMG_SEEK_HOOK seek = nullptr;
};

Source g_sources[kSourceCount];
// Taking and giving back a slot: a decode on one thread and a save on another may open streams
// at the same time. A slot in use belongs to the one thread that opened it.
std::mutex g_sources_lock;
// kMemoryFile names no bytes of its own: with hooks installed the hooks serve it, otherwise it
// is an empty memory stream.
Source g_empty_memory{Source::Kind::kMemory};
Hooks g_hooks;

Source* source_of(int fd) {
  if (fd == kMemoryFile) return &g_empty_memory;
  if (fd < kSourceBase || fd >= kSourceBase + kSourceCount) return nullptr;
  Source* s = &g_sources[fd - kSourceBase];
  return s->kind == Source::Kind::kFree ? nullptr : s;
}

int source_open(const Source& init) {
  std::lock_guard<std::mutex> guard(g_sources_lock);
  for (int i = 0; i < kSourceCount; ++i) {
    if (g_sources[i].kind == Source::Kind::kFree) {
      g_sources[i] = init;
      return kSourceBase + i;
    }
  }
  return kErrMemory;
}

// Bytes that may move at the source's position for a request of count bytes.
size_t source_room(const Source& s, int count) {
  if (count <= 0 || s.position < 0) return 0;
  uint64_t pos = static_cast<uint64_t>(s.position);
  if (pos >= s.size) return 0;
  return static_cast<size_t>(std::min<uint64_t>(static_cast<uint64_t>(count), s.size - pos));
}

int32_t clamp_position(int64_t pos) {
  if (pos < 0) return -1;
  return pos > INT32_MAX ? INT32_MAX : static_cast<int32_t>(pos);
}

int range_transfer(Source& s, void* buffer, int count, bool write) {
  size_t n = source_room(s, count);
  if (n == 0) return 0;
  int64_t at = int64_t{s.offset} + s.position;
  if (at > INT32_MAX || stream_seek(s.parent, static_cast<int32_t>(at), 0) != at) return 0;
  int moved = write ? stream_write(s.parent, buffer, static_cast<int>(n))
                    : stream_read(s.parent, buffer, static_cast<int>(n));
  s.position += moved;
  return moved;
}

int32_t source_seek(Source& s, int32_t offset, int origin) {
  switch (origin) {
    case 0: s.position = offset; break;
    case 1: s.position += offset; break;
    case 2: s.position = static_cast<int64_t>(s.size) + offset; break;
    default: return -1;
  }
  return clamp_position(s.position);
}

}  // namespace

int stream_read(int fd, void* buffer, int count) {
  Source* s = source_of(fd);
  if (s && s->kind == Source::Kind::kRange) return range_transfer(*s, buffer, count, false);
  if (s && s->kind == Source::Kind::kCounter) return 0;
  if (g_hooks.read) {
    int n = g_hooks.read(s ? kMemoryFile : fd, buffer, count);
    return n < 0 ? 0 : n;
  }
  if (s) {
    size_t n = source_room(*s, count);
    if (n) std::memcpy(buffer, s->base + s->position, n);
    s->position += static_cast<int64_t>(n);
    return static_cast<int>(n);
  }
  int n = plat_file_read(fd, buffer, count);
  return n < 0 ? 0 : n;  // an I/O error reads as nothing
}

int stream_read_full(int fd, void* buffer, int count) {
  int done = 0;
  while (done < count) {
    int n = stream_read(fd, static_cast<uint8_t*>(buffer) + done, count - done);
    if (n <= 0) break;
    done += n;
  }
  return done;
}

int stream_write(int fd, const void* buffer, int count) {
  Source* s = source_of(fd);
  if (s && s->kind == Source::Kind::kRange) {
    return range_transfer(*s, const_cast<void*>(buffer), count, true);
  }
  if (s && s->kind == Source::Kind::kCounter) {
    if (count <= 0 || s->position < 0) return 0;
    s->position += count;
    s->high_water = std::max<uint64_t>(s->high_water, static_cast<uint64_t>(s->position));
    return count;
  }
  if (g_hooks.write) {
    int n = g_hooks.write(s ? kMemoryFile : fd, buffer, count);
    return n < 0 ? 0 : n;
  }
  if (s) {
    size_t n = source_room(*s, count);
    if (n) std::memcpy(s->base + s->position, buffer, n);
    s->position += static_cast<int64_t>(n);
    return static_cast<int>(n);
  }
  int n = plat_file_write(fd, buffer, count);
  return n < 0 ? 0 : n;
}

int32_t stream_seek(int fd, int32_t offset, int origin) {
  Source* s = source_of(fd);
  if (s && (s->kind == Source::Kind::kRange || s->kind == Source::Kind::kCounter)) {
    return source_seek(*s, offset, origin);
  }
  if (g_hooks.seek) return g_hooks.seek(s ? kMemoryFile : fd, offset, origin);
  if (s) return source_seek(*s, offset, origin);
  return plat_file_seek(fd, offset, origin);
}

int32_t stream_length(int fd) {
  // Deliberately not hooked; on a memory stream the position stands for the length, which is
  // what writers that append (DCX, TIFF pages) need on a memory target.
  if (Source* s = source_of(fd)) {
    return s->kind == Source::Kind::kRange ? clamp_position(static_cast<int64_t>(s->size))
                                           : clamp_position(s->position);
  }
  int32_t here = plat_file_seek(fd, 0, 1);
  if (here < 0) return -1;
  int32_t end = plat_file_seek(fd, 0, 2);
  plat_file_seek(fd, here, 0);
  return end;
}

uint64_t stream_size(int fd) {
  if (Source* s = source_of(fd)) return s->kind == Source::Kind::kCounter ? s->high_water : s->size;
  int32_t n = stream_length(fd);
  return n > 0 ? static_cast<uint64_t>(n) : 0;
}

bool stream_truncate(int fd, int64_t length) {
  if (fd == kMemoryFile || source_of(fd) || g_hooks.write || g_hooks.seek || length < 0) return false;
  int r;
  do {
    r = ftruncate(fd, static_cast<off_t>(length));
  } while (r != 0 && errno == EINTR);
  return r == 0;
}

bool stream_is_source(int fd) { return fd != kMemoryFile && source_of(fd) != nullptr; }

void stream_close(int fd) {
  if (fd == kMemoryFile) return;
  if (Source* s = source_of(fd)) {
    std::lock_guard<std::mutex> guard(g_sources_lock);
    *s = Source{};
    return;
  }
  plat_file_close(fd);
}

int stream_open_memory(const void* base, uint32_t length) {
  Source s{Source::Kind::kMemory};
  s.base = static_cast<uint8_t*>(const_cast<void*>(base));
  s.size = base ? length : 0;
  return source_open(s);
}

int stream_open_memory_block(const void* base, uint32_t* size_found) {
  // Our blocks know their size; an interior pointer is bounded by the rest of its block.
  uint64_t size = kUnboundedMemory;
  uint32_t found = 0;
  if (PLAT_HGLOBAL h = plat_global_handle(base)) {
    size = plat_global_size(h);
  } else if (size_t extent = plat_global_extent(base)) {
    size = extent;
  }
  if (size != kUnboundedMemory) found = static_cast<uint32_t>(std::min<uint64_t>(size, UINT32_MAX));
  if (size_found) *size_found = found;
  Source s{Source::Kind::kMemory};
  s.base = static_cast<uint8_t*>(const_cast<void*>(base));
  s.size = base ? size : 0;
  return source_open(s);
}

int stream_open_counter() { return source_open(Source{Source::Kind::kCounter}); }

int stream_open_range(int parent, uint32_t offset, uint32_t length) {
  Source s{Source::Kind::kRange};
  s.parent = parent;
  s.offset = offset;
  s.size = length;
  return source_open(s);
}

void stream_set_hooks(IMG_READ_HOOK read, IMG_WRITE_HOOK write, IMG_SEEK_HOOK seek) {
  g_hooks = Hooks{read, write, seek};
}

int temp_file_open(char* path, size_t path_size, int mode) {
  if (!path || path_size == 0) return -1;
  if (mode == 0) return plat_temp_file_create("img", path, path_size);
  if (mode == 1) return path[0] ? plat_file_open(path, PLAT_OF_READ) : -1;
  return -1;
}

void temp_file_remove(char* path) {
  if (!path || !path[0]) return;
  plat_file_remove(path);
  path[0] = '\0';
}

}  // namespace imgkit

extern "C" IMG_API int IMGLOW_set_fileio(IMG_READ_HOOK read, IMG_WRITE_HOOK write, IMG_SEEK_HOOK seek) try {
  imgkit::stream_set_hooks(read, write, seek);
  return 0;
} IMG_CATCH_ALL
