// The GIF row.
#include "core/format_rows.h"

namespace imgkit {

int gif_read(uint32_t start, IMG_LINE_CALLBACK line, void* user, IMG_HEADER_CALLBACK header, int fd);
int gif_write(int fd, const IMG_BITMAPINFOHEADER* header, IMG_FETCH_CALLBACK fetch, void* context);
int gif_page_count(int fd);

namespace {

bool is_gif(const Probe& p) { return p.is(0, "GIF", 3); }

constexpr TypeVariant kGifVariants[] = {{4, "GIF", true, gif_write, kDepth4 | kDepth8}};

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
