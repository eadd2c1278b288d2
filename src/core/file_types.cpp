// The exported type and page queries and the auto-detect switches, answered from the format rows.
#include <cstring>

#include "core/c_api.h"
#include "core/detect.h"
#include "core/errors.h"
#include "core/settings.h"
#include "core/stream.h"
#include "imgkit_platform.h"

using namespace imgkit;

namespace {

// Detection, then the format's subtype test, for the data at the stream's position.
int filetype_at(int fd) {
  const FormatRow* row = detect_row(fd);
  // A format that is detected but not reported gives the same error as unknown data.
  if (!row || !row->reported) return kErrFormat;
  return row->subtype ? row->subtype(fd) : row->code;
}

// Maps a type code to its entry in the switch array, or -1. Folding comes before the range test,
// so the index that is checked is the one used.
int auto_detect_index(int32_t code) {
  int folded = fold_auto_detect_code(code);
  return folded < 0 || folded >= IMG_AUTO_DETECT_ENTRIES ? -1 : folded;
}

}  // namespace

extern "C" {

IMG_API int IMGLOW_get_filetype(const char* file_name) try {
  if (!file_name || !*file_name) return kErrOpen;
  int fd = plat_file_open(file_name, PLAT_OF_READ);
  if (fd < 0) return kErrOpen;
  int r = filetype_at(fd);
  // Closed only after the subtype test, which still reads from the stream.
  stream_close(fd);
  return r;
} IMG_CATCH_ALL

IMG_API int IMGLOW_get_filetype_fd(int fd) try {
  // The descriptor belongs to the caller and stays open.
  return filetype_at(fd);
} IMG_CATCH_ALL

IMG_API int IMGLOW_get_filetype_mem(const void* image) try {
  if (!image) return kErrOpen;  // no block to bound the stream by
  ScopedStream memory(stream_open_memory_block(image, nullptr));
  // When opening failed, fd() holds the error code to return.
  if (!memory.ok()) return memory.fd();
  return filetype_at(memory.fd());
} IMG_CATCH_ALL

IMG_API int IMGLOW_get_filetype_mem_len(const void* image, uint32_t length) try {
  ScopedStream memory(stream_open_memory(image, length));
  if (!memory.ok()) return memory.fd();
  return filetype_at(memory.fd());
} IMG_CATCH_ALL

IMG_API int IMGLOW_get_pages(const char* file_name) try {
  if (!file_name) return kErrOpen;
  int fd = plat_file_open(file_name, PLAT_OF_READ);
  if (fd < 0) return kErrOpen;
  const FormatRow* row = detect_row(fd);  // leaves the stream at 0, where the counters start
  // Data of no known format counts as one page here, while the type queries answer kErrFormat for
  // it.
  int pages = row && row->count_pages ? row->count_pages(fd) : 1;
  stream_close(fd);
  return pages;
} IMG_CATCH_ALL

IMG_API int IMGLOW_set_auto_detect(int32_t code) try {
  int i = auto_detect_index(code);
  if (i < 0) return kErrFormat;
  // Read before the write so the caller can restore the old setting later. An unusable code
  // returns a negative error instead.
  int previous = settings().auto_detect[i];
  settings().auto_detect[i] = 1;
  return previous;
} IMG_CATCH_ALL

IMG_API int IMGLOW_unset_auto_detect(int32_t code) try {
  int i = auto_detect_index(code);
  if (i < 0) return kErrFormat;
  int previous = settings().auto_detect[i];
  // Clears the entry of the folded code, so for a format with a subtype test one call switches off
  // all its variants.
  settings().auto_detect[i] = 0;
  return previous;
} IMG_CATCH_ALL

IMG_API int IMGLOW_get_auto_detect(int32_t code) try {
  int i = auto_detect_index(code);
  if (i < 0) return kErrFormat;
  return settings().auto_detect[i];
} IMG_CATCH_ALL

}  // extern "C"
