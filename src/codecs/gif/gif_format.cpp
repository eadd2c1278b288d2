// The GIF row.
#include "core/errors.h"
#include "core/format_rows.h"

namespace imgkit {

// Ties GIF's reader, writer, page counter and signature check into one constant row, so callers
// reach them through its function pointers.
int gif_read(uint32_t start, IMG_LINE_CALLBACK line, void* user, IMG_HEADER_CALLBACK header, int fd);
int gif_write(int fd, const IMG_BITMAPINFOHEADER* header, IMG_FETCH_CALLBACK fetch, void* context);
int gif_page_count(int fd);

namespace {
// GIF stores both sizes in 16 bits.
int gif_write_limits(const IMG_BITMAPINFOHEADER* h) {
  // A width of 65535 passes; 0, 65536 or a negative height gives kErrBadHeader.
  return h->biWidth < 1 || h->biHeight < 1 || h->biWidth > 0xFFFF || h->biHeight > 0xFFFF ? kErrBadHeader : 0;
}
}  // namespace

namespace {

// The version digits are left unchecked, so GIF87a and GIF89a both match; read_screen tells them
// apart.
bool is_gif(const Probe& p) { return p.is(0, "GIF", 3); }

constexpr TypeVariant kGifVariants[] = {{4, "GIF", true, gif_write, kDepth4 | kDepth8, false, gif_write_limits}};

}  // namespace

const FormatRow kGifFormat{
    .code = 4,
    .ext = "gif",
    .probe = is_gif,
    .read = gif_read,
    .count_pages = gif_page_count,
    .variants = kGifVariants,
};

}  // namespace imgkit
