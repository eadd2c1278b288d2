// Windows icons: the first image of an icon file (1, 4, 8, 16, 24 and 32 bits, plain or
// run-length encoded, or a PNG entry) and the writer of save code 25 (one 1- or 4-bit image of
// 16, 32 or 64 pixels square).
//
// Leniency: the directory's size, colour and bit-count fields are not checked, as other readers
// ignore them; the height is the width (the stored height covers the AND mask too). 32-bit
// entries carry alpha, composited over white; the AND mask is not applied.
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

constexpr int kDirectoryBytes = 22;
constexpr uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

int ico_read(uint32_t start, IMG_LINE_CALLBACK line, void* user, IMG_HEADER_CALLBACK header, int fd) {
  if (start_is_page(start)) return kErrPage;  // only the first image is read
  uint8_t dir[kDirectoryBytes];
  if (stream_seek(fd, static_cast<int32_t>(start), 0) < 0) return kErrRead;
  if (stream_read_full(fd, dir, kDirectoryBytes) != kDirectoryBytes) return kErrRead;
  const int64_t at = int64_t{start} + load_u32le(dir + 18);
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


int ico_write(int fd, const IMG_BITMAPINFOHEADER* h, IMG_FETCH_CALLBACK fetch, void* context) {
  const int bits = h->biBitCount;
  if (bits != 1 && bits != 4) return kErrDepth;
  const int32_t w = h->biWidth;
  if ((w != 16 && w != 32 && w != 64) || h->biHeight != w) return kErrFormat;
  const uint32_t row = row_size(w, bits), mask_row = row_size(w, 1);
  const uint32_t palette = palette_bytes(bits);
  const uint32_t image_bytes = (row + mask_row) * static_cast<uint32_t>(w);
  uint8_t dir[kDirectoryBytes] = {};
  store_u16le(dir + 2, 1);
  store_u16le(dir + 4, 1);
  dir[6] = static_cast<uint8_t>(w);
  dir[7] = static_cast<uint8_t>(w);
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

bool is_ico(const Probe& p) {
  int b6 = p.at(6);
  return p.is(0, "\0\0\1\0", 4) && (b6 == 16 || b6 == 32 || b6 == 64);
}

constexpr TypeVariant kIconVariants[] = {{25, "Windows icon", true, ico_write, kDepth1 | kDepth4}};

}  // namespace

const FormatRow kIconFormat{.code = 25, .ext = "ico", .probe = is_ico, .read = ico_read, .variants = kIconVariants};

}  // namespace imgkit
