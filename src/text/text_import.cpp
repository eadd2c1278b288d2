// Plain text as page images: the text is laid out in a chosen font, margins and page size,
// drawn black on white into a 1-bit page and delivered through the line sink like any decoded
// image. The layout is fixed by the attributes alone (line height = the font's cell height,
// lines from the top margin down until the next one would pass the bottom margin), so the same
// text always breaks into the same pages.
//
// Leniency: carriage returns, form feeds and bytes 128-255 are dropped (the drawing is 7-bit);
// a zero byte ends text held in memory and is skipped in a file, except for the page counter
// and the page-width measurement, which refuse it (a zero byte says the file is not text).
// Lines are never wrapped; what passes the right margin is cut, as is a line longer than the
// 65535-byte line buffer.
#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "core/c_api.h"
#include "core/decode.h"
#include "core/errors.h"
#include "core/format_rows.h"
#include "core/stream.h"
#include "imgkit.h"
#include "imgkit_platform.h"
#include "text/text_attributes.h"

namespace imgkit {

namespace {

constexpr size_t kTextBlock = 10000;
constexpr size_t kLineBuffer = 65535;
// The largest page bitmap drawn: a 1-bit page this size is a poster at several hundred dpi.
constexpr uint64_t kMaxPageBytes = uint64_t{256} << 20;

TextAttributes g_attributes;

// Page geometry in pixels.
struct PageGeometry {
  int32_t left, right, width, top, bottom, height;
};

int page_geometry(const TextAttributes& a, PageGeometry* g) {
  if (a.horizontal_dpi == 0 || a.vertical_dpi == 0) return kErrBadHeader;
  auto px = [](int64_t thousandths, int64_t dpi) { return thousandths * dpi / 1000; };
  int64_t w = px(a.page_width, a.horizontal_dpi), h = px(a.page_height, a.vertical_dpi);
  int64_t l = px(a.margins[0], a.horizontal_dpi), t = px(a.margins[1], a.vertical_dpi);
  int64_t r = px(a.margins[2], a.horizontal_dpi), b = px(a.margins[3], a.vertical_dpi);
  if (w < 1 || h < 1 || w > INT32_MAX || h > INT32_MAX) return kErrBadHeader;
  if (uint64_t(w + 31) / 32 * 4 * uint64_t(h) > kMaxPageBytes) return kErrMemory;
  auto clamp = [](int64_t v) { return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN / 2, INT32_MAX / 2)); };
  *g = PageGeometry{clamp(l), clamp(r), static_cast<int32_t>(w), clamp(t), clamp(b), static_cast<int32_t>(h)};
  return 0;
}

// The logical font of the attributes; `line_count_divisor` replaces characters per line when
// the page width measurement derives the width from the longest line.
PLAT_LOGFONT logical_font(const TextAttributes& a, const PageGeometry& g, int64_t characters) {
  PLAT_LOGFONT lf{};
  lf.weight = a.bold ? 700 : 400;
  lf.italic = static_cast<uint8_t>(a.italic & 0xFF);
  lf.charset = 1;
  lf.out_precision = 4;
  std::memcpy(lf.face_name, a.font_name, sizeof lf.face_name);
  lf.face_name[sizeof lf.face_name - 1] = '\0';
  if (a.font_height >= 0) {
    lf.height = a.font_height;
    return lf;
  }
  int64_t lines = a.lines_per_page;
  int64_t height = lines ? (int64_t{g.height} - g.top - g.bottom) * 1000 / (lines * 1000) : 0;
  int64_t width = characters ? (int64_t{g.width} - g.left - g.right) * 1000 / (characters * 1000) : 0;
  // A page with no room left between its margins must not ask for an em height (negative).
  lf.height = static_cast<int32_t>(std::clamp<int64_t>(height, 1, INT32_MAX));
  lf.width = static_cast<int32_t>(std::clamp<int64_t>(width, 0, INT32_MAX));
  if (height <= 0) lf.width = 0;
  return lf;
}

// A memory DC with a font selected (and, for drawing, a 1-bit page), all freed on every path.
class TextDevice {
 public:
  explicit TextDevice(const PLAT_LOGFONT& lf) {
    dc_ = plat_create_compatible_dc(0);
    font_ = plat_create_font_indirect(&lf);
    if (dc_ && font_) old_font_ = plat_select_object(dc_, font_);
  }
  ~TextDevice() {
    if (dc_) {
      if (old_bitmap_) plat_select_object(dc_, old_bitmap_);
      if (old_font_) plat_select_object(dc_, old_font_);
      plat_delete_dc(dc_);
    }
    if (bitmap_) plat_delete_object(bitmap_);
    if (font_) plat_delete_object(font_);
  }
  TextDevice(const TextDevice&) = delete;
  TextDevice& operator=(const TextDevice&) = delete;

  bool ok() const { return dc_ && font_; }
  PLAT_HDC dc() const { return dc_; }
  PLAT_HBITMAP bitmap() const { return bitmap_; }

  // The height of "a": the font's cell height.
  int line_height() const {
    PLAT_SIZE size{};
    return plat_get_text_extent_point(dc_, "a", 1, &size) ? size.cy : 0;
  }
  bool make_page(int32_t width, int32_t height) {
    bitmap_ = plat_create_compatible_bitmap(dc_, width, height);  // the DC's stock bitmap is mono
    if (!bitmap_) return false;
    old_bitmap_ = plat_select_object(dc_, bitmap_);
    plat_select_object(dc_, plat_get_stock_object(PLAT_WHITE_BRUSH));
    return plat_pat_blt(dc_, 0, 0, width, height, 0x00F00021u /* PATCOPY */) != 0;
  }

 private:
  PLAT_HDC dc_ = 0;
  PLAT_HFONT font_ = 0;
  PLAT_HBITMAP bitmap_ = 0;
  PLAT_HGDIOBJ old_font_ = 0, old_bitmap_ = 0;
};

// Bytes of the text from a position, a block at a time.
class TextSource {
 public:
  TextSource(int fd, int64_t start) : fd_(fd), memory_(fd == kMemoryFile || stream_is_source(fd)) {
    seek(start);
  }
  bool in_memory() const { return memory_; }
  int64_t position() const { return block_start_ + static_cast<int64_t>(at_); }
  void seek(int64_t p) {
    block_start_ = p;
    at_ = have_ = 0;
    ok_ = p >= 0 && p <= INT32_MAX && stream_seek(fd_, static_cast<int32_t>(p), 0) == p;
  }
  // The next byte, or -1 at the end.
  int next() {
    if (at_ == have_) {
      if (!ok_) return -1;
      block_start_ += static_cast<int64_t>(have_);
      int got = stream_read(fd_, block_, static_cast<int>(sizeof block_));
      have_ = got > 0 ? static_cast<size_t>(got) : 0;
      at_ = 0;
      if (have_ == 0) return -1;
    }
    return block_[at_++];
  }

 private:
  int fd_;
  bool memory_;
  bool ok_ = false;
  int64_t block_start_ = 0;
  size_t at_ = 0, have_ = 0;
  uint8_t block_[kTextBlock];
};

// What the drawing keeps of a byte: printable 32-127 and tabs go into the line.
bool kept(int c) { return (c >= 32 && c <= 127) || c == '\t'; }

uint32_t draw_format(const TextAttributes& a) {
  return PLAT_DT_SINGLELINE | PLAT_DT_EXPANDTABS | PLAT_DT_TABSTOP | (uint32_t{a.tab_size} & 0xFF) << 8;
}

int text_read(uint32_t start, IMG_LINE_CALLBACK line, void* user, IMG_HEADER_CALLBACK header, int fd) {
  const TextAttributes a = g_attributes;
  int32_t wanted = start_is_page(start) ? start_page(start) + 1 : 1;
  int64_t text_start = start_is_page(start) ? 0 : start;
  PageGeometry g;
  if (int r = page_geometry(a, &g); r < 0) return r;
  TextDevice device(logical_font(a, g, a.characters_per_line));
  if (!device.ok()) return kErrMemory;
  const int64_t lh = device.line_height();
  if (lh <= 0) return kErrMemory;
  const int64_t last = int64_t{g.height} - lh - g.bottom;

  auto source = std::unique_ptr<TextSource>(new (std::nothrow) TextSource(fd, text_start));
  if (!source) return kErrMemory;
  // First pass: where the page wanted begins.
  int64_t page_start = text_start, y = g.top;
  int32_t pages = 1;
  for (int c; wanted > 1 && (c = source->next()) >= 0;) {
    if (c == 0 && source->in_memory()) break;
    if (c != '\n') continue;
    y += lh;
    if (y >= last) {
      y = g.top;
      if (++pages == wanted) page_start = source->position();
    }
  }
  if (wanted > pages) return kErrPage;

  IMG_IMAGEHEADER h{};
  h.bmi.biSize = 40;
  h.bmi.biWidth = g.width;
  h.bmi.biHeight = g.height;
  h.bmi.biPlanes = 1;
  h.bmi.biBitCount = 1;
  const uint32_t row = static_cast<uint32_t>((int64_t{g.width} + 31) / 32 * 4);
  h.bmi.biSizeImage = row * static_cast<uint32_t>(g.height);
  h.bmi.biXPelsPerMeter = a.horizontal_dpi;
  h.bmi.biYPelsPerMeter = a.vertical_dpi;
  h.palette[1] = IMG_RGBQUAD{255, 255, 255, 0};
  if (int r = header(&h.bmi, user); r < 0) return r;

  if (!device.make_page(g.width, g.height)) return kErrMemory;
  std::unique_ptr<char[]> text(new (std::nothrow) char[kLineBuffer]);
  if (!text) return kErrMemory;
  size_t n = 0;
  PLAT_HDC dc = device.dc();
  const uint32_t format = draw_format(a);
  auto draw = [&](int64_t at) {
    if (n == 0) return;
    PLAT_RECT rect{g.left, static_cast<int32_t>(std::min<int64_t>(at, INT32_MAX)), g.width - g.right,
                   static_cast<int32_t>(std::min<int64_t>(at + lh, INT32_MAX))};
    plat_draw_text(dc, text.get(), static_cast<int>(n), &rect, format);
    n = 0;
  };
  source->seek(page_start);
  y = g.top;
  for (int c; (c = source->next()) >= 0;) {
    if (c == 0 && source->in_memory()) break;
    if (c == '\n') {
      draw(y);
      y += lh;
      if (y >= last) break;
    } else if (kept(c) && n < kLineBuffer) {
      text[n++] = static_cast<char>(c);
    }
  }
  draw(y);
  source.reset();

  // Rows back as 1-bit DIB rows, top first, with the header's black and white.
  std::unique_ptr<uint8_t[]> bits(new (std::nothrow) uint8_t[row]);
  if (!bits) return kErrMemory;
  struct {
    PLAT_BITMAPINFOHEADER info;
    PLAT_PALETTEENTRY table[256];
  } dib{};
  int result = 0;
  for (int32_t r = 0; r < g.height; ++r) {
    dib.info = PLAT_BITMAPINFOHEADER{};
    dib.info.size = 40;
    dib.info.width = g.width;
    dib.info.height = g.height;
    dib.info.planes = 1;
    dib.info.bit_count = 1;
    if (plat_get_dib_bits(dc, device.bitmap(), static_cast<uint32_t>(g.height - 1 - r), 1, bits.get(), &dib.info,
                          0) != 1) {
      return kErrMemory;
    }
    result = line(bits.get(), user, r, static_cast<int>(row));
    if (result < 0) return result;
  }
  return result;
}

// Step 7's count: pages that line feeds fill, and one more for text left after the top margin.
int text_count_pages(int fd) {
  const TextAttributes a = g_attributes;
  PageGeometry g;
  if (int r = page_geometry(a, &g); r < 0) return r;
  TextDevice device(logical_font(a, g, a.characters_per_line));
  if (!device.ok()) return kErrMemory;
  const int64_t lh = device.line_height();
  if (lh <= 0) return kErrMemory;
  const int64_t last = int64_t{g.height} - lh - g.bottom;
  auto source = std::unique_ptr<TextSource>(new (std::nothrow) TextSource(fd, 0));
  if (!source) return kErrMemory;
  int64_t y = g.top;
  int pages = 0;
  for (int c; (c = source->next()) >= 0;) {
    if (c == 0) return kErrBadHeader;
    if (c != '\n') continue;
    y += lh;
    if (y >= last) {
      y = g.top;
      ++pages;
    }
  }
  if (y > g.top && y < g.height) ++pages;
  return pages;
}

bool is_text(const Probe& p) {
  if (p.length < kProbeSize) return false;
  for (int i = 0; i < kProbeSize; ++i) {
    if (p.at(i) == 0) return false;
  }
  return true;
}

constexpr TypeVariant kTextVariants[] = {{38, "Text"}};

}  // namespace

// Ten bytes without a zero; off until asked for (see the settings): it matches almost anything.
const FormatRow kTextFormat{.code = 38, .ext = "txt", .probe = is_text, .read = text_read,
                            .count_pages = text_count_pages, .variants = kTextVariants};

TextAttributes& text_attributes() { return g_attributes; }

int text_page_width(int fd) {
  TextAttributes& a = g_attributes;
  PageGeometry g;
  if (int r = page_geometry(a, &g); r < 0) return r;
  // First pass: the longest line in characters.
  auto source = std::unique_ptr<TextSource>(new (std::nothrow) TextSource(fd, 0));
  if (!source) return kErrMemory;
  int64_t longest = 0, count = 0;
  for (int c; (c = source->next()) >= 0;) {
    if (c == 0) return kErrBadHeader;
    if (c == '\n') {
      longest = std::max(longest, count);
      count = 0;
    } else if (kept(c)) {
      ++count;
    }
  }
  longest = std::max(longest, count);
  TextDevice device(logical_font(a, g, longest));
  if (!device.ok()) return kErrMemory;
  // Second pass: the widest line in pixels, tabs at stops every tab-size average characters,
  // as the drawing expands them (the measurement and the page agree).
  PLAT_TEXTMETRIC tm{};
  plat_get_text_metrics(device.dc(), &tm);
  const int32_t stop = std::max<int32_t>(1, a.tab_size) * std::max(1, tm.ave_char_width);
  std::unique_ptr<char[]> text(new (std::nothrow) char[kLineBuffer]);
  if (!text) return kErrMemory;
  size_t n = 0;
  int64_t widest = 0;
  auto measure = [&] {
    if (n) {
      uint32_t extent = plat_get_tabbed_text_extent(device.dc(), text.get(), static_cast<int>(n), 1, &stop);
      widest = std::max<int64_t>(widest, extent & 0xFFFF);
    }
    n = 0;
  };
  source->seek(0);
  for (int c; (c = source->next()) >= 0;) {
    if (c == '\n') {
      measure();
    } else if (kept(c) && n < kLineBuffer) {
      text[n++] = static_cast<char>(c);
    }
  }
  measure();
  a.characters_per_line = static_cast<uint16_t>(std::min<int64_t>(longest, UINT16_MAX));
  int64_t result = widest * 1000 / a.horizontal_dpi + a.margins[0] + a.margins[2];
  return static_cast<int>(std::clamp<int64_t>(result, 0, INT32_MAX));
}

}  // namespace imgkit

using namespace imgkit;

extern "C" {

IMG_API int IMG_import_ascii(const char* file_name, int32_t page) try {
  if (!file_name || !*file_name) return kErrOpen;
  int fd = plat_file_open(file_name, PLAT_OF_READ);
  if (fd < 0) return kErrOpen;
  // Straight to the text reader: detection would send short texts, or texts that begin like
  // another format ("BM", "GIF", "#define"), elsewhere, and the text test is off by default.
  int r = decode_into_handle_with(kTextFormat.read, fd, 0, page);
  stream_close(fd);
  return r;
} IMG_CATCH_ALL

IMG_API int IMGLOW_set_ascii_attributes(const void* record) try {
  if (!record) return kErrMemory;
  text_attributes_store(static_cast<const uint8_t*>(record), &text_attributes());
  return 0;
} IMG_CATCH_ALL

IMG_API int IMGLOW_get_ascii_attributes(void* record) try {
  if (!record) return kErrMemory;
  text_attributes_load(text_attributes(), static_cast<uint8_t*>(record));
  return 0;
} IMG_CATCH_ALL

IMG_API int IMGLOW_get_ascii_page_width(const char* file_name) try {
  if (!file_name || !*file_name) return kErrOpen;
  int fd = plat_file_open(file_name, PLAT_OF_READ);
  if (fd < 0) return kErrOpen;
  int r = text_page_width(fd);
  stream_close(fd);
  return r;
} IMG_CATCH_ALL

}  // extern "C"
