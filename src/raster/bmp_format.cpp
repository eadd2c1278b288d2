// The Windows bitmap row and its subtype test (plain or run-length encoded).
#include "core/byte_order.h"
#include "core/format_rows.h"
#include "core/stream.h"
#include "raster/bmp.h"

namespace imgkit {

namespace {

bool is_bmp(const Probe& p) { return p.is(0, "BM", 2) || p.is(0, "\x28\0\0\0", 4); }

// Run-length encoded or plain: the compression field of the bitmap header. The header is read
// at file-header offsets also for a bare bitmap header, as stored files have always been typed.
int bmp_subtype(int fd) {
  uint8_t headers[14 + 40];
  if (stream_read_full(fd, headers, sizeof headers) != static_cast<int>(sizeof headers)) return IMG_TYPE_BMP;
  return load_u32le(headers + 30) != 0 ? IMG_TYPE_BMP_RLE : IMG_TYPE_BMP;
}

constexpr TypeVariant kBmpVariants[] = {
    {1, "Windows bitmap", true, bmp_write, kAnyDepth},
    {12, "Windows bitmap, run-length encoded", true, bmp_write_rle, kDepth4 | kDepth8},
};

}  // namespace

const FormatRow kBmpFormat{
    .code = 1,
    .ext = "bmp",
    .probe = is_bmp,
    .read = bmp_read,
    .subtype = bmp_subtype,
    .variants = kBmpVariants,
};

}  // namespace imgkit
