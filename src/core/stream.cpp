// Stream primitives over files, the memory stream and the caller's hooks.
#include "core/stream.h"

#include <algorithm>
#include <cstring>

#include "imgkit_platform.h"

namespace imgkit {

namespace {

struct MemoryStream {
  const uint8_t* base = nullptr;
  uint64_t size = 0;
  int64_t position = 0;  // 64-bit so that seeks can never wrap
};

struct Hooks {
  IMG_READ_HOOK read = nullptr;
  IMG_WRITE_HOOK write = nullptr;
  IMG_SEEK_HOOK seek = nullptr;
};

MemoryStream g_memory;
Hooks g_hooks;

// Bytes that may move at the memory position for a request of count bytes.
size_t memory_room(int count) {
  if (count <= 0 || g_memory.position < 0) return 0;
  uint64_t pos = static_cast<uint64_t>(g_memory.position);
  if (pos >= g_memory.size) return 0;
  return static_cast<size_t>(std::min<uint64_t>(static_cast<uint64_t>(count), g_memory.size - pos));
}

int32_t clamp_position(int64_t pos) {
  if (pos < 0) return -1;
  return pos > INT32_MAX ? INT32_MAX : static_cast<int32_t>(pos);
}

}  // namespace

int stream_read(int fd, void* buffer, int count) {
  if (g_hooks.read) {
    int n = g_hooks.read(fd, buffer, count);
    return n < 0 ? 0 : n;
  }
  if (fd == kMemoryFile) {
    size_t n = memory_room(count);
    if (n) std::memcpy(buffer, g_memory.base + g_memory.position, n);
    g_memory.position += static_cast<int64_t>(n);
    return static_cast<int>(n);
  }
  int n = plat_file_read(fd, buffer, count);
  return n < 0 ? 0 : n;  // an I/O error reads as nothing
}

int stream_write(int fd, const void* buffer, int count) {
  if (g_hooks.write) {
    int n = g_hooks.write(fd, buffer, count);
    return n < 0 ? 0 : n;
  }
  if (fd == kMemoryFile) {
    size_t n = memory_room(count);
    // The memory stream's base is the caller's writable block for a save.
    if (n) std::memcpy(const_cast<uint8_t*>(g_memory.base) + g_memory.position, buffer, n);
    g_memory.position += static_cast<int64_t>(n);
    return static_cast<int>(n);
  }
  int n = plat_file_write(fd, buffer, count);
  return n < 0 ? 0 : n;
}

int32_t stream_seek(int fd, int32_t offset, int origin) {
  if (g_hooks.seek) return g_hooks.seek(fd, offset, origin);
  if (fd == kMemoryFile) {
    switch (origin) {
      case 0: g_memory.position = offset; break;
      case 1: g_memory.position += offset; break;
      case 2: g_memory.position = static_cast<int64_t>(g_memory.size) + offset; break;
      default: return -1;
    }
    return clamp_position(g_memory.position);
  }
  return plat_file_seek(fd, offset, origin);
}

int32_t stream_length(int fd) {
  // Deliberately not hooked; on the memory stream the position stands for the length, which
  // is what writers that append (DCX, TIFF pages) need on a memory target.
  if (fd == kMemoryFile) return clamp_position(g_memory.position);
  int32_t here = plat_file_seek(fd, 0, 1);
  if (here < 0) return -1;
  int32_t end = plat_file_seek(fd, 0, 2);
  plat_file_seek(fd, here, 0);
  return end;
}

void stream_close(int fd) {
  if (fd != kMemoryFile) plat_file_close(fd);
}

uint32_t memory_source_set(const void* base) {
  // Our blocks know their size; an interior pointer is bounded by the rest of its block.
  g_memory.base = static_cast<const uint8_t*>(base);
  g_memory.position = 0;
  if (PLAT_HGLOBAL h = plat_global_handle(base)) {
    g_memory.size = plat_global_size(h);
  } else if (size_t extent = plat_global_extent(base)) {
    g_memory.size = extent;
  } else {
    g_memory.size = kUnboundedMemory;
    return 0;
  }
  return static_cast<uint32_t>(std::min<uint64_t>(g_memory.size, UINT32_MAX));
}

void memory_source_set_len(const void* base, uint32_t length) {
  g_memory.base = static_cast<const uint8_t*>(base);
  g_memory.size = base ? length : 0;
  g_memory.position = 0;
}

uint32_t memory_position() {
  return g_memory.position < 0 ? 0 : static_cast<uint32_t>(std::min<int64_t>(g_memory.position, UINT32_MAX));
}

uint32_t memory_size() { return static_cast<uint32_t>(std::min<uint64_t>(g_memory.size, UINT32_MAX)); }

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

extern "C" IMG_API int IMGLOW_set_fileio(IMG_READ_HOOK read, IMG_WRITE_HOOK write, IMG_SEEK_HOOK seek) {
  imgkit::stream_set_hooks(read, write, seek);
  return 0;
}
