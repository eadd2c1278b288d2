// LSD: a 512-byte header (signature 0xDC 0xDC, size, coding, bit order), then one page in
// Group 3 one-dimensional or Group 4 coding.
#include "core/byte_order.h"
#include "core/byte_reader.h"
#include "core/errors.h"
#include "core/format_rows.h"
#include "tiff/fax_container.h"

namespace imgkit {

namespace {

constexpr int kHeaderSize = 512;
constexpr uint8_t kOneDimensional = 2;

}  // namespace

int lsd_read(uint32_t start, IMG_LINE_CALLBACK line, void* user, IMG_HEADER_CALLBACK header, int fd) {
  if (start_is_page(start)) return kErrPage;
  StreamReader in(fd);
  uint8_t h[kHeaderSize];
  if (!in.seek(start) || !in.read(h, sizeof h)) return kErrRead;
  FaxPage page;
  page.height = static_cast<int16_t>(load_u16le(h + 6));
  page.width = static_cast<int16_t>(load_u16le(h + 8));
  bool one_dimensional = h[12] == kOneDimensional;
  page.decode = one_dimensional ? fax_decode_1d : fax_decode_g4;
  page.field = one_dimensional ? kCompressionG3 : kCompressionG4;
  // Bit orders 0 and 2 store the first pixel in the lowest bit.
  page.fill_order = h[13] == 0 || h[13] == 2 ? kFillOrderLsbFirst : 1;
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
