// Windows bitmap writers: plain rows (save code 1) and run-length encoded rows (save code 12),
// with the line encoders of the run-length form.
#include <algorithm>
#include <cstring>

#include "core/byte_order.h"
#include "core/dib.h"
#include "core/errors.h"
#include "core/stream.h"
#include "raster/bmp.h"
#include "raster/bmp_common.h"

namespace imgkit {

using namespace bmp;

namespace {

int write_all(int fd, const uint8_t* data, size_t count) {
  return stream_write(fd, data, static_cast<int>(count)) == static_cast<int>(count) ? kOk : kErrWrite;
}

uint32_t pixel_data_offset(const IMG_BITMAPINFOHEADER* h) {
  return kFileHeaderBytes + kWindowsHeaderBytes + palette_size(h);
}

// Where the file and image size fields lie, from the start of the file.
constexpr uint32_t kFileSizeAt = 2;
constexpr uint32_t kImageSizeAt = kFileHeaderBytes + 20;

int write_headers(int fd, const IMG_BITMAPINFOHEADER* h, uint32_t compression) {
  uint32_t row = row_size(h->biWidth, h->biBitCount);
  uint32_t palette = palette_size(h);
  // Both sizes are those of the uncompressed rows; a run-length file patches them once its
  // rows are written.
  uint32_t image = static_cast<uint32_t>(uint64_t{row} * static_cast<uint32_t>(h->biHeight));
  uint32_t offset = pixel_data_offset(h);
  int32_t x_ppm = 0, y_ppm = 0;
  if (h->biXPelsPerMeter && h->biYPelsPerMeter) {
    x_ppm = bmp_rounded(h->biXPelsPerMeter * kInchesPerMetre);
    y_ppm = bmp_rounded(h->biYPelsPerMeter * kInchesPerMetre);
  }
  uint8_t bytes[kFileHeaderBytes + kWindowsHeaderBytes] = {'B', 'M'};  // reserved words and colour counts 0
  store_u32le(bytes + kFileSizeAt, offset + image);
  store_u32le(bytes + 10, offset);
  uint8_t* info = bytes + kFileHeaderBytes;
  store_u32le(info, kWindowsHeaderBytes);
  store_u32le(info + 4, static_cast<uint32_t>(h->biWidth));
  store_u32le(info + 8, static_cast<uint32_t>(h->biHeight));
  store_u16le(info + 12, 1);
  store_u16le(info + 14, h->biBitCount);
  store_u32le(info + kCompressionOffset, compression);
  store_u32le(bytes + kImageSizeAt, image);
  store_u32le(info + 24, static_cast<uint32_t>(x_ppm));
  store_u32le(info + 28, static_cast<uint32_t>(y_ppm));
  int r = write_all(fd, bytes, sizeof bytes);
  if (r < 0) return r;
  return write_all(fd, reinterpret_cast<const uint8_t*>(palette_of(h)), palette);
}

int check_writable(const IMG_BITMAPINFOHEADER* h) {
  if (!h) return kErrBadHeader;
  if (!valid_bit_count(h->biBitCount)) return kErrDepth;
  if (h->biWidth < 1 || h->biHeight < 1) return kErrBadHeader;
  return kOk;
}

// Replaces the uncompressed sizes of a run-length file that began at `start` with the sizes
// of what was written, when the target can seek back (files and memory); a target that cannot
// keeps them, as readers take the sizes from the header's dimensions anyway.
int patch_sizes(int fd, int32_t start, uint32_t pixel_offset) {
  int32_t end = stream_seek(fd, 0, 1);
  if (start < 0 || end < start || int64_t{end} - start < pixel_offset) return kOk;
  uint32_t file_size = static_cast<uint32_t>(end - start);
  const struct {
    uint32_t at, value;
  } fields[] = {{kFileSizeAt, file_size}, {kImageSizeAt, file_size - pixel_offset}};
  int r = kOk;
  for (const auto& f : fields) {
    int64_t at = int64_t{start} + f.at;
    if (stream_seek(fd, static_cast<int32_t>(at), 0) != at) break;
    uint8_t bytes[4];
    store_u32le(bytes, f.value);
    if ((r = write_all(fd, bytes, sizeof bytes)) < 0) break;
  }
  stream_seek(fd, end, 0);
  return r;
}

// The literal-or-run scan shared by both line encoders over `count` units (pixels or
// bytes). A unit past the row reads as 0, as the padding after a row would. With `odd_tail`
// the last byte of a 4-bit row holds one pixel only: it is coded by a run that counts that one
// pixel (joining the run before it when that run's next pixel is the same), never by an absolute record of
// an odd count, which some readers take a byte short.
size_t encode_units(const uint8_t* row, int32_t count, int literal_start, int max_units,
                    int units_per_count, bool odd_tail, uint8_t* out) {
  const int32_t coded = odd_tail ? count - 1 : count;
  auto at = [&](int32_t i) -> int { return i < coded ? row[i] : 0; };
  size_t o = 0;
  size_t last_run = SIZE_MAX;
  int32_t i = 0;
  while (i < coded) {
    uint8_t v = row[i];
    if (i >= coded - 3 || at(i + 1) == v) {
      int n = 1;
      while (n < max_units && i + n < coded && row[i + n] == v) ++n;
      last_run = o;
      out[o++] = static_cast<uint8_t>(n * units_per_count);
      out[o++] = v;
      i += n;
      continue;
    }
    last_run = SIZE_MAX;
    out[o++] = 0;
    size_t count_at = o++;
    int n = 0;
    for (; n < literal_start; ++n) out[o++] = row[i++];
    while (i < coded && n < max_units && at(i + 1) != row[i]) {
      out[o++] = row[i++];
      ++n;
    }
    out[count_at] = static_cast<uint8_t>(n * units_per_count);
    if (o & 1) out[o++] = 0;  // literal runs end on a 16-bit boundary
  }
  if (odd_tail) {
    const uint8_t v = row[count - 1];
    // A run's pixels alternate its byte's two nibbles, so one more pixel is its high nibble.
    if (last_run != SIZE_MAX && (out[last_run + 1] >> 4) == (v >> 4)) {
      out[last_run] = static_cast<uint8_t>(out[last_run] + 1);  // at most 2 * 127 + 1
    } else {
      out[o++] = 1;
      out[o++] = v;
    }
  }
  out[o++] = 0;  // end of line
  out[o++] = 0;
  return o;
}

}  // namespace

size_t bmp_encode_rle8(const uint8_t* row, int32_t width, uint8_t* out) {
  return encode_units(row, width, 3, 255, 1, false, out);
}

size_t bmp_encode_rle4(const uint8_t* row, int32_t width, uint8_t* out) {
  // Byte-wise, two pixels per byte; the records count only the pixels the row has.
  return encode_units(row, (width + 1) / 2, 2, 127, 2, (width & 1) != 0, out);
}

int bmp_write(int fd, const IMG_BITMAPINFOHEADER* h, IMG_FETCH_CALLBACK fetch, void* context) {
  int r = check_writable(h);
  if (r < 0) return r;
  r = write_headers(fd, h, kCompressNone);
  if (r < 0) return r;
  uint32_t row = row_size(h->biWidth, h->biBitCount);
  // Whole rows per write, for the same reason the reader reads them in blocks.
  const int32_t rows_per_block = static_cast<int32_t>(std::clamp<uint64_t>(kRowsBlockBytes / row, 1, static_cast<uint64_t>(h->biHeight)));
  TrackedBuffer buffer(size_t{row} * static_cast<size_t>(rows_per_block) + 10);
  if (!buffer) return kErrMemory;
  for (int32_t k = 0; k < h->biHeight;) {
    int32_t rows = std::min(rows_per_block, h->biHeight - k);
    for (int32_t i = 0; i < rows; ++i, ++k) {
      r = fetch(context, buffer.get() + size_t{row} * static_cast<size_t>(i), h->biHeight - 1 - k, static_cast<int>(row));
      if (r < 0) return r;
    }
    r = write_all(fd, buffer.get(), size_t{row} * static_cast<size_t>(rows));
    if (r < 0) return r;
  }
  return kOk;
}

int bmp_write_rle(int fd, const IMG_BITMAPINFOHEADER* h, IMG_FETCH_CALLBACK fetch, void* context) {
  int r = check_writable(h);
  if (r < 0) return r;
  const int bits = h->biBitCount;
  if (bits != 4 && bits != 8) return kErrDepth;
  const int32_t start = stream_seek(fd, 0, 1);
  r = write_headers(fd, h, bits == 8 ? kCompressRle8 : kCompressRle4);
  if (r < 0) return r;
  uint32_t row = row_size(h->biWidth, bits);
  TrackedBuffer buffer(row + 10);
  TrackedBuffer encoded(2 * static_cast<size_t>(h->biWidth) + 16);
  if (!buffer || !encoded) return kErrMemory;
  for (int32_t n = h->biHeight - 1; n >= 0; --n) {
    r = fetch(context, buffer.get(), n, static_cast<int>(row));
    if (r < 0) return r;
    size_t length = bits == 8 ? bmp_encode_rle8(buffer.get(), h->biWidth, encoded.get())
                              : bmp_encode_rle4(buffer.get(), h->biWidth, encoded.get());
    if (write_all(fd, encoded.get(), length) < 0) return kErrWrite;
  }
  static constexpr uint8_t kEndOfBitmap[2] = {0, 1};
  r = write_all(fd, kEndOfBitmap, sizeof kEndOfBitmap);
  if (r < 0) return r;
  return patch_sizes(fd, start, pixel_data_offset(h));
}

}  // namespace imgkit
