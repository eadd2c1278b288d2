/*
 * Turns a parsed page description into callbacks: the sizes are checked, the bitmap header is
 * delivered, then the stream is moved to the coded data and decoded row by row. Container readers
 * fetch their header bytes here first, and both steps use the same descriptor, so the decode seeks
 * to an absolute position.
 */
#include "tiff/fax_container.h"

#include "core/byte_reader.h"
#include "core/decode.h"
#include "core/dib.h"
#include "core/errors.h"
#include "core/stream.h"

namespace imgkit {

namespace {

struct LineSink {
  IMG_LINE_CALLBACK line;
  void* user;
};

// Swaps the argument order: the decoder passes its context first, the line callback takes the row
// first.
int row_to_line(void* sink, uint8_t* row, uint32_t index, uint32_t bytes) {
  auto* s = static_cast<LineSink*>(sink);
  return s->line(row, s->user, static_cast<int>(index), static_cast<int>(bytes));
}

}  // namespace

int fax_container_header(uint32_t start, int64_t offset, int fd, uint8_t* header, size_t size) {
  if (start_is_page(start)) return kErrPage;
  StreamReader in(fd);
  return in.seek(int64_t{start} + offset) && in.read(header, size) ? kOk : kErrRead;
}

int fax_container_read(const FaxPage& page, IMG_LINE_CALLBACK line, void* user,
                       IMG_HEADER_CALLBACK header, int fd) {
  // Tested while still 64-bit, before the narrowing casts below; a BTR width of 0xFFFF arrives as
  // -1 and stops here.
  if (page.width < 1 || page.width > kFaxMaxWidth || page.height < 1 || page.height > INT32_MAX) {
    return kErrBadHeader;
  }
  IMG_IMAGEHEADER image{};
  header_init(&image.bmi, static_cast<int32_t>(page.width), static_cast<int32_t>(page.height), 1,
              page.dpi_x, page.dpi_y);
  default_palette(&image.bmi, "tiff");
  if (int r = header(&image.bmi, user); r < 0) return r;
  if (!page.has_rows) return kOk;

  // The seek takes 32 bits: start 2147483600 plus a 128-byte header gives 2147483728, above
  // INT32_MAX, and is refused.
  if (page.data_offset < 0 || page.data_offset > INT32_MAX ||
      stream_seek(fd, static_cast<int32_t>(page.data_offset), 0) < 0) {
    return kErrRead;
  }
  FaxParams params;
  params.coding = page.coding;
  params.width = static_cast<uint32_t>(page.width);
  params.rows = static_cast<uint32_t>(page.height);
  params.lsb_first = page.lsb_first;
  params.first_segment = page.first_segment;
  LineSink sink{line, user};
  int r = fax_decode(params, fd, 0, params.rows, row_to_line, &sink, nullptr);
  return r < 0 ? r : kOk;
}

int fax_container_write_header(int fd, const uint8_t* bytes, int count) {
  // A short write counts as failure too.
  return stream_write(fd, bytes, count) == count ? kOk : kErrWrite;
}

}  // namespace imgkit
