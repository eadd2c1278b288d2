// Stream primitives every reader and writer goes through, the memory stream, the user I/O
// hooks, the temporary file, the tracked allocation table and small shared utilities.
#pragma once

#include <cstddef>
#include <cstdint>

#include "imgkit.h"

namespace imgkit {

constexpr int kMemoryFile = IMG_MEMORY_FILE;
// Bound of a memory stream whose pointer is not one of our blocks: the caller vouches.
constexpr uint32_t kUnboundedMemory = 0x70000000u;
// Input block size of most readers.
constexpr size_t kReadBlockSize = 10000;

int stream_read(int fd, void* buffer, int count);         // bytes read, never negative
// Reads until count bytes are in or the stream ends (a caller's read hook may return a few
// bytes per call); the count read.
int stream_read_full(int fd, void* buffer, int count);
int stream_write(int fd, const void* buffer, int count);  // bytes written, never negative
// Whether all count bytes went out (writers turn false into -9).
inline bool stream_write_all(int fd, const void* buffer, size_t count) {
  return stream_write(fd, buffer, static_cast<int>(count)) == static_cast<int>(count);
}
int32_t stream_seek(int fd, int32_t offset, int origin);  // new position; -1 on failure
int32_t stream_length(int fd);  // file: its length, position kept; memory: the position
void stream_close(int fd);      // files and source objects; nothing for kMemoryFile
// Cuts a file back to `length` bytes, for a failed append; false for what cannot be cut (memory,
// sources, a caller's hooks), where the bytes past the old end stay but nothing points at them.
bool stream_truncate(int fd, int64_t length);

// Source objects: a designator for bytes in memory or for a byte range of another stream, made
// per call and closed with stream_close. They let a format hand another format a piece of its
// file without a temporary copy. The designators never collide with file descriptors or with
// kMemoryFile. Memory sources read (and, for saves, write) the caller's bytes; with user hooks
// installed a memory source's calls reach the hooks as kMemoryFile, as the API defines; a range
// source goes through its parent, so hooks see the parent's designator. Each returns a
// designator, or kErrMemory when the table of open sources is full.
int stream_open_memory(const void* base, uint32_t length);
// Bounded by the global block that contains the pointer (the rest of it, for an interior
// pointer) or, for foreign memory, by kUnboundedMemory; *size_found gets the size found, 0 for
// foreign memory.
int stream_open_memory_block(const void* base, uint32_t* size_found);
// Bytes [offset, offset + length) of parent, clipped to the parent's end as it is read.
int stream_open_range(int parent, uint32_t offset, uint32_t length);
// A write target that keeps nothing and counts: stream_size gives the furthest byte written,
// the size a save to memory needs.
int stream_open_counter();
bool stream_is_source(int fd);
// The bytes a stream holds: a source's length; a file's length (position kept); for user hooks
// that know no length, 0.
uint64_t stream_size(int fd);

// Closes a stream when it goes out of scope (nothing for a negative designator).
class ScopedStream {
 public:
  explicit ScopedStream(int fd) : fd_(fd) {}
  ~ScopedStream() { if (fd_ >= 0) stream_close(fd_); }
  ScopedStream(const ScopedStream&) = delete;
  ScopedStream& operator=(const ScopedStream&) = delete;
  int fd() const { return fd_; }
  bool ok() const { return fd_ >= 0; }

 private:
  int fd_;
};

// User hooks as installed by IMGLOW_set_fileio.
void stream_set_hooks(IMG_READ_HOOK read, IMG_WRITE_HOOK write, IMG_SEEK_HOOK seek);

// Temporary file. Mode 0 creates a new file with a unique name (prefix "img", mode 0600, in
// the temporary directory) and puts its path into the buffer; mode 1 opens the path already in
// the buffer for reading. Returns a descriptor or -1. The caller removes the file.
constexpr size_t kTempPathSize = 4200;
int temp_file_open(char* path, size_t path_size, int mode);
void temp_file_remove(char* path);  // removes it and clears the buffer; nothing for ""

// Tracked allocations: working blocks freed together when a decode or save ends.
constexpr int kTrackedEntries = 20;
void* tracked_alloc(size_t size);  // zero-filled, or null (also when 20 blocks are held)
void tracked_free(void* p);        // frees p if it is in the table, else nothing
void tracked_free_all();
int tracked_count();
void locked_block_free(void* p);   // unlocks and frees the global block that starts at p

void swap16_array(void* p, int count);
void swap32_array(void* p, int count);
void dib_row_get(const uint8_t* rows, uint8_t* dest, uint32_t index, uint32_t row_size);
void dib_row_put(const uint8_t* src, uint8_t* rows, uint32_t index, uint32_t row_size);
int palette_has_colour(int handle);

}  // namespace imgkit
