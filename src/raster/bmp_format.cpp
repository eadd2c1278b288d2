// The Windows bitmap row and its subtype test (plain or run-length encoded).
#include "core/byte_order.h"
#include "core/format_rows.h"
#include "core/stream.h"
#include "raster/bmp.h"
#include "raster/bmp_common.h"

namespace imgkit {

namespace {

bool is_bmp(const Probe& p) { return p.is(0, "BM", 2) || p.is(0, "\x28\0\0\0", 4); }

// Run-length encoded or plain: a Windows bitmap header (behind the file header, or bare) whose
// compression is RLE8 or RLE4. OS/2 headers answer plain: a 12-byte one has no compression
// field (what lies there is palette), and bit-field files are not run-length encoded.
int bmp_subtype(int fd) {
  uint8_t bytes[bmp::kFileHeaderBytes + bmp::kWindowsHeaderBytes];
  int got = stream_read_full(fd, bytes, sizeof bytes);
  bool file_form = got >= 2 && bytes[0] == 'B' && bytes[1] == 'M';
  const uint8_t* header = file_form ? bytes + bmp::kFileHeaderBytes : bytes;
  if (bytes + got < header + bmp::kWindowsHeaderBytes) return IMG_TYPE_BMP;
  if (!bmp::bmp_windows_header(load_u32le(header))) return IMG_TYPE_BMP;
  uint32_t compression = load_u32le(header + bmp::kCompressionOffset);
  bool run_length = compression == bmp::kCompressRle8 || compression == bmp::kCompressRle4;
  return run_length ? IMG_TYPE_BMP_RLE : IMG_TYPE_BMP;
}

constexpr TypeVariant kBmpVariants[] = {
    {1, "Windows bitmap", true, bmp_write, kAnyDepth},
    {12, "Windows bitmap, run-length encoded", true, bmp_write_rle, kDepth4 | kDepth8},
};
constexpr const char* kBmpEndings[] = {"dib"};

}  // namespace

const FormatRow kBmpFormat{
    .code = 1,
    .ext = "bmp",
    .probe = is_bmp,
    .read = bmp_read,
    .subtype = bmp_subtype,
    .variants = kBmpVariants,
    .endings = kBmpEndings,
};

}  // namespace imgkit
