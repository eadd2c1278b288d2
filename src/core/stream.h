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
int stream_write(int fd, const void* buffer, int count);  // bytes written, never negative
int32_t stream_seek(int fd, int32_t offset, int origin);  // new position; -1 on failure
int32_t stream_length(int fd);  // file: its length, position kept; memory: the position
void stream_close(int fd);

// Memory stream set-up. The plain form bounds the stream by the global block that contains the
// pointer (the rest of it, for an interior pointer) or, for foreign memory, by kUnboundedMemory;
// it returns the size found, 0 for foreign memory. The _len form takes the caller's length.
uint32_t memory_source_set(const void* base);
void memory_source_set_len(const void* base, uint32_t length);
uint32_t memory_position();
uint32_t memory_size();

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
