/* imgkit platform layer: the host services the image library is built on.
 *
 * Applications use this header to make the objects they hand to the library: global memory
 * blocks (for the _mem and _keep entry points), files opened with the same calls the library
 * uses, and the temporary directory. Every handle is a small positive 32-bit number (never a
 * pointer); 0 means "none", and a stale or foreign handle is refused, never dereferenced.
 */
#ifndef IMGKIT_PLATFORM_H
#define IMGKIT_PLATFORM_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#define PLAT_API __attribute__((visibility("default")))
#else
#define PLAT_API
#endif

/* ---- Global memory blocks ------------------------------------------------------------------
 * Blocks are zero-filled, at most 2^31 - 1 bytes, and named by handles >= 32. A block may be
 * locked any number of times (locks nest); freeing a locked block frees it. */
typedef int32_t PLAT_HGLOBAL;

#define PLAT_MAX_BLOCK_SIZE 0x7FFFFFFFu

PLAT_API PLAT_HGLOBAL plat_global_alloc(size_t size);                    /* 0 on failure */
PLAT_API PLAT_HGLOBAL plat_global_realloc(PLAT_HGLOBAL h, size_t size);  /* h, or 0; grows zero-filled */
PLAT_API void* plat_global_lock(PLAT_HGLOBAL h);                         /* null for 0/unknown/freed */
PLAT_API int plat_global_unlock(PLAT_HGLOBAL h);                         /* locks still held after it */
PLAT_API PLAT_HGLOBAL plat_global_free(PLAT_HGLOBAL h);                  /* 0, or h if it was not a block */
PLAT_API size_t plat_global_size(PLAT_HGLOBAL h);                        /* 0 for unknown handles */
PLAT_API int plat_global_lock_count(PLAT_HGLOBAL h);                     /* -1 for unknown handles */
/* The handle of the block that starts exactly at p, or 0 (interior and foreign pointers). */
PLAT_API PLAT_HGLOBAL plat_global_handle(const void* p);
/* Bytes from p to the end of the block that contains p (start or interior), or 0. */
PLAT_API size_t plat_global_extent(const void* p);
/* Number of blocks currently allocated (tests use it to prove that nothing leaks). */
PLAT_API long plat_global_live_blocks(void);

/* ---- Files ---------------------------------------------------------------------------------
 * The 16-bit-compatible file calls over POSIX descriptors. Reads and writes transfer the whole
 * count except at end of file; on error they return PLAT_HFILE_ERROR. A descriptor handed out
 * is never 32767, the library's MEMORY_FILE designator. */
#define PLAT_HFILE_ERROR (-1)
#define PLAT_OF_READ 0x0000
#define PLAT_OF_WRITE 0x0001
#define PLAT_OF_READWRITE 0x0002
#define PLAT_OF_CREATE 0x1000 /* create, or empty an existing file; opened for reading and writing */

PLAT_API int plat_file_open(const char* path, int mode);
PLAT_API int plat_file_read(int fd, void* buffer, int count);
PLAT_API int plat_file_write(int fd, const void* buffer, int count);
PLAT_API int32_t plat_file_seek(int fd, int32_t offset, int origin); /* new position or -1 */
PLAT_API int plat_file_close(int fd);                                 /* 0, or -1 */
PLAT_API int plat_file_remove(const char* path);                      /* 0, or -1 */

/* The temporary-files directory: TMPDIR when set and non-empty, else /tmp. Copies at most
 * size - 1 characters and a terminating zero; returns the full length. */
PLAT_API size_t plat_temp_dir(char* buffer, size_t size);
/* Creates a new file with a unique name "<tempdir>/<prefix>XXXXXX", exclusively and with mode
 * 0600, open for reading and writing; its path goes into buffer. Returns the descriptor or -1. */
PLAT_API int plat_temp_file_create(const char* prefix, char* buffer, size_t size);

#ifdef __cplusplus
}
#endif

#endif
