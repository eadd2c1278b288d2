// The decode dispatch and the high-level decode entry points.
#include <cstring>

#include "core/c_api.h"
#include "core/decode.h"
#include "core/damage.h"
#include "core/dib.h"
#include "core/detect.h"
#include "core/errors.h"
#include "core/settings.h"
#include "core/slots.h"
#include "core/stream.h"
#include "imgkit_platform.h"

using namespace imgkit;

// Takes a slot, lets the reader fill it through the builder's two callbacks and returns the
// handle, which then belongs to the caller. On a negative result the slot is given back first, so
// a failure leaves no handle behind.
int imgkit::decode_into_handle_with(ReaderFn reader, int fd, int32_t offset, int32_t page) {
  int handle = slot_alloc();
  if (handle < 0) return handle;
  DibBuilder builder;
  builder.handle = handle;
  builder.reduction = settings().decode_reduction;
  int r;
  if (reader) {
    stream_seek(fd, offset, 0);
    // Page 0 passes the byte offset itself; another page passes its low 16 bits with kPageFlag
    // set, so page 3 becomes 3 | kPageFlag. The offset is then no longer in the value and reaches
    // the reader only as the stream position set above.
    uint32_t start = page == 0 ? static_cast<uint32_t>(offset) : (static_cast<uint32_t>(page) & 0xFFFF) | kPageFlag;
    r = run_contained([&] { return reader(start, dib_builder_line, &builder, dib_builder_header, fd); });
    tracked_free_all();
  } else {
    r = IMGLOW_decompress_bitmap(fd, offset, page, dib_builder_line, &builder, dib_builder_header);
  }
  // A reader that reports success without a header leaves no image: that is a bad file.
  if (r >= 0 && !builder.header_seen) r = kErrBadHeader;
  if (r < 0) {
    slot_free(handle);
    return r;
  }
  BitmapSlot* slot = slot_get(handle);
  // The builder locked the DIB when the header arrived and wrote the rows through that pointer, so
  // the lock can end only once the reader has returned.
  slot_unlock_dib(slot);
  return handle;
}

namespace {

int decode_into_handle(int fd, int32_t offset, int32_t page) {
  return decode_into_handle_with(nullptr, fd, offset, page);
}

// Header-only query: the header callback copies the reader's header and stops the decode.
int fileinfo_header(IMG_BITMAPINFOHEADER* header, void* user) {
  // Just the 40 header bytes are copied: the caller's record has no room for a palette.
  std::memcpy(user, header, kHeaderSize);
  return kErrNoImage;
}
// Present because IMGLOW_decompress_bitmap refuses a null line callback; should a line come, it
// stores nothing and returns the same stop code.
int fileinfo_line(uint8_t*, void*, int, int) { return kErrNoImage; }

}  // namespace

extern "C" {

IMG_API int IMGLOW_decompress_bitmap(int fd, int32_t offset, int32_t page, IMG_LINE_CALLBACK line,
                                     void* user, IMG_HEADER_CALLBACK header) try {
  // Opened before detection, so that a file no reader takes also starts a fresh record instead of
  // leaving the previous decode's in view.
  DamageScope damage;
  stream_seek(fd, offset, 0);
  const FormatRow* row = detect_row(fd);
  uint32_t start = page == 0 ? static_cast<uint32_t>(offset)
                             : (static_cast<uint32_t>(page) & 0xFFFF) | kPageFlag;
  ReaderFn reader = reader_for_row(row);
  if (!reader || !line || !header) {
    tracked_free_all();
    return kErrFormat;
  }
  int r = run_contained([&] { return reader(start, line, user, header, fd); });
  tracked_free_all();
  // Positive reader results fold into 0, so a caller sees 0 or a negative code.
  return r >= 0 ? 0 : r;
} IMG_CATCH_ALL

IMG_API int IMGLOW_decompress_bitmap_mem(const void* image, int32_t page, IMG_LINE_CALLBACK line,
                                         void* user, IMG_HEADER_CALLBACK header) try {
  // No block to bound the stream by: a null pointer would be read as unbounded memory.
  if (!image) return kErrOpen;
  ScopedStream memory(stream_open_memory_block(image, nullptr));
  // When opening failed, fd() holds the error code rather than a stream.
  if (!memory.ok()) return memory.fd();
  return IMGLOW_decompress_bitmap(memory.fd(), 0, page, line, user, header);
} IMG_CATCH_ALL

IMG_API int IMGLOW_decompress_bitmap_mem_len(const void* image, uint32_t length, int32_t page,
                                             IMG_LINE_CALLBACK line, void* user,
                                             IMG_HEADER_CALLBACK header) try {
  ScopedStream memory(stream_open_memory(image, length));
  if (!memory.ok()) return memory.fd();
  return IMGLOW_decompress_bitmap(memory.fd(), 0, page, line, user, header);
} IMG_CATCH_ALL

IMG_API int IMG_decompress_bitmap_fd(int fd, int32_t offset, int32_t page) try {
  return decode_into_handle(fd, offset, page);
} IMG_CATCH_ALL

IMG_API int IMG_decompress_bitmap_mem(const void* image, int32_t page) try {
  if (!image) return kErrOpen;
  ScopedStream memory(stream_open_memory_block(image, nullptr));
  if (!memory.ok()) return memory.fd();
  return decode_into_handle(memory.fd(), 0, page);
} IMG_CATCH_ALL

IMG_API int IMG_decompress_bitmap_mem_len(const void* image, uint32_t length, int32_t page) try {
  ScopedStream memory(stream_open_memory(image, length));
  if (!memory.ok()) return memory.fd();
  return decode_into_handle(memory.fd(), 0, page);
} IMG_CATCH_ALL

IMG_API int IMG_create_handle(const void* image) try { return IMG_decompress_bitmap_mem(image, 0); } IMG_CATCH_ALL

IMG_API int IMG_decompress_bitmap(const char* file_name) try {
  if (!file_name || !*file_name) return kErrOpen;
  int fd = plat_file_open(file_name, PLAT_OF_READ);
  if (fd < 0) return kErrOpen;
  // The result is held until the stream is closed, so that a failed decode closes it too.
  int r = decode_into_handle(fd, 0, 0);
  stream_close(fd);
  return r;
} IMG_CATCH_ALL

IMG_API int IMGLOW_get_fileinfo(const char* file_name, IMG_BITMAPINFOHEADER* header) try {
  if (!file_name || !*file_name || !header) return kErrOpen;
  int fd = plat_file_open(file_name, PLAT_OF_READ);
  if (fd < 0) return kErrOpen;
  int r = IMGLOW_decompress_bitmap(fd, 0, 0, fileinfo_line, header, fileinfo_header);
  stream_close(fd);
  // fileinfo_header stops the decode with this code after copying the header, so here it means
  // success.
  if (r == kErrNoImage) return 0;
  return r >= 0 ? kErrBadHeader : r;  // success without a header is no answer
} IMG_CATCH_ALL

}  // extern "C"
