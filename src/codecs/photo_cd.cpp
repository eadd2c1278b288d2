// Photo CD reader: one image pack at five resolutions, chosen by the page number. Pages 0 to 2
// (Base 768 x 512, Base/4, Base/16) are stored as luminance and chrominance planes and are
// converted directly; pages 3 and 4 (4Base, 16Base) are the Base image doubled by interpolation
// with Huffman-coded luminance residuals added (photo_cd_residuals.cpp). Output is 24-bit.
//
// Leniency: the pack's orientation is not applied (portrait images come out lying on their
// side, as they are stored); the overview and the pack's descriptor sectors are not read, so a
// file whose first four bytes are 0xFF and which holds the planes at the fixed offsets reads.
// Refused: a page above 4 (-11), a file that ends before the 4Base residual table when page 3
// or 4 is asked for (-11: it holds the three stored resolutions only), plane data that end
// early (-12), residual data that do not hold a row header where one is due or whose 16Base
// part cannot be found (-3).
#include "codecs/photo_cd.h"

#include <cstring>
#include <vector>

#include "core/dib.h"
#include "core/errors.h"
#include "core/format_rows.h"

namespace imgkit {

namespace photo_cd {

YccTables::YccTables() {
  // In units of 1/4096; the offsets put the rounding and the chrominance zero points in.
  for (int v = 0; v < 256; ++v) {
    ty[v] = 2048 + 5564 * v;
    tb[v] = -1417185 + 9085 * v;
    tr[v] = -1022138 + 7461 * v;
    tg1[v] = 274934 - 1762 * v;
    tg2[v] = 520268 - 3798 * v;
  }
}

namespace {

// The sums reach 566 and -346 for extreme inputs: clamp by comparison, no table.
inline uint8_t clamp_level(int32_t v) { return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); }

}  // namespace

void YccTables::convert_row(const uint8_t* y, const uint8_t* c1, const uint8_t* c2, int32_t width,
                            uint8_t* bgr) const {
  for (int32_t x = 0; x < width; ++x) {
    const int32_t l = ty[y[x]];
    const int32_t a = c1[x >> 1], b = c2[x >> 1];
    bgr[3 * x] = clamp_level((l + tb[a]) >> 12);
    bgr[3 * x + 1] = clamp_level((l + tg1[a] + tg2[b]) >> 12);
    bgr[3 * x + 2] = clamp_level((l + tr[b]) >> 12);
  }
}

size_t PackInput::read(uint8_t* dst, size_t n) {
  // Other inputs of the same pack move the stream in between: seek every time.
  if (position_ < 0 || position_ > INT32_MAX) return 0;
  if (stream_seek(fd_, static_cast<int32_t>(position_), 0) != position_) return 0;
  size_t done = 0;
  while (done < n) {
    int want = static_cast<int>(std::min<size_t>(n - done, 1 << 20));
    int got = stream_read_full(fd_, dst + done, want);
    if (got <= 0) break;
    done += static_cast<size_t>(got);
    if (got < want) break;
  }
  position_ += static_cast<int64_t>(done);
  return done;
}

bool PackInput::read_exactly(uint8_t* dst, size_t n) { return read(dst, n) == n; }

void double_row(const uint8_t* in, int32_t n, uint8_t* out) {
  for (int32_t i = 0; i + 1 < n; ++i) {
    out[2 * i] = in[i];
    out[2 * i + 1] = static_cast<uint8_t>((in[i] + in[i + 1] + 1) >> 1);
  }
  out[2 * n - 2] = out[2 * n - 1] = in[n - 1];
}

void middle_row(const uint8_t* above, const uint8_t* below, int32_t n, uint8_t* out) {
  for (int32_t i = 0; i < n; ++i) out[i] = static_cast<uint8_t>((above[i] + below[i] + 1) >> 1);
}

int BaseRows::next(const uint8_t** y, const uint8_t** y_below, const uint8_t** c1, const uint8_t** c2) {
  // Row 2k and 2k + 1 share row pair k; the row below an odd row is in the next pair, which is
  // read one row ahead. The last row has none below it and stands in for it.
  const size_t w = static_cast<size_t>(width_);
  if (row_ == 0) {
    if (!in_.read_exactly(current_.data(), 3 * w)) return kErrRead;
  } else if (row_ % 2 == 0) {
    current_.swap(ahead_);
  }
  const bool odd = row_ % 2 == 1;
  const bool last = row_ + 1 == height_;
  if (odd && !last && !in_.read_exactly(ahead_.data(), 3 * w)) return kErrRead;
  *y = current_.data() + (odd ? w : 0);
  *y_below = last ? *y : odd ? ahead_.data() : current_.data() + w;
  *c1 = current_.data() + 2 * w;
  *c2 = *c1 + w / 2;
  ++row_;
  return kOk;
}

}  // namespace photo_cd

namespace {

using photo_cd::BaseRows;
using photo_cd::PackInput;
using photo_cd::YccTables;

struct StoredPage {
  int32_t width, height;
  int64_t offset;  // from the pack's start
};
// Pages 0, 1 and 2; the planes of Base/16 and Base/4 lie before Base's.
constexpr StoredPage kStoredPages[] = {
    {photo_cd::kBaseWidth, photo_cd::kBaseHeight, 0x30000},
    {photo_cd::kBaseWidth / 2, photo_cd::kBaseHeight / 2, 0xB800},
    {photo_cd::kBaseWidth / 4, photo_cd::kBaseHeight / 4, 0x2000},
};
constexpr int kLastPage = 4;

int read_stored(const StoredPage& page, int64_t pack_start, IMG_LINE_CALLBACK line, void* user, int fd) {
  const YccTables ycc;
  BaseRows rows(PackInput(fd, pack_start + page.offset), page.width, page.height);
  std::vector<uint8_t> out(row_size(page.width, 24), 0);
  for (int32_t r = 0; r < page.height; ++r) {
    const uint8_t *y, *below, *c1, *c2;
    if (int e = rows.next(&y, &below, &c1, &c2); e < 0) return e;
    ycc.convert_row(y, c1, c2, page.width, out.data());
    if (int e = line(out.data(), user, r, static_cast<int>(out.size())); e < 0) return e;
  }
  return kOk;
}

}  // namespace

int photo_cd_read(uint32_t start, IMG_LINE_CALLBACK line, void* user, IMG_HEADER_CALLBACK header, int fd) {
  const int page = start_page(start);
  const int64_t pack_start = start_is_page(start) ? 0 : start;
  if (page > kLastPage) return kErrPage;

  if (page <= 2) {
    const StoredPage& p = kStoredPages[page];
    IMG_IMAGEHEADER image{};
    header_init(&image.bmi, p.width, p.height, 24);
    if (int r = header(&image.bmi, user); r < 0) return r;
    return read_stored(p, pack_start, line, user, fd);
  }
  return photo_cd::read_interpolated(page == 4, line, user, header, fd);
}

namespace {

bool is_photo_cd(const Probe& p) { return p.is(0, "\xFF\xFF\xFF\xFF", 4); }
// Base, Base/4 and Base/16 are stored, 4Base and 16Base rebuilt from Base: five, whether or
// not the pack holds the residuals of the last two.
int photo_cd_pages(int) { return kLastPage + 1; }
constexpr TypeVariant kPhotoCdVariants[] = {{39, "Photo CD"}};

}  // namespace

const FormatRow kPhotoCdFormat{.code = 39,
                               .ext = "pcd",
                               .probe = is_photo_cd,
                               .read = photo_cd_read,
                               .count_pages = photo_cd_pages,
                               .variants = kPhotoCdVariants};

}  // namespace imgkit
