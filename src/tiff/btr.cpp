// BTR: a 128-byte header (0xBB, resolutions, width at the odd offset 9, coding, height at 45),
// then one page in Group 3 one-dimensional or Group 4, most significant bit first.
#include "coding/ccitt_encode.h"
#include "core/byte_order.h"
#include "core/errors.h"
#include "core/format_rows.h"
#include "tiff/fax_container.h"

namespace imgkit {

namespace {

constexpr int kHeaderSize = 128;
constexpr uint8_t kOneDimensional = 1;
constexpr uint16_t kResolution = 200;
// Below this vertical resolution a page counts as scanned at half the lines.
constexpr int32_t kFineLines = 101;
constexpr uint16_t kNormalResolution = 100;
constexpr int32_t kLargestSize = 0x7FFF;  // the sizes are signed 16-bit fields

}  // namespace

int btr_read(uint32_t start, IMG_LINE_CALLBACK line, void* user, IMG_HEADER_CALLBACK header, int fd) {
  uint8_t h[kHeaderSize];
  if (int r = fax_container_header(start, 0, fd, h, sizeof h); r < 0) return r;
  FaxPage page;
  page.width = static_cast<int16_t>(load_u16le(h + 9));
  page.height = static_cast<int16_t>(load_u16le(h + 45));
  page.set_coding(h[11] == kOneDimensional);
  page.data_offset = int64_t{start} + kHeaderSize;
  return fax_container_read(page, line, user, header, fd);
}

int btr_limits(const IMG_BITMAPINFOHEADER* bmi) {
  return bmi->biWidth < 1 || bmi->biWidth > kLargestSize || bmi->biHeight < 1 || bmi->biHeight > kLargestSize
             ? kErrBadHeader
             : kOk;
}

// Save code 29: the header, then Group 3 one-dimensional with EOLs, not bit-reversed.
int btr_write(int fd, const IMG_BITMAPINFOHEADER* bmi, IMG_FETCH_CALLBACK fetch, void* context) {
  if (bmi->biBitCount != 1) return kErrDepth;
  if (int r = btr_limits(bmi)) return r;
  uint8_t h[kHeaderSize] = {};
  h[0] = 0xBB;
  h[1] = 1;
  h[3] = 1;
  store_u16le(h + 4, kResolution);
  store_u16le(h + 6, bmi->biYPelsPerMeter < kFineLines ? kNormalResolution : kResolution);
  h[8] = 1;
  store_u16le(h + 9, static_cast<uint16_t>(bmi->biWidth));
  h[11] = kOneDimensional;
  store_u16le(h + 45, static_cast<uint16_t>(bmi->biHeight));
  if (int r = fax_container_write_header(fd, h, sizeof h); r < 0) return r;
  return ccitt_encode_runlength(fd, bmi, fetch, context, FaxBitOrder::kMsbFirst, 3);
}

namespace {
bool is_btr(const Probe& p) { return p.at(0) == 0xBB && p.at(3) == 1; }
constexpr TypeVariant kBtrVariants[] = {{IMG_TYPE_BTR, "BTR", true, btr_write, kDepth1, false, btr_limits}};
}  // namespace

const FormatRow kBtrFormat{.code = IMG_TYPE_BTR, .ext = "btr", .probe = is_btr, .read = btr_read,
                           .variants = kBtrVariants};

}  // namespace imgkit
