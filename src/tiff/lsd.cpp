// LSD: a 512-byte header (signature 0xDC 0xDC, size, coding, bit order), then one page in
// Group 3 one-dimensional or Group 4 coding.
#include "core/byte_order.h"
#include "core/errors.h"
#include "core/format_rows.h"
#include "tiff/fax_container.h"

namespace imgkit {

namespace {

constexpr int kHeaderSize = 512;
constexpr uint8_t kOneDimensional = 2;

}  // namespace

int lsd_read(uint32_t start, IMG_LINE_CALLBACK line, void* user, IMG_HEADER_CALLBACK header, int fd) {
  uint8_t h[kHeaderSize];
  if (int r = fax_container_header(start, 0, fd, h, sizeof h); r < 0) return r;
  FaxPage page;
  page.height = static_cast<int16_t>(load_u16le(h + 6));
  page.width = static_cast<int16_t>(load_u16le(h + 8));
  page.set_coding(h[12] == kOneDimensional);
  // Bit orders 0 and 2 store the first pixel in the lowest bit.
  page.lsb_first = h[13] == 0 || h[13] == 2;
  page.data_offset = int64_t{start} + kHeaderSize;
  return fax_container_read(page, line, user, header, fd);
}

namespace {
bool is_lsd(const Probe& p) { return p.is(0, "\xDC\xDC", 2); }
constexpr TypeVariant kLsdVariants[] = {{IMG_TYPE_LSD, "LSD"}};
}  // namespace

const FormatRow kLsdFormat{.code = IMG_TYPE_LSD, .ext = "lsd", .probe = is_lsd, .read = lsd_read,
                           .variants = kLsdVariants};

}  // namespace imgkit
