// Sun raster (".ras"): 1, 4, 8, 24 and 32 bits a pixel (32 delivered as 24), standard,
// run-length encoded and RGB-ordered rows, colour maps of RGB planes; the writer stores 1-,
// 8- and 24-bit rows (4-bit images widened to 8) with a colour map of planes.
//
// Leniency: the image length field is not used. A colour map of planes gives at most 256
// entries (no more than the depth holds) and none for colour images; raw maps are passed over.
// Depths other than the ones above are refused with -3 before anything is delivered; data that
// end early give -12.
#include <algorithm>
#include <cstring>

#include "codecs/sun_raster.h"
#include "core/byte_order.h"
#include "core/byte_reader.h"
#include "core/decode.h"
#include "core/dib.h"
#include "core/errors.h"
#include "core/format_rows.h"
#include "core/stream.h"
#include "raster/bmp_common.h"

namespace imgkit {

namespace {

constexpr uint32_t kMagic = 0x59A66A95;
constexpr int kHeaderBytes = 32;
constexpr uint32_t kTypeStandard = 1, kTypeRunLength = 2, kTypeRgb = 3;
constexpr uint32_t kMapNone = 0, kMapPlanes = 1;
constexpr int kEscape = 0x80;
constexpr uint64_t kMaxRowBytes = 0x40000000u;

uint64_t sun_row_bytes(uint64_t width, int depth) { return (width * static_cast<uint64_t>(depth) + 15) / 16 * 2; }

// The run-length code: 0x80 0 is one 0x80, 0x80 n v is n + 1 bytes v, runs go on across rows.
class RunLengthBytes {
 public:
  explicit RunLengthBytes(StreamReader& in) : in_(in) {}
  bool read(uint8_t* out, size_t n) {
    for (size_t i = 0; i < n; ++i) {
      if (left_) {
        --left_;
        out[i] = value_;
        continue;
      }
      int b = in_.next();
      if (b < 0) return false;
      if (b == kEscape) {
        int count = in_.next();
        if (count < 0) return false;
        if (count) {
          int v = in_.next();
          if (v < 0) return false;
          value_ = static_cast<uint8_t>(v);
          left_ = count;
          b = v;
        }
      }
      out[i] = static_cast<uint8_t>(b);
    }
    return true;
  }

 private:
  StreamReader& in_;
  int left_ = 0;
  uint8_t value_ = 0;
};

// A colour map of planes: all reds, then all greens, then all blues.
int read_map_planes(StreamReader& in, uint32_t length, int entries_held, IMG_RGBQUAD* palette) {
  const uint32_t third = length / 3;
  const uint32_t take = std::min<uint32_t>(third, static_cast<uint32_t>(entries_held));
  uint8_t plane[3][256] = {};
  for (auto& p : plane) {
    if (!in.read(p, take) || !in.skip(third - take)) return kErrRead;
  }
  if (!in.skip(length - 3 * third)) return kErrRead;
  for (uint32_t i = 0; i < take; ++i) palette[i] = IMG_RGBQUAD{plane[2][i], plane[1][i], plane[0][i], 0};
  return kOk;
}

}  // namespace

int sun_read(uint32_t start, IMG_LINE_CALLBACK line, void* user, IMG_HEADER_CALLBACK header, int fd) {
  if (start_is_page(start)) return kErrPage;  // a raster file holds one image
  StreamReader in(fd);
  if (!in.seek(start)) return kErrRead;
  uint8_t raw[kHeaderBytes];
  if (!in.read(raw, sizeof raw)) return kErrRead;
  uint32_t f[8];
  for (int i = 0; i < 8; ++i) f[i] = load_u32be(raw + 4 * i);
  if (f[0] != kMagic) return kErrBadHeader;
  const uint32_t width = f[1], height = f[2], depth = f[3], type = f[5], map_type = f[6], map_length = f[7];
  if (depth != 1 && depth != 4 && depth != 8 && depth != 24 && depth != 32) return kErrBadHeader;
  if (width < 1 || height < 1 || width > INT32_MAX || height > INT32_MAX) return kErrBadHeader;
  const int d = static_cast<int>(depth), bits = d == 32 ? 24 : d;
  const uint64_t stored = sun_row_bytes(width, d), dib_row = row_size64(width, bits);
  if (stored > kMaxRowBytes || dib_row > kMaxRowBytes) return kErrBadHeader;

  IMG_IMAGEHEADER image{};
  header_init(&image.bmi, static_cast<int32_t>(width), static_cast<int32_t>(height), bits);
  if (map_type == kMapPlanes && bits <= 8) {
    if (int r = read_map_planes(in, map_length, 1 << bits, image.palette); r < 0) return r;
  } else if (map_type != kMapNone) {
    if (!in.skip(map_length)) return kErrRead;
  }
  if (map_type != kMapPlanes && bits <= 8) {
    if (bits == 1) {
      // Set bits are black.
      image.palette[0] = IMG_RGBQUAD{255, 255, 255, 0};
      image.palette[1] = IMG_RGBQUAD{0, 0, 0, 0};
    } else {
      default_palette(&image.bmi, "tiff");
    }
  }
  if (int r = header(&image.bmi, user); r < 0) return r;

  bmp::TrackedBuffer scratch(static_cast<size_t>(stored)), row(static_cast<size_t>(dib_row));
  if (!scratch || !row) return kErrMemory;
  std::memset(row.get(), 0, static_cast<size_t>(dib_row));
  RunLengthBytes runs(in);
  const bool rgb = type == kTypeRgb;
  const size_t pixel_bytes = static_cast<size_t>((uint64_t{width} * static_cast<uint64_t>(d) + 7) / 8);
  for (uint32_t y = 0; y < height; ++y) {
    uint8_t* p = scratch.get();
    bool got = type == kTypeRunLength ? runs.read(p, static_cast<size_t>(stored)) : in.read(p, static_cast<size_t>(stored));
    if (!got) return kErrRead;
    uint8_t* out = row.get();
    if (d <= 8) {
      std::memcpy(out, p, pixel_bytes);
    } else {
      // Blue, green, red (after a pad byte at 32 bits); the RGB type stores red first.
      const size_t step = d == 32 ? 4 : 3, first = d == 32 ? 1 : 0;
      for (uint32_t x = 0; x < width; ++x, p += step, out += 3) {
        const uint8_t* c = p + first;
        out[0] = rgb ? c[2] : c[0];
        out[1] = c[1];
        out[2] = rgb ? c[0] : c[2];
      }
    }
    if (int r = line(row.get(), user, static_cast<int>(y), static_cast<int>(dib_row)); r < 0) return r;
  }
  return kOk;
}

// ---- Writer ----------------------------------------------------------------------------------

int sun_write(int fd, const IMG_BITMAPINFOHEADER* h, IMG_FETCH_CALLBACK fetch, void* context) {
  const int bits = h->biBitCount;
  if (!valid_bit_count(bits)) return kErrDepth;
  if (h->biWidth < 1 || h->biHeight < 1) return kErrBadHeader;
  const uint32_t w = static_cast<uint32_t>(h->biWidth), ht = static_cast<uint32_t>(h->biHeight);
  const int depth = bits == 4 ? 8 : bits;
  const uint64_t stored = sun_row_bytes(w, depth);
  const uint64_t length = stored * ht;
  if (length > UINT32_MAX) return kErrDepth;  // the image length field is 32 bits
  const uint32_t dib_row = row_size(h->biWidth, bits);
  const IMG_RGBQUAD* pal = palette_of(h);

  // The 1-bit map is black then white; a picture whose entry 0 is the lighter colour goes out
  // with its bits inverted so that it looks the same.
  bool invert = false;
  if (bits == 1) {
    auto light = [](const IMG_RGBQUAD& q) { return 30 * q.rgbRed + 59 * q.rgbGreen + 11 * q.rgbBlue; };
    invert = light(pal[0]) > light(pal[1]);
  }
  const uint32_t map_length = bits == 1 ? 6 : bits == 24 ? 0 : 768;
  const uint32_t fields[8] = {kMagic, w, ht, static_cast<uint32_t>(depth), static_cast<uint32_t>(length),
                              kTypeStandard, bits == 24 ? kMapNone : kMapPlanes, map_length};
  uint8_t head[kHeaderBytes + 768];
  for (int i = 0; i < 8; ++i) store_u32be(head + 4 * i, fields[i]);
  uint8_t* map = head + kHeaderBytes;
  if (bits == 1) {
    const uint8_t mono[6] = {0, 255, 0, 255, 0, 255};
    std::memcpy(map, mono, sizeof mono);
  } else if (bits <= 8) {
    std::memset(map, 0, 768);
    for (int i = 0; i < (1 << bits); ++i) {
      map[i] = pal[i].rgbRed;
      map[256 + i] = pal[i].rgbGreen;
      map[512 + i] = pal[i].rgbBlue;
    }
  }
  if (!stream_write_all(fd, head, kHeaderBytes + map_length)) return kErrWrite;

  bmp::TrackedBuffer row(dib_row), out(static_cast<size_t>(stored));
  if (!row || !out) return kErrMemory;
  std::memset(out.get(), 0, static_cast<size_t>(stored));
  for (uint32_t y = 0; y < ht; ++y) {
    if (int r = fetch(context, row.get(), static_cast<int>(y), static_cast<int>(dib_row)); r < 0) return r;
    const uint8_t* src = row.get();
    uint8_t* o = out.get();
    if (bits == 4) {
      for (uint32_t x = 0; x < w; ++x) o[x] = static_cast<uint8_t>((x & 1) ? src[x >> 1] & 0x0F : src[x >> 1] >> 4);
    } else if (invert) {
      for (uint64_t i = 0; i < stored; ++i) o[i] = static_cast<uint8_t>(~src[i]);
    } else {
      std::memcpy(o, src, static_cast<size_t>(stored));
    }
    if (!stream_write_all(fd, o, static_cast<size_t>(stored))) return kErrWrite;
  }
  return kOk;
}

namespace {

bool is_sun(const Probe& p) { return p.is(0, "\x59\xA6\x6A\x95", 4); }
constexpr TypeVariant kSunVariants[] = {{37, "Sun raster", true, sun_write, kAnyDepth}};

}  // namespace

const FormatRow kSunFormat{.code = 37, .ext = "ras", .probe = is_sun, .read = sun_read, .variants = kSunVariants};

}  // namespace imgkit
