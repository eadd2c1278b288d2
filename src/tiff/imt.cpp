// IMT: a 22-byte header (0x27 "C1" 0, version 1, coding, height, bytes per row, resolution,
// bit order), then one page in Group 3 one-dimensional or Group 4. The width is a whole number
// of bytes.
#include <algorithm>
#include <cstring>

#include "coding/ccitt_encode.h"
#include "core/byte_order.h"
#include "core/errors.h"
#include "core/format_rows.h"
#include "tiff/fax_container.h"

namespace imgkit {

namespace {

constexpr int kHeaderSize = 22;
constexpr uint16_t kVersion = 1;
constexpr uint8_t kOneDimensional = 1;
constexpr uint8_t kGroup4 = 3;
constexpr uint8_t kLsbFirst = 1;
constexpr uint8_t kMagic[4] = {0x27, 'C', '1', 0};

}  // namespace

int imt_read(uint32_t start, IMG_LINE_CALLBACK line, void* user, IMG_HEADER_CALLBACK header, int fd) {
  uint8_t h[kHeaderSize];
  if (int r = fax_container_header(start, 0, fd, h, sizeof h); r < 0) return r;
  if (load_u16le(h + 4) != kVersion) return kErrFormat;
  FaxPage page;
  page.height = load_u32le(h + 8);
  page.width = 8 * int64_t{load_u32le(h + 12)};
  // Another coding: the header stands, with no rows.
  if (h[6] == kOneDimensional || h[6] == kGroup4) page.set_coding(h[6] == kOneDimensional);
  page.lsb_first = h[18] == kLsbFirst;
  page.data_offset = int64_t{start} + kHeaderSize;
  return fax_container_read(page, line, user, header, fd);
}

// Save code 42: the header, then Group 4 with the bytes least significant bit first. The
// header counts whole bytes per row, so a width that is not a multiple of 8 is coded to the
// last whole byte: the stream then holds exactly the rows the header describes.
int imt_limits(const IMG_BITMAPINFOHEADER* bmi) {
  return bmi->biWidth < 8 || bmi->biWidth > static_cast<int32_t>(kFaxMaxWidth) || bmi->biHeight < 1 ? kErrBadHeader
                                                                                                   : kOk;
}

int imt_write(int fd, const IMG_BITMAPINFOHEADER* bmi, IMG_FETCH_CALLBACK fetch, void* context) {
  if (bmi->biBitCount != 1) return kErrDepth;
  if (int r = imt_limits(bmi)) return r;
  const int32_t bytes_per_row = bmi->biWidth / 8;
  uint8_t h[kHeaderSize] = {};
  std::copy(kMagic, kMagic + 4, h);
  store_u16le(h + 4, kVersion);
  h[6] = kGroup4;
  store_u32le(h + 8, static_cast<uint32_t>(bmi->biHeight));
  store_u32le(h + 12, static_cast<uint32_t>(bytes_per_row));
  store_u16le(h + 16, static_cast<uint16_t>(bmi->biXPelsPerMeter));
  h[18] = kLsbFirst;
  h[20] = 1;
  if (int r = fax_container_write_header(fd, h, sizeof h); r < 0) return r;
  IMG_IMAGEHEADER coded;
  std::memcpy(&coded, bmi, sizeof(IMG_BITMAPINFOHEADER) + 2 * sizeof(IMG_RGBQUAD));
  coded.bmi.biWidth = 8 * bytes_per_row;
  return ccitt_encode_g4(fd, &coded.bmi, fetch, context, FaxBitOrder::kLsbFirst);
}

namespace {
bool is_imt(const Probe& p) { return p.is(0, "'C1\0", 4); }
constexpr TypeVariant kImtVariants[] = {{IMG_TYPE_IMT, "IMT", true, imt_write, kDepth1, false, imt_limits}};
}  // namespace

// Readable, but the type queries never report it.
const FormatRow kImtFormat{.code = IMG_TYPE_IMT, .ext = "imt", .probe = is_imt, .read = imt_read,
                           .reported = false, .variants = kImtVariants};

}  // namespace imgkit
