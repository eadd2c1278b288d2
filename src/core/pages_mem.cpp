// The page count of a file held in memory, for callers that read a pipe into a buffer.
#include "core/c_api.h"
#include "core/detect.h"
#include "core/errors.h"
#include "core/format_table.h"
#include "core/stream.h"
#include "imgkit.h"

using namespace imgkit;

IMG_API int IMGLOW_get_pages_mem_len(const void* image, uint32_t length) try {
  if (!image) return kErrOpen;
  ScopedStream memory(stream_open_memory(image, length));
  if (!memory.ok()) return memory.fd();
  const FormatRow* row = detect_row(memory.fd());  // leaves the stream at 0, where the counters start
  if (!row) return kErrFormat;
  return row->count_pages ? row->count_pages(memory.fd()) : 1;
} IMG_CATCH_ALL
