// The save pipeline: writer entries and the library's fetch callback.
#pragma once

#include <cstdint>

#include "imgkit.h"

namespace imgkit {

// A writer entry: writes the image described by the header (size, bit count, palette, dots
// per inch), pulling lines through fetch. 0 (or positive) on success; -9 short write, -21 bit
// count the format cannot hold, -1 memory, or the fetch callback's own negative result.
using WriterFn = int (*)(int fd, const IMG_BITMAPINFOHEADER* header, IMG_FETCH_CALLBACK fetch,
                         void* context);

WriterFn writer_for_code(int code);  // null when none is built
bool save_code_known(int code);
// Registers a writer at run time, ahead of the table (null removes it); returns the previous.
WriterFn writer_register(int code, WriterFn write);      // listed among the save codes
int save_code_for_name(const char* file_name);  // by the last three characters, or -1
// Save codes that may add a page to an existing file, which is therefore not emptied.
bool save_code_appends(int code);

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

}  // namespace imgkit
