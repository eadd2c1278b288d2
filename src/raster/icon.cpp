// Windows icons: every image of an icon file as a page (1, 4, 8, 16, 24 and 32 bits, plain or
// run-length encoded, or a PNG entry read by the PNG reader), page 0 being the first entry, and
// the writer of save code 25 (one 1- or 4-bit image of 16, 32, 48, 64 or 256 pixels square).
//
// Leniency: the directory's size, colour and bit-count fields are not checked, as other readers
// ignore them; the height is the width (the stored height covers the AND mask too). 32-bit
// entries carry alpha, composited over white (entries whose alpha bytes are all 0 are
// opaque); the AND mask is not applied. A directory that claims more entries than the file
// has room for counts the entries that fit.
#include <algorithm>
#include <cstring>
#include <vector>

#include "codecs/png/png.h"
#include "core/byte_order.h"
#include "core/dib.h"
#include "core/errors.h"
#include "core/format_rows.h"
#include "core/stream.h"
#include "raster/dib_container.h"

namespace imgkit {

namespace {

constexpr int kHeaderBytes = 6;
constexpr int kEntryBytes = 16;
constexpr int kDirectoryBytes = kHeaderBytes + kEntryBytes;  // the writer's: one entry
constexpr uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

// Entries the directory at `start` holds, bounded by the bytes the stream has; 0 when the
// header cannot be read.
int entry_count(int fd, uint32_t start) {
  uint8_t head[kHeaderBytes];
  if (stream_seek(fd, static_cast<int32_t>(start), 0) < 0 || stream_read_full(fd, head, kHeaderBytes) != kHeaderBytes) {
    return 0;
  }
  const uint64_t size = stream_size(fd);
  const uint64_t room = size > uint64_t{start} + kHeaderBytes ? (size - start - kHeaderBytes) / kEntryBytes : 0;
  // A stream that knows no size (a caller's hooks) is taken at its word.
  const uint64_t claimed = load_u16le(head + 4);
  return static_cast<int>(size == 0 ? claimed : std::min(claimed, room));
}

int ico_read(uint32_t start, IMG_LINE_CALLBACK line, void* user, IMG_HEADER_CALLBACK header, int fd) {
  const uint32_t base = start_is_page(start) ? 0 : start;
  const int page = start_page(start);
  const int entries = entry_count(fd, base);
  if (entries < 1) return kErrRead;
  if (page >= entries) return kErrPage;
  uint8_t entry[kEntryBytes];
  const int64_t entry_at = int64_t{base} + kHeaderBytes + int64_t{kEntryBytes} * page;
  if (stream_seek(fd, static_cast<int32_t>(entry_at), 0) != entry_at ||
      stream_read_full(fd, entry, kEntryBytes) != kEntryBytes) {
    return kErrRead;
  }
  const int64_t at = int64_t{base} + load_u32le(entry + 12);
  uint8_t signature[8];
  if (at > INT32_MAX || stream_seek(fd, static_cast<int32_t>(at), 0) != at) return kErrRead;
  if (stream_read_full(fd, signature, 8) == 8 && std::memcmp(signature, kPngSignature, 8) == 0) {
    return png_read(static_cast<uint32_t>(at), line, user, header, fd);
  }
  ContainedDib dib;
  uint8_t raw[8];
  if (stream_seek(fd, static_cast<int32_t>(at + 4), 0) < 0 || stream_read_full(fd, raw, 4) != 4) return kErrRead;
  int32_t width = static_cast<int32_t>(load_u32le(raw));
  if (width < 1) return kErrBadHeader;
  if (int r = read_contained_dib(fd, at, width, &dib); r < 0) return r;
  if (int r = header(&dib.image.bmi, user); r < 0) return r;
  int r = decode_contained_dib(dib, fd, line, user);
  return r < 0 ? r : 1;
}

int ico_page_count(int fd) { return std::max(1, entry_count(fd, 0)); }

// The square sizes an icon directory holds for what we write (a size byte of 0 is 256).
bool written_size(int32_t w) { return w == 16 || w == 32 || w == 48 || w == 64 || w == 256; }

int ico_limits(const IMG_BITMAPINFOHEADER* h) {
  return written_size(h->biWidth) && h->biHeight == h->biWidth ? kOk : kErrFormat;
}

int ico_write(int fd, const IMG_BITMAPINFOHEADER* h, IMG_FETCH_CALLBACK fetch, void* context) {
  const int bits = h->biBitCount;
  if (bits != 1 && bits != 4) return kErrDepth;
  if (int r = ico_limits(h)) return r;
  const int32_t w = h->biWidth;
  const uint32_t row = row_size(w, bits), mask_row = row_size(w, 1);
  const uint32_t palette = palette_bytes(bits);
  const uint32_t image_bytes = (row + mask_row) * static_cast<uint32_t>(w);
  uint8_t dir[kDirectoryBytes] = {};
  store_u16le(dir + 2, 1);
  store_u16le(dir + 4, 1);
  dir[6] = static_cast<uint8_t>(w & 0xFF);  // 256 is stored as 0
  dir[7] = static_cast<uint8_t>(w & 0xFF);
  dir[8] = bits == 4 ? 16 : 2;
  store_u32le(dir + 14, 40 + palette + image_bytes);
  store_u32le(dir + 18, kDirectoryBytes);
  uint8_t bih[40];
  // The stored height covers the colour rows and the AND mask below them.
  contained_dib_header(h, 2 * w, image_bytes, bih);
  store_u32le(bih + 32, 1u << bits);
  if (!stream_write_all(fd, dir, sizeof dir) || !stream_write_all(fd, bih, sizeof bih)) return kErrWrite;
  if (int r = write_contained_body(fd, h, fetch, context); r < 0) return r;
  // An AND mask of zeros: every pixel opaque, for every depth (readers expect the mask).
  std::vector<uint8_t> mask(mask_row * static_cast<size_t>(w), 0);
  return stream_write_all(fd, mask.data(), mask.size()) ? kOk : kErrWrite;
}

// Reserved 0, type 1, at least one entry, and the first entry's reserved byte 0: entries of any
// size (a size byte of 0 is 256). A Targa header with these bytes would be colour-mapped
// without a colour map, which no Targa is.
bool is_ico(const Probe& p) {
  return p.is(0, "\0\0\1\0", 4) && p.le16(4) > 0 && p.at(9) == 0;
}

constexpr TypeVariant kIconVariants[] = {{25, "Windows icon", true, ico_write, kDepth1 | kDepth4, false, ico_limits}};

}  // namespace

const FormatRow kIconFormat{
    .code = 25, .ext = "ico", .probe = is_ico, .read = ico_read, .count_pages = ico_page_count, .variants = kIconVariants};

}  // namespace imgkit
