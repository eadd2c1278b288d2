// What the GIF reader's two halves share: the file's structures and the decoding of one
// image's data. gif_read.cpp reads the first image as it is stored; gif_pages.cpp counts the
// images and composes later pages on the logical screen.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/byte_reader.h"
#include "core/reader_protocol.h"

namespace imgkit::gif {

constexpr size_t kScreenHeaderSize = 13;
constexpr size_t kDescriptorSize = 9;
constexpr int kExtensionIntroducer = 0x21;
constexpr int kImageSeparator = 0x2C;
constexpr int kTrailer = 0x3B;
constexpr int kGraphicControlLabel = 0xF9;
constexpr uint8_t kTablePresent = 0x80;
constexpr uint8_t kInterlaced = 0x40;
constexpr uint8_t kTableSizeMask = 0x07;
constexpr size_t kMaxTableBytes = 3 * 256;

// A colour table of size code n holds 2^(n + 1) entries of red, green, blue.
inline size_t table_entries(int size_code) { return size_t{2} << size_code; }
inline int bits_for_colours(size_t colours) { return colours <= 2 ? 1 : colours <= 16 ? 4 : 8; }

// The logical screen: its header and the global colour table.
struct Screen {
  int32_t width = 0, height = 0;
  bool version89 = false;
  bool has_global = false;
  int global_code = 0;
  uint8_t background = 0;
  uint8_t global_table[kMaxTableBytes] = {};
  int64_t blocks_start = 0;  // where the blocks after the header and table begin
};
// Reads the screen header and global table from the stream's position; 0 or -12.
int read_screen(StreamReader& in, Screen* screen);

// An image: its descriptor, local colour table and LZW code size.
struct Frame {
  int32_t left = 0, top = 0, width = 0, height = 0;
  bool interlaced = false;
  bool has_local = false;
  int local_code = 0;
  uint8_t local_table[kMaxTableBytes] = {};
  int min_code_size = 0;
};
// Reads what follows an image separator, up to the image data; 0 or -12.
int read_frame(StreamReader& in, Frame* frame);

// The bit count both size codes give together, and the table an image's colours come from.
int frame_size_code(const Screen& s, const Frame& f);
const uint8_t* frame_table(const Screen& s, const Frame& f, size_t* entries);

// A decoded row of one pixel index per byte, with its row number in the image (interlaced
// images deliver their rows in pass order). A negative result stops the decode.
using FrameRowFn = int (*)(void* context, const uint8_t* indexes, int32_t row);

// Decodes the image data that follow read_frame() and leaves the stream after them. Returns
// 0 (data that stop early or go wrong end the image with the rows so far), -3 when the data
// hold no code at all, -1, or the row callback's negative result.
int decode_frame(StreamReader& in, const Screen& s, const Frame& f, FrameRowFn row, void* context);

// Packs one row of indexes into DIB order, masking each to the bit count.
void pack_row(const uint8_t* pixels, int32_t width, int bits, uint8_t* row, uint32_t row_bytes);

// Page k (k >= 0) as a viewer shows it: the images up to k composed on the logical screen.
int read_composed_page(StreamReader& in, const Screen& s, int page, IMG_LINE_CALLBACK line, void* user,
                       IMG_HEADER_CALLBACK header);

}  // namespace imgkit::gif
