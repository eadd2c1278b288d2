// What a format reader sees of the decode pipeline: its entry type, the page flag of its start
// argument and the line sink (header callback once, then one line callback per image line, line
// 0 the top). Formats depend on this header and on the stream layer, never on the DIB builder.
#pragma once

#include <cstdint>

#include "imgkit.h"

namespace imgkit {

// A reader entry. `start` is the image's byte offset in the stream when page 0 was asked for,
// or (page | kPageFlag) for another page (page in the low 16 bits). Returns 0 or 1 on success,
// a negative code on failure. It calls header once, then line for every image line.
using ReaderFn = int (*)(uint32_t start, IMG_LINE_CALLBACK line, void* user,
                         IMG_HEADER_CALLBACK header, int fd);
constexpr uint32_t kPageFlag = 0x80000000u;
inline bool start_is_page(uint32_t start) { return (start & kPageFlag) != 0; }
inline int start_page(uint32_t start) { return start_is_page(start) ? static_cast<int>(start & 0xFFFF) : 0; }

// A writer entry: writes the image described by the header (size, bit count, palette, dots
// per inch), pulling lines through fetch. 0 (or positive) on success; -9 short write, -21 bit
// count the format cannot hold, -1 memory, or the fetch callback's own negative result.
using WriterFn = int (*)(int fd, const IMG_BITMAPINFOHEADER* header, IMG_FETCH_CALLBACK fetch,
                         void* context);

}  // namespace imgkit
