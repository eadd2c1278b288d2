// X window dump (".xwd", version 7): Z pixmaps of 1, 4 and 8 bits, 24-bit colour in 24 or 32
// bits a pixel, and XY pixmaps of depth 8 (eight planes, the first the most significant bit);
// the writer stores palette images as Z pixmaps (1-bit ones as an XY pixmap) and colour as 32
// bits a pixel.
//
// Leniency: the window fields, the visual class and bits per RGB are not used; colours whose
// pixel value lies outside the palette are ignored. Colour pixels are read in the file's byte
// order through its masks (red, green and blue in the low three bytes when the masks are
// zero); palette pixels and planes are taken most significant bit first whatever the bit
// order field says. Depths other than the ones above, and rows shorter than their pixels, are
// refused with -3 before anything is delivered; data that end early give -12.
#include <algorithm>
#include <bit>
#include <cstring>

#include "codecs/xwd.h"
#include "core/byte_order.h"
#include "core/byte_reader.h"
#include "core/decode.h"
#include "core/dib.h"
#include "core/errors.h"
#include "core/format_rows.h"
#include "core/settings.h"
#include "core/stream.h"
#include "raster/bmp_common.h"

namespace imgkit {

namespace {

constexpr int kHeaderBytes = 100;
constexpr uint32_t kVersion = 7;
constexpr uint32_t kXyPixmap = 1, kZPixmap = 2;
constexpr uint32_t kMsbFirst = 1;
constexpr int kColourBytes = 12;
constexpr uint64_t kMaxRowBytes = 0x40000000u;
// Visual classes the writer declares.
constexpr uint32_t kStaticGray = 0, kPseudoColor = 3, kTrueColor = 4;

enum class Layout { kStored, kColour, kPlanes };

struct XwdHeader {
  uint32_t f[25];
  uint32_t header_size() const { return f[0]; }
  uint32_t format() const { return f[2]; }
  uint32_t depth() const { return f[3]; }
  uint32_t width() const { return f[4]; }
  uint32_t height() const { return f[5]; }
  bool msb_first() const { return f[7] == kMsbFirst; }
  uint32_t bits_per_pixel() const { return f[11]; }
  uint32_t bytes_per_line() const { return f[12]; }
  uint32_t mask(int c) const { return f[14 + c]; }
  uint32_t colours() const { return f[19]; }
};

// One colour channel of a pixel value through its mask, scaled to 8 bits by shifting.
struct Channel {
  uint32_t mask = 0;
  int shift = 0, width = 0;
  explicit Channel(uint32_t m) : mask(m) {
    if (!m) return;
    shift = std::countr_zero(m);
    width = std::bit_width(m >> shift);
  }
  uint8_t of(uint32_t pixel) const {
    if (!mask) return 0;
    uint32_t v = (pixel & mask) >> shift;
    return static_cast<uint8_t>(width >= 8 ? v >> (width - 8) : v << (8 - width));
  }
};

int check_layout(const XwdHeader& h, Layout* layout, uint64_t* pixel_bytes) {
  const uint32_t depth = h.depth(), bpp = h.bits_per_pixel();
  if (h.width() < 1 || h.height() < 1 || h.width() > INT32_MAX || h.height() > INT32_MAX) return kErrBadHeader;
  const uint64_t w = h.width();
  if (h.format() == kZPixmap || depth == 1) {
    if ((depth == 1 || depth == 4 || depth == 8) && bpp == depth) {
      *layout = Layout::kStored;
    } else if (depth == 24 && (bpp == 24 || bpp == 32)) {
      *layout = Layout::kColour;
    } else {
      return kErrBadHeader;
    }
    *pixel_bytes = (w * bpp + 7) / 8;
  } else if (h.format() == kXyPixmap && depth == 8) {
    *layout = Layout::kPlanes;
    *pixel_bytes = (w + 7) / 8;  // of one plane
  } else {
    return kErrBadHeader;
  }
  if (h.bytes_per_line() < *pixel_bytes || h.bytes_per_line() > kMaxRowBytes) return kErrBadHeader;
  return kOk;
}

}  // namespace

int xwd_read(uint32_t start, IMG_LINE_CALLBACK line, void* user, IMG_HEADER_CALLBACK header, int fd) {
  if (start_is_page(start)) return kErrPage;  // a dump holds one image
  StreamReader in(fd);
  if (!in.seek(start)) return kErrRead;
  uint8_t raw[kHeaderBytes];
  if (!in.read(raw, sizeof raw)) return kErrRead;
  XwdHeader h;
  for (int i = 0; i < 25; ++i) h.f[i] = load_u32be(raw + 4 * i);
  if (h.f[1] != kVersion || h.header_size() < kHeaderBytes) return kErrBadHeader;
  Layout layout;
  uint64_t pixel_bytes;
  if (int r = check_layout(h, &layout, &pixel_bytes); r < 0) return r;
  const int32_t width = static_cast<int32_t>(h.width()), height = static_cast<int32_t>(h.height());
  const int bits = layout == Layout::kColour ? 24 : static_cast<int>(h.depth());
  const uint64_t dib_row = row_size64(width, bits);
  if (dib_row > kMaxRowBytes) return kErrBadHeader;

  if (!in.skip(h.header_size() - kHeaderBytes)) return kErrRead;  // the window name
  IMG_IMAGEHEADER image{};
  header_init(&image.bmi, width, height, bits);
  if (bits <= 8) {
    const uint32_t entries = 1u << bits;
    for (uint32_t i = 0; i < h.colours(); ++i) {
      uint8_t c[kColourBytes];
      if (!in.read(c, sizeof c)) return kErrRead;
      uint32_t pixel = load_u32be(c);
      if (pixel < entries) image.palette[pixel] = IMG_RGBQUAD{c[8], c[6], c[4], 0};
    }
    // A dump without colours: black and white, or a grey ramp.
    if (h.colours() == 0) default_palette(&image.bmi, "tiff");
  } else if (!in.skip(static_cast<size_t>(uint64_t{h.colours()} * kColourBytes))) {
    return kErrRead;
  }
  if (int r = header(&image.bmi, user); r < 0) return r;

  const size_t line_bytes = h.bytes_per_line();
  bmp::TrackedBuffer scratch(line_bytes), row(static_cast<size_t>(dib_row));
  if (!scratch || !row) return kErrMemory;
  std::memset(row.get(), 0, static_cast<size_t>(dib_row));
  uint8_t* out = row.get();
  const int64_t data_at = in.tell();

  if (layout == Layout::kPlanes) {
    // Plane k of row y lies at (k x height + y) x bytes per line: every plane has its own
    // place, so each plane row is fetched where it is.
    for (int32_t y = 0; y < height; ++y) {
      std::memset(out, 0, static_cast<size_t>(dib_row));
      for (int k = 0; k < 8; ++k) {
        const int64_t at = data_at + (int64_t{k} * height + y) * static_cast<int64_t>(line_bytes);
        const int want = static_cast<int>(pixel_bytes);
        if (at > INT32_MAX || stream_seek(fd, static_cast<int32_t>(at), 0) != at ||
            stream_read_full(fd, scratch.get(), want) != want) {
          return kErrRead;
        }
        const uint8_t* plane = scratch.get();
        for (int32_t x = 0; x < width; ++x) {
          if ((plane[x >> 3] >> (7 - (x & 7))) & 1) out[x] |= static_cast<uint8_t>(0x80 >> k);
        }
      }
      if (int r = line(out, user, y, static_cast<int>(dib_row)); r < 0) return r;
    }
    return kOk;
  }

  const Channel red(h.mask(0) | h.mask(1) | h.mask(2) ? h.mask(0) : 0xFF0000u);
  const Channel green(h.mask(0) | h.mask(1) | h.mask(2) ? h.mask(1) : 0x00FF00u);
  const Channel blue(h.mask(0) | h.mask(1) | h.mask(2) ? h.mask(2) : 0x0000FFu);
  const int pixel_size = static_cast<int>(h.bits_per_pixel() / 8);
  const bool msb = h.msb_first();
  for (int32_t y = 0; y < height; ++y) {
    if (!in.read(scratch.get(), line_bytes)) return kErrRead;
    const uint8_t* p = scratch.get();
    if (layout == Layout::kStored) {
      std::memcpy(out, p, static_cast<size_t>(pixel_bytes));
    } else {
      for (int32_t x = 0; x < width; ++x, p += pixel_size) {
        uint32_t v = 0;
        for (int b = 0; b < pixel_size; ++b) v |= uint32_t{p[b]} << (8 * (msb ? pixel_size - 1 - b : b));
        out[3 * x] = blue.of(v);
        out[3 * x + 1] = green.of(v);
        out[3 * x + 2] = red.of(v);
      }
    }
    if (int r = line(out, user, y, static_cast<int>(dib_row)); r < 0) return r;
  }
  return kOk;
}

// ---- Writer ----------------------------------------------------------------------------------

int xwd_write(int fd, const IMG_BITMAPINFOHEADER* h, IMG_FETCH_CALLBACK fetch, void* context) {
  const int bits = h->biBitCount;
  if (!valid_bit_count(bits)) return kErrDepth;
  if (h->biWidth < 1 || h->biHeight < 1) return kErrBadHeader;
  const uint32_t w = static_cast<uint32_t>(h->biWidth), ht = static_cast<uint32_t>(h->biHeight);
  const uint32_t dib_row = row_size(h->biWidth, bits);
  const uint64_t line_bytes = bits == 24 ? 4 * uint64_t{w} : dib_row;
  if (dib_row == 0 || line_bytes > kMaxRowBytes) return kErrDepth;
  const char* name = settings().bitmap_name;
  const uint32_t name_bytes = static_cast<uint32_t>(std::strlen(name)) + 1;
  const uint32_t colours = bits == 24 ? 0 : 1u << bits;

  // 24-bit pixels go out as 0, red, green, blue: a true-colour visual with 8 bits a channel.
  const uint32_t visual = bits == 24 ? kTrueColor : bits == 1 ? kStaticGray : kPseudoColor;
  const uint32_t fields[25] = {kHeaderBytes + name_bytes,
                               kVersion,
                               bits == 1 ? kXyPixmap : kZPixmap,
                               static_cast<uint32_t>(bits),
                               w,
                               ht,
                               0,
                               kMsbFirst,
                               32,
                               kMsbFirst,
                               32,
                               bits == 24 ? 32u : static_cast<uint32_t>(bits),
                               static_cast<uint32_t>(line_bytes),
                               visual,
                               bits == 24 ? 0xFF0000u : 0,
                               bits == 24 ? 0x00FF00u : 0,
                               bits == 24 ? 0x0000FFu : 0,
                               bits == 24 ? 8u : static_cast<uint32_t>(bits),
                               colours,
                               colours,
                               w,
                               ht,
                               0,
                               0,
                               0};
  uint8_t head[kHeaderBytes];
  for (int i = 0; i < 25; ++i) store_u32be(head + 4 * i, fields[i]);
  if (!stream_write_all(fd, head, sizeof head) || !stream_write_all(fd, name, name_bytes)) return kErrWrite;
  const IMG_RGBQUAD* pal = palette_of(h);
  for (uint32_t i = 0; i < colours; ++i) {
    uint8_t c[kColourBytes];
    store_u32be(c, i);
    // Both bytes of each value: readers that scale 16 bits down get each level back.
    store_u16be(c + 4, static_cast<uint16_t>(pal[i].rgbRed * 257));
    store_u16be(c + 6, static_cast<uint16_t>(pal[i].rgbGreen * 257));
    store_u16be(c + 8, static_cast<uint16_t>(pal[i].rgbBlue * 257));
    c[10] = 7;  // red, green and blue are all given
    c[11] = 0;
    if (!stream_write_all(fd, c, sizeof c)) return kErrWrite;
  }
  bmp::TrackedBuffer row(dib_row), out(static_cast<size_t>(line_bytes));
  if (!row || !out) return kErrMemory;
  for (uint32_t y = 0; y < ht; ++y) {
    if (int r = fetch(context, row.get(), static_cast<int>(y), static_cast<int>(dib_row)); r < 0) return r;
    const uint8_t* src = row.get();
    if (bits == 24) {
      uint8_t* o = out.get();
      for (uint32_t x = 0; x < w; ++x, o += 4, src += 3) {
        o[0] = 0;
        o[1] = src[2];
        o[2] = src[1];
        o[3] = src[0];
      }
      src = out.get();
    }
    if (!stream_write_all(fd, src, static_cast<size_t>(line_bytes))) return kErrWrite;
  }
  return kOk;
}

namespace {

// The version field. A Sun raster 7 pixels wide has the same bytes there (and its magic
// number where a dump's header size would be 1.5 GB): it is left to the Sun raster test.
bool is_xwd(const Probe& p) { return p.is(4, "\0\0\0\7", 4) && !p.is(0, "\x59\xA6\x6A\x95", 4); }
constexpr TypeVariant kXwdVariants[] = {{36, "X window dump", true, xwd_write, kAnyDepth}};

}  // namespace

const FormatRow kXwdFormat{.code = 36, .ext = "xwd", .probe = is_xwd, .read = xwd_read, .variants = kXwdVariants};

}  // namespace imgkit
