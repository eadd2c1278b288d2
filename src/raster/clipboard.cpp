// Windows clipboard files: the reader takes the first device-independent bitmap among the
// file's formats; the writer (save code 27) stores one DIB.
#include <cstring>
#include <vector>

#include "core/byte_order.h"
#include "core/dib.h"
#include "core/errors.h"
#include "core/format_rows.h"
#include "core/stream.h"
#include "raster/dib_container.h"

namespace imgkit {

namespace {

// Reading scans the directory entries that follow a 4-byte head, seeks to the bitmap of the first
// entry with format 8 and hands it to the shared contained-DIB functions, which parse header and
// palette and then decode the rows. The header callback runs between those two steps, so the
// caller knows the dimensions before the first line arrives. Writing works out its sizes
// beforehand and then emits directory, bitmap header, palette and rows in one forward pass without
// seeking.
constexpr uint16_t kClipboardId = 0xC350;
constexpr uint16_t kFormatDib = 8;
// An entry starts with a 2-byte format, a 4-byte length at offset 2 and a 4-byte data offset at 6;
// the writer leaves the remaining 79 bytes zero.
constexpr int kEntryBytes = 89;
constexpr uint32_t kWrittenDataOffset = 4 + kEntryBytes;  // 93

int clp_read(uint32_t start, IMG_LINE_CALLBACK line, void* user, IMG_HEADER_CALLBACK header, int fd) {
  if (start_is_page(start)) return kErrPage;
  uint8_t head[4];
  if (stream_seek(fd, static_cast<int32_t>(start), 0) < 0 || stream_read_full(fd, head, 4) != 4) return kErrRead;
  int formats = load_u16le(head + 2);
  int64_t data = -1;
  for (int k = 0; k < formats; ++k) {
    uint8_t entry[kEntryBytes];
    if (stream_read_full(fd, entry, kEntryBytes) != kEntryBytes) return kErrRead;
    if (load_u16le(entry) == kFormatDib) {
      // The stored offset counts from the start of the clipboard data, not of the stream. The sum
      // is 64-bit so it cannot wrap; read_contained_dib refuses positions above INT32_MAX.
      data = int64_t{start} + load_u32le(entry + 6);
      break;
    }
  }
  if (data < 0) return kErrFormat;  // no bitmap among the formats
  ContainedDib dib;
  if (int r = read_contained_dib(fd, data, 0, &dib); r < 0) return r;
  if (int r = header(&dib.image.bmi, user); r < 0) return r;
  int r = decode_contained_dib(dib, fd, line, user);
  return r < 0 ? r : 1;
}


int clp_write(int fd, const IMG_BITMAPINFOHEADER* h, IMG_FETCH_CALLBACK fetch, void* context) {
  const int bits = h->biBitCount;
  if (!valid_bit_count(bits)) return kErrDepth;
  if (h->biWidth < 1 || h->biHeight < 1) return kErrBadHeader;
  const uint32_t row = row_size(h->biWidth, bits), palette = palette_bytes(bits);
  const uint32_t image_bytes = row * static_cast<uint32_t>(h->biHeight);
  uint8_t head[kWrittenDataOffset] = {};
  store_u16le(head, kClipboardId);
  store_u16le(head + 2, 1);
  store_u16le(head + 4, kFormatDib);
  store_u32le(head + 6, 40 + palette + image_bytes);
  store_u32le(head + 10, kWrittenDataOffset);
  uint8_t bih[40];
  contained_dib_header(h, h->biHeight, image_bytes, bih);
  if (!stream_write_all(fd, head, sizeof head) || !stream_write_all(fd, bih, sizeof bih)) return kErrWrite;
  return write_contained_body(fd, h, fetch, context);
}

// These are the bytes of kClipboardId in little-endian order.
bool is_clp(const Probe& p) { return p.is(0, "\x50\xC3", 2); }

constexpr TypeVariant kClipboardVariants[] = {{27, "Windows clipboard file", true, clp_write, kAnyDepth}};

}  // namespace

const FormatRow kClipboardFormat{
    .code = 27, .ext = "clp", .probe = is_clp, .read = clp_read, .variants = kClipboardVariants};

}  // namespace imgkit
