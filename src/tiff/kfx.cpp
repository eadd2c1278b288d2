// KFX: a 512-byte header (".KF", bytes per row, height), then one page in Group 4 with the
// bytes stored least significant bit first.
#include "core/byte_order.h"
#include "core/errors.h"
#include "core/format_rows.h"
#include "tiff/fax_container.h"

namespace imgkit {

namespace {

constexpr int kHeaderRead = 22;  // of the 512 bytes of header, only these say anything
constexpr int kDataOffset = 512;

}  // namespace

int kfx_read(uint32_t start, IMG_LINE_CALLBACK line, void* user, IMG_HEADER_CALLBACK header, int fd) {
  uint8_t h[kHeaderRead];
  if (int r = fax_container_header(start, 0, fd, h, sizeof h); r < 0) return r;
  FaxPage page;
  page.width = 8 * int64_t{static_cast<int16_t>(load_u16le(h + 12))};
  page.height = static_cast<int16_t>(load_u16le(h + 14));
  page.set_coding(false);
  page.lsb_first = true;
  page.data_offset = int64_t{start} + kDataOffset;
  return fax_container_read(page, line, user, header, fd);
}

namespace {
bool is_kfx(const Probe& p) { return p.is(0, ".KF", 3); }
constexpr TypeVariant kKfxVariants[] = {{IMG_TYPE_KFX, "KFX"}};
}  // namespace

const FormatRow kKfxFormat{.code = IMG_TYPE_KFX, .ext = "kfx", .probe = is_kfx, .read = kfx_read,
                           .variants = kKfxVariants};

}  // namespace imgkit
