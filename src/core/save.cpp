// The save pipeline: dispatch by save code, the library's fetch callback over a handle's crop
// rectangle with brightness and contrast applied, and the file and memory targets.
#include "core/save.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/c_api.h"
#include "core/detect.h"
#include "core/dib_edit.h"
#include "core/format_table.h"
#include "core/replacing_target.h"
#include "core/dib.h"
#include "core/errors.h"
#include "core/settings.h"
#include "core/slots.h"
#include "core/stream.h"
#include "core/tone.h"
#include "imgkit_platform.h"

namespace imgkit {

int library_fetch(void* context, uint8_t* buffer, int line, int bytes) {
  auto* c = static_cast<FetchContext*>(context);
  int r = status_report(c->image_height);
  if (r < 0) return r;
  if (bytes <= 0) return 0;
  size_t want = static_cast<size_t>(bytes);
  int64_t row = int64_t{c->image_height} - c->crop_top - line - 1;
  // Only the row asked for is ever read: a line outside the image or a request longer than
  // the rest of the row gets zeros for what the row does not have.
  size_t have = 0;
  if (row >= 0 && row < c->image_height && c->crop_offset < c->row_size) {
    have = std::min<size_t>(want, c->row_size - c->crop_offset);
    std::memcpy(buffer, c->pixels + static_cast<size_t>(row) * c->row_size + c->crop_offset, have);
  }
  if (have < want) std::memset(buffer + have, 0, want - have);
  if (c->tone_table) {
    for (size_t i = 0; i < have; ++i) buffer[i] = c->tone_table[buffer[i]];
  }
  return 0;
}

bool existing_file_takes_page(const char* file_name, int code, int* open) {
  int fd = plat_file_open(file_name, PLAT_OF_READWRITE);
  if (fd < 0) return false;
  const FormatRow* row = format_for_code(code);
  bool takes = row && detect_row(fd) == row && (!row->takes_page || row->takes_page(fd)) &&
               stream_seek(fd, 0, 0) == 0;
  if (takes && open) {
    *open = fd;
  } else {
    plat_file_close(fd);
  }
  return takes;
}

}  // namespace imgkit

using namespace imgkit;

namespace {

enum class Target { kFile, kMemory };

uint32_t crop_byte_offset(int bits, int32_t x) {
  // The left edge of a 1- or 4-bit crop moves right to the next byte boundary.
  switch (bits) {
    case 1: return static_cast<uint32_t>((x + 7) / 8);
    case 4: return static_cast<uint32_t>((x + 1) / 2);
    case 8: return static_cast<uint32_t>(x);
    default: return static_cast<uint32_t>(3 * x);
  }
}

template <class Save>
int save_handle(int handle, Target target, Save&& save) {
  SlotDib dib(handle);
  if (int e = dib.error()) return e;
  BitmapSlot* slot = dib.slot();
  auto* h = dib.header();
  int bits = h->biBitCount;
  uint32_t pal_bytes = palette_size(h);

  FetchContext ctx{};
  ctx.pixels = dib.dib().rows;
  ctx.handle = handle;
  ctx.image_height = slot->height;
  ctx.row_size = slot->row_size;
  ctx.crop_top = slot->crop_y;
  ctx.crop_offset = crop_byte_offset(bits, slot->crop_x);

  IMG_IMAGEHEADER header;
  std::memset(&header, 0, sizeof header);
  std::memcpy(&header, h, kHeaderSize + pal_bytes);
  header.bmi.biWidth = slot->crop_width;
  header.bmi.biHeight = slot->crop_height;

  uint8_t table[256];
  if (slot->brightness != 0 || slot->contrast != 0) {
    // Saved images get brightness and contrast, never the display gamma.
    tone_table_build(0, slot->brightness, slot->contrast, table);
    // Packed 1- and 4-bit pixels must never go through the table, and a colour palette is
    // mapped instead of the indices; only 24-bit and grey 8-bit pixels are mapped as bytes.
    bool map_palette = bits != 24 &&
                       (target == Target::kMemory || bits < 8 || palette_has_colour(handle));
    if (map_palette) {
      auto* p = reinterpret_cast<uint8_t*>(header.palette);
      for (uint32_t i = 0; i < pal_bytes; ++i) p[i] = table[p[i]];
    } else {
      ctx.tone_table = table;
    }
  }

  return save(&header.bmi, &ctx);
}

// Whether the handle holds an image the save code's writer takes: 0, -1, -21, or what the
// writer says of the size it would get (the crop rectangle's).
int check_saveable(int handle, int code) {
  SlotDib dib(handle);
  if (int e = dib.error()) return e;
  const IMG_BITMAPINFOHEADER* h = dib.header();
  if (!save_code_takes_depth(code, h->biBitCount)) return kErrDepth;
  IMG_IMAGEHEADER header;
  std::memset(&header, 0, sizeof header);
  std::memcpy(&header, h, kHeaderSize + palette_size(h));
  header.bmi.biWidth = dib.slot()->crop_width;
  header.bmi.biHeight = dib.slot()->crop_height;
  return save_code_limits(code, &header.bmi);
}

}  // namespace

extern "C" {

IMG_API int IMGLOW_save_bitmap(int fd, const IMG_BITMAPINFOHEADER* header, int32_t code,
                               IMG_FETCH_CALLBACK fetch, void* context) try {
  WriterFn writer = writer_for_code(code);
  int r = (writer && header && fetch) ? run_contained([&] { return writer(fd, header, fetch, context); }) : kErrFormat;
  tracked_free_all();
  return r;
} IMG_CATCH_ALL

IMG_API int IMGLOW_save_bitmap_mem(void* target, const IMG_BITMAPINFOHEADER* header, int32_t code,
                                   IMG_FETCH_CALLBACK fetch, void* context) try {
  // No block to bound the stream by: a null target would be written as unbounded memory.
  if (!target) return kErrOpen;
  ScopedStream memory(stream_open_memory_block(target, nullptr));
  if (!memory.ok()) return memory.fd();
  int r = IMGLOW_save_bitmap(memory.fd(), header, code, fetch, context);
  return r < 0 ? r : std::max(0, stream_length(memory.fd()));
} IMG_CATCH_ALL

IMG_API int IMGLOW_save_bitmap_mem_len(void* target, uint32_t length,
                                       const IMG_BITMAPINFOHEADER* header, int32_t code,
                                       IMG_FETCH_CALLBACK fetch, void* context) try {
  ScopedStream memory(stream_open_memory(target, length));
  if (!memory.ok()) return memory.fd();
  int r = IMGLOW_save_bitmap(memory.fd(), header, code, fetch, context);
  return r < 0 ? r : std::max(0, stream_length(memory.fd()));
} IMG_CATCH_ALL

IMG_API int IMG_save_bitmap_fd(int handle, int fd, int32_t code) try {
  return save_handle(handle, Target::kFile, [&](IMG_BITMAPINFOHEADER* h, FetchContext* ctx) {
    return IMGLOW_save_bitmap(fd, h, code, library_fetch, ctx);
  });
} IMG_CATCH_ALL

IMG_API int IMG_save_bitmap_mem(int handle, void* target, int32_t code) try {
  if (slot_check(handle) < 0) return kErrHandle;
  if (!target) return kErrOpen;
  return save_handle(handle, Target::kMemory, [&](IMG_BITMAPINFOHEADER* h, FetchContext* ctx) {
    return IMGLOW_save_bitmap_mem(target, h, code, library_fetch, ctx);
  });
} IMG_CATCH_ALL

IMG_API int IMG_save_bitmap_mem_len(int handle, void* target, uint32_t length, int32_t code) try {
  return save_handle(handle, Target::kMemory, [&](IMG_BITMAPINFOHEADER* h, FetchContext* ctx) {
    return IMGLOW_save_bitmap_mem_len(target, length, h, code, library_fetch, ctx);
  });
} IMG_CATCH_ALL

IMG_API int IMG_save_bitmap_size(int handle, int32_t code) try {
  // The save to memory, run against a target that only counts: the same bytes, none kept.
  ScopedStream counter(stream_open_counter());
  if (!counter.ok()) return counter.fd();
  int r = save_handle(handle, Target::kMemory, [&](IMG_BITMAPINFOHEADER* h, FetchContext* ctx) {
    return IMGLOW_save_bitmap(counter.fd(), h, code, library_fetch, ctx);
  });
  if (r < 0) return r;
  return static_cast<int>(std::min<uint64_t>(stream_size(counter.fd()), INT32_MAX));
} IMG_CATCH_ALL

IMG_API int IMG_save_bitmap(int handle, const char* file_name, int32_t code) try {
  if (slot_check(handle) < 0) return kErrHandle;
  if (code == -1) code = save_code_for_name(file_name);
  // Refuse what can be refused before touching the file: an existing file must not be
  // emptied for a save that cannot happen (an unknown code, no image, a depth the format
  // cannot hold).
  if (!writer_for_code(code)) return kErrFormat;
  int r = check_saveable(handle, code);
  if (r < 0) return r;
  if (!file_name || !*file_name) return kErrCreate;
  // Formats that append add a page to an existing file that takes one, in place; their
  // writers link the page in last and cut the file back when they fail.
  int fd = -1;
  if (save_code_appends(code) && existing_file_takes_page(file_name, code, &fd)) {
    r = IMG_save_bitmap_fd(handle, fd, code);
    stream_close(fd);
    return r;
  }
  ReplacingTarget target(file_name);
  if (target.fd() < 0) return kErrCreate;
  r = IMG_save_bitmap_fd(handle, target.fd(), code);
  if (r < 0) return r;
  return target.commit() ? r : kErrWrite;
} IMG_CATCH_ALL

}  // extern "C"
