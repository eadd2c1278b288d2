// The save pipeline: writer entries and the library's fetch callback.
#pragma once

#include <cstdint>

#include "core/format_table.h"
#include "core/reader_protocol.h"
#include "imgkit.h"

namespace imgkit {

// Context of the library's own fetch callback.
struct FetchContext {
  const uint8_t* pixels;   // first byte of the DIB's rows
  int32_t handle;
  int32_t image_height;
  uint32_t row_size;
  uint32_t crop_offset;    // byte offset of the crop's left edge within a row
  int32_t crop_top;
  const uint8_t* tone_table;  // 256-byte map applied to every fetched byte, or null
};
int library_fetch(void* context, uint8_t* buffer, int line_number, int bytes);

// Whether the file exists and is of the save code's format and takes another page (a save
// would add one rather than replace the file). When it does and `open` is given, the file is
// left open at position 0 for reading and writing, in *open.
bool existing_file_takes_page(const char* file_name, int code, int* open = nullptr);

}  // namespace imgkit
