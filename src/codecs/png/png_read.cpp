// PNG reader: every colour type and bit depth, Adam7 interlacing, tRNS and pHYs, delivered as
// 1-, 4-, 8- or 24-bit rows: 2-bit samples as 4-bit pixels, 16-bit samples by their high byte,
// grey as a grey ramp, palettes as they are. Alpha and tRNS transparency are composited over
// white, the usual page background.
//
// Leniency: ancillary chunks are read in any order and skipped when unknown or when their CRC
// is wrong; data after the image (a missing IEND included) is not looked at; palette indices
// beyond the palette show black. Refused: a bad signature or IHDR, unknown critical chunks and
// CRC mismatches in critical chunks (-3), corrupt compressed data (-3), data that end before
// the last row (-12, after the rows decoded so far for a non-interlaced image).
//
// The image data are inflated a window at a time as the rows go out, so that memory stays at a
// few rows whatever the height (an interlaced image needs its whole picture, though).
#include <libdeflate.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "codecs/png/png.h"
#include "codecs/png/inflate_stream.h"
#include "core/byte_order.h"
#include "core/byte_reader.h"
#include "core/dib.h"
#include "core/errors.h"
#include "core/format_rows.h"
#include "core/work_buffer.h"

namespace imgkit {

namespace {

constexpr uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
constexpr uint32_t kMaxChunk = 0x7FFFFFFFu;
// Working buffers a hostile header could make huge: refuse rather than try.
constexpr uint64_t kMaxWorkingBytes = uint64_t{1} << 30;

constexpr uint32_t chunk_type(const char (&t)[5]) { return uint32_t(t[0]) << 24 | t[1] << 16 | t[2] << 8 | t[3]; }
constexpr uint32_t kIHDR = chunk_type("IHDR"), kPLTE = chunk_type("PLTE"), kIDAT = chunk_type("IDAT"),
                   kIEND = chunk_type("IEND"), kTRNS = chunk_type("tRNS"), kPHYS = chunk_type("pHYs");
bool is_critical(uint32_t type) { return !(type & 0x20000000u); }

struct PngInfo {
  int32_t width = 0, height = 0;
  int depth = 0, colour = 0, interlace = 0;
  int channels = 1;
  uint8_t palette[256][4] = {};  // red, green, blue, alpha
  int palette_entries = 0;
  bool has_key = false;           // tRNS for grey and RGB: one transparent value
  uint16_t key[3] = {};
  int dpi_x = 0, dpi_y = 0;
  int out_bits = 0;
  int out_bytes = 1;              // bytes per unpacked output pixel: 1 or 3
  size_t row_bytes() const { return (static_cast<size_t>(width) * channels * depth + 7) / 8; }
  size_t pixel_bytes() const { return std::max<size_t>(1, static_cast<size_t>(channels * depth / 8)); }
};

struct Chunk {
  uint32_t length = 0, type = 0;
};

// Reads chunk headers and data; the CRC covers the type and the data.
class ChunkReader {
 public:
  explicit ChunkReader(StreamReader& in) : in_(in) {}

  int next(Chunk* c) {
    uint8_t h[8];
    if (!in_.read(h, 8)) return kErrRead;
    c->length = load_u32be(h);
    c->type = load_u32be(h + 4);
    if (c->length > kMaxChunk) return kErrBadHeader;
    crc_ = libdeflate_crc32(0, h + 4, 4);
    left_ = c->length;
    return kOk;
  }
  // Up to n bytes of the current chunk's data.
  size_t read(uint8_t* dst, size_t n) {
    size_t got = in_.read_some(dst, std::min<size_t>(n, left_));
    crc_ = libdeflate_crc32(crc_, dst, got);
    left_ -= static_cast<uint32_t>(got);
    return got;
  }
  uint32_t left() const { return left_; }
  // Skips the rest of the data and reads the CRC: whether it matches (false also when short).
  bool finish(int* error) {
    uint8_t scratch[4096];
    while (left_) {
      if (read(scratch, sizeof scratch) == 0) {
        *error = kErrRead;
        return false;
      }
    }
    uint8_t b[4];
    if (!in_.read(b, 4)) {
      *error = kErrRead;
      return false;
    }
    *error = kOk;
    return load_u32be(b) == crc_;
  }

 private:
  StreamReader& in_;
  uint32_t crc_ = 0;
  uint32_t left_ = 0;
};

int parse_ihdr(const uint8_t* d, PngInfo* p) {
  uint32_t w = load_u32be(d), h = load_u32be(d + 4);
  if (w == 0 || h == 0 || w > 0x7FFFFFFFu || h > 0x7FFFFFFFu) return kErrBadHeader;
  p->width = static_cast<int32_t>(w);
  p->height = static_cast<int32_t>(h);
  p->depth = d[8];
  p->colour = d[9];
  if (d[10] != 0 || d[11] != 0 || d[12] > 1) return kErrBadHeader;
  p->interlace = d[12];
  struct Type {
    int colour, channels;
    unsigned depths;  // bit k: depth k allowed
  };
  constexpr Type kTypes[] = {{0, 1, 1u << 1 | 1u << 2 | 1u << 4 | 1u << 8 | 1u << 16},
                             {2, 3, 1u << 8 | 1u << 16},
                             {3, 1, 1u << 1 | 1u << 2 | 1u << 4 | 1u << 8},
                             {4, 2, 1u << 8 | 1u << 16},
                             {6, 4, 1u << 8 | 1u << 16}};
  for (const Type& t : kTypes) {
    if (t.colour == p->colour && p->depth <= 16 && (t.depths >> p->depth & 1)) {
      p->channels = t.channels;
      bool indexed = p->colour == 0 || p->colour == 3;
      p->out_bits = !indexed ? (p->colour == 4 ? 8 : 24) : p->depth == 1 ? 1 : p->depth <= 4 ? 4 : 8;
      p->out_bytes = p->out_bits == 24 ? 3 : 1;
      return kOk;
    }
  }
  return kErrBadHeader;
}

// Composites a channel over white: round(v * a / 255 + 255 * (1 - a / 255)).
inline uint8_t over_white(int v, int a) { return static_cast<uint8_t>((v * a + 255 * (255 - a) + 127) / 255); }

void build_palette(const PngInfo& p, IMG_IMAGEHEADER* image) {
  if (p.out_bits == 24) return;
  IMG_RGBQUAD* pal = image->palette;
  if (p.colour == 3) {
    for (int i = 0; i < p.palette_entries; ++i) {
      const uint8_t* e = p.palette[i];
      pal[i] = IMG_RGBQUAD{over_white(e[2], e[3]), over_white(e[1], e[3]), over_white(e[0], e[3]), 0};
    }
    return;
  }
  // Grey: the levels a sample stands for; 16-bit samples arrive as their high byte.
  int levels = p.depth >= 8 ? 256 : 1 << p.depth;
  for (int i = 0; i < levels; ++i) {
    uint8_t v = static_cast<uint8_t>(i * 255 / (levels - 1));
    pal[i] = IMG_RGBQUAD{v, v, v, 0};
  }
  // A transparent grey level shows white; at 16 bits the whole sample decides, per pixel.
  if (p.colour == 0 && p.has_key && p.depth <= 8 && p.key[0] < levels) pal[p.key[0]] = IMG_RGBQUAD{255, 255, 255, 0};
}

// One raw row (unfiltered, `count` pixels) to unpacked output pixels: an index or level per
// byte, or blue, green, red.
void unpack_row(const PngInfo& p, const uint8_t* raw, size_t count, uint8_t* out) {
  const int d = p.depth;
  if (p.colour == 0 || p.colour == 3) {
    if (d < 8) {
      for (size_t x = 0; x < count; ++x) {
        size_t bit = x * static_cast<size_t>(d);
        out[x] = static_cast<uint8_t>((raw[bit / 8] >> (8 - d - bit % 8)) & ((1 << d) - 1));
      }
    } else if (d == 8) {
      std::memcpy(out, raw, count);
    } else {
      for (size_t x = 0; x < count; ++x) {
        bool clear = p.has_key && load_u16be(raw + 2 * x) == p.key[0];
        out[x] = clear ? 255 : raw[2 * x];
      }
    }
    return;
  }
  if (p.colour == 2 && d == 8 && !p.has_key) {
    png_swap_red_blue(raw, count, out);
    return;
  }
  const size_t step = static_cast<size_t>(p.channels * d / 8);
  const int hi = d == 16 ? 2 : 1;  // the offset between samples; the high byte comes first
  for (size_t x = 0; x < count; ++x) {
    const uint8_t* s = raw + x * step;
    if (p.colour == 4) {
      out[x] = over_white(s[0], s[hi]);
      continue;
    }
    uint8_t r = s[0], g = s[hi], b = s[2 * hi];
    if (p.colour == 6) {
      int a = s[3 * hi];
      r = over_white(r, a);
      g = over_white(g, a);
      b = over_white(b, a);
    } else if (p.has_key) {
      bool clear = d == 16 ? load_u16be(s) == p.key[0] && load_u16be(s + 2) == p.key[1] && load_u16be(s + 4) == p.key[2]
                           : r == p.key[0] && g == p.key[1] && b == p.key[2];
      if (clear) r = g = b = 255;
    }
    out[3 * x] = b;
    out[3 * x + 1] = g;
    out[3 * x + 2] = r;
  }
}

// Unpacked pixels to a DIB row of the output depth.
void pack_row(const uint8_t* unpacked, int32_t width, int bits, uint8_t* row, size_t row_size_bytes) {
  std::memset(row, 0, row_size_bytes);
  const size_t w = static_cast<size_t>(width);
  if (bits == 1) {
    for (size_t x = 0; x < w; ++x) row[x / 8] |= static_cast<uint8_t>((unpacked[x] & 1) << (7 - x % 8));
  } else if (bits == 4) {
    for (size_t x = 0; x < w; ++x) row[x / 2] |= static_cast<uint8_t>((unpacked[x] & 15) << (x % 2 ? 0 : 4));
  } else {
    std::memcpy(row, unpacked, w * (bits == 24 ? 3 : 1));
  }
}

// The compressed image data: the IDAT chunks one after the other, pulled by the inflater as it
// needs them. The inflater reads ahead of what it decodes, so a fault met here (a chunk's CRC,
// a file cut short, a chunk that is not IDAT) waits until the decode needs the bytes past it:
// the rows complete before it still come out.
class ImageData {
 public:
  explicit ImageData(ChunkReader& chunks) : chunks_(chunks) {}
  static size_t pull(void* context, uint8_t* dst, size_t cap) { return static_cast<ImageData*>(context)->pull(dst, cap); }
  // What stopped the data: kErrRead, or kErrBadHeader for a chunk whose CRC is wrong.
  int fault() const { return fault_ < 0 ? fault_ : kErrRead; }
  // After the last row, which ends at byte `used` of the stream: the CRC of the IDAT chunk it
  // came from must hold too. A file cut short after its image data is still a whole picture.
  int finish(uint64_t used) {
    if (bad_at_ != kNowhere) return used > bad_at_ ? kErrBadHeader : kOk;
    if (checked_ || used <= chunk_at_) return kOk;
    int error = kOk;
    bool ok = chunks_.finish(&error);
    return error < 0 || ok ? kOk : kErrBadHeader;
  }

 private:
  static constexpr uint64_t kNowhere = ~uint64_t{0};
  size_t pull(uint8_t* dst, size_t cap) {
    if (fault_) return 0;
    while (chunks_.left() == 0) {
      int error = kOk;
      const bool ok = chunks_.finish(&error);
      if (error < 0 || !ok) {
        fault_ = error < 0 ? error : kErrBadHeader;
        if (error >= 0) bad_at_ = chunk_at_;
        return 0;
      }
      checked_ = true;
      Chunk next;
      if (int r = chunks_.next(&next); r < 0) {
        fault_ = r;
        return 0;
      }
      if (next.type != kIDAT) {  // the image data ended here
        fault_ = kErrRead;
        return 0;
      }
      checked_ = false;
      chunk_at_ = offset_;
    }
    const size_t got = chunks_.read(dst, std::min<size_t>(cap, chunks_.left()));
    if (got == 0) fault_ = kErrRead;
    offset_ += got;
    return got;
  }

  ChunkReader& chunks_;
  int fault_ = kOk;
  uint64_t offset_ = 0;          // stream bytes pulled so far
  uint64_t chunk_at_ = 0;        // where the current chunk's data start in the stream
  bool checked_ = false;         // the current chunk's CRC has been read and holds
  uint64_t bad_at_ = kNowhere;   // where the data of a chunk whose CRC is wrong start
};

struct Pass {
  int x0, y0, dx, dy;
};
constexpr Pass kAdam7[] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4}, {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};

bool allocate(WorkBuffer<uint8_t>& v, uint64_t n) { return n <= kMaxWorkingBytes && v.allocate(n); }

// Filtered rows as the image data are inflated, a window at a time; each row stays valid until
// the next is asked for.
class StreamedRows {
 public:
  StreamedRows(StreamInflater& inflater, ImageData& data) : inflater_(inflater), data_(data) {}
  int next(size_t n, const uint8_t** row) {
    switch (inflater_.next(n, row)) {
      case StreamInflater::kReady: return kOk;
      case StreamInflater::kEnded: return kErrRead;
      case StreamInflater::kShort: return data_.fault();
      case StreamInflater::kNoMemory: return kErrMemory;
      default: return kErrBadHeader;
    }
  }

 private:
  StreamInflater& inflater_;
  ImageData& data_;
};

// Unfilters `rows` rows of `count` pixels, calling emit(y, unpacked) for each. The unpacked
// pixels go to `target` when given (of count * out_bytes bytes at least), else to a buffer.
template <class Rows, class Emit>
int decode_rows(Rows& data, const PngInfo& p, uint32_t count, uint32_t rows, uint8_t* target, Emit emit) {
  PngInfo sub = p;
  sub.width = static_cast<int32_t>(count);
  const size_t length = sub.row_bytes();
  WorkBuffer<uint8_t> raw[2], unpacked;
  if (!allocate(raw[0], length) || !allocate(raw[1], length) ||
      (!target && !allocate(unpacked, uint64_t{count} * static_cast<uint64_t>(p.out_bytes)))) {
    return kErrMemory;
  }
  if (!target) target = unpacked.data();
  const size_t bpp = p.pixel_bytes();
  for (uint32_t y = 0; y < rows; ++y) {
    const uint8_t* filtered = nullptr;
    if (int r = data.next(length + 1, &filtered); r < 0) return r;
    if (filtered[0] > 4) return kErrBadHeader;
    // raw[0] holds the row above (zeros for the first), raw[1] takes this one.
    png_unfilter_row(filtered[0], filtered + 1, raw[0].data(), raw[1].data(), length, bpp);
    std::swap(raw[0], raw[1]);
    unpack_row(p, raw[0].data(), count, target);
    if (int r = emit(y, target); r < 0) return r;
  }
  return kOk;
}

template <class Rows>
int decode_image(Rows& data, const PngInfo& p, IMG_LINE_CALLBACK line, void* user) {
  const uint32_t dib_row = row_size(p.width, p.out_bits);
  WorkBuffer<uint8_t> out;
  if (!allocate(out, dib_row)) return kErrMemory;
  const uint32_t w = static_cast<uint32_t>(p.width), h = static_cast<uint32_t>(p.height);
  if (!p.interlace) {
    // Rows of whole bytes per pixel unpack straight into the DIB row, its padding left zero.
    uint8_t* direct = p.out_bits >= 8 ? out.data() : nullptr;
    const size_t used = size_t{w} * static_cast<size_t>(p.out_bytes);
    return decode_rows(data, p, w, h, direct, [&](uint32_t y, const uint8_t* pixels) {
      if (!direct) {
        pack_row(pixels, p.width, p.out_bits, out.data(), dib_row);
      } else {
        std::memset(out.data() + used, 0, dib_row - used);  // the sink may have written there
      }
      return line(out.data(), user, static_cast<int>(y), static_cast<int>(dib_row));
    });
  }
  // Interlaced: the passes fill the whole picture before any row can go out.
  const size_t stride = static_cast<size_t>(w) * static_cast<size_t>(p.out_bytes);
  WorkBuffer<uint8_t> picture;
  if (!allocate(picture, uint64_t{stride} * h)) return kErrMemory;
  for (const Pass& pass : kAdam7) {
    if (w <= static_cast<uint32_t>(pass.x0) || h <= static_cast<uint32_t>(pass.y0)) continue;
    uint32_t count = (w - pass.x0 + pass.dx - 1) / pass.dx, rows = (h - pass.y0 + pass.dy - 1) / pass.dy;
    int r = decode_rows(data, p, count, rows, nullptr, [&](uint32_t y, const uint8_t* pixels) {
      uint8_t* dst = picture.data() + (static_cast<size_t>(pass.y0) + static_cast<size_t>(y) * pass.dy) * stride;
      for (uint32_t i = 0; i < count; ++i) {
        size_t x = static_cast<size_t>(pass.x0) + static_cast<size_t>(i) * pass.dx;
        std::memcpy(dst + x * p.out_bytes, pixels + static_cast<size_t>(i) * p.out_bytes, static_cast<size_t>(p.out_bytes));
      }
      return 0;
    });
    if (r < 0) return r;
  }
  for (uint32_t y = 0; y < h; ++y) {
    pack_row(picture.data() + y * stride, p.width, p.out_bits, out.data(), dib_row);
    if (int r = line(out.data(), user, static_cast<int>(y), static_cast<int>(dib_row)); r < 0) return r;
  }
  return kOk;
}

int32_t dots_per_inch(uint32_t per_metre) {
  // Clamped first: a hostile value must not overflow the conversion.
  return static_cast<int32_t>(std::min<uint32_t>(per_metre, 100000000u) * 0.0254 + 0.5);
}

// The chunks before the image data: IHDR first, then PLTE, tRNS, pHYs and anything else.
int read_header_chunks(ChunkReader& chunks, PngInfo* p, Chunk* first_idat) {
  bool have_ihdr = false;
  std::vector<uint8_t> data;
  for (;;) {
    Chunk c;
    if (int r = chunks.next(&c); r < 0) return r;
    if (c.type == kIDAT) {
      if (!have_ihdr || (p->colour == 3 && p->palette_entries == 0)) return kErrBadHeader;
      *first_idat = c;
      return kOk;
    }
    bool wanted = c.type == kIHDR || c.type == kPLTE || c.type == kTRNS || c.type == kPHYS;
    if (!have_ihdr && c.type != kIHDR) return kErrBadHeader;
    if (c.type == kIEND || (is_critical(c.type) && !wanted)) return kErrBadHeader;
    data.clear();
    if (wanted) {
      if (c.length > 1024) return kErrBadHeader;  // none of these is longer
      data.resize(c.length);
      if (chunks.read(data.data(), data.size()) != data.size()) return kErrRead;
    }
    int error = kOk;
    bool crc_ok = chunks.finish(&error);
    if (error < 0) return error;
    if (!crc_ok) {
      if (is_critical(c.type)) return kErrBadHeader;
      continue;  // a damaged ancillary chunk is left out
    }
    if (c.type == kIHDR) {
      if (have_ihdr || c.length != 13) return kErrBadHeader;
      if (int r = parse_ihdr(data.data(), p); r < 0) return r;
      have_ihdr = true;
    } else if (c.type == kPLTE) {
      if (c.length % 3 || c.length == 0 || c.length > 768) return kErrBadHeader;
      p->palette_entries = static_cast<int>(c.length / 3);
      for (int i = 0; i < p->palette_entries; ++i) {
        std::memcpy(p->palette[i], data.data() + 3 * i, 3);
        p->palette[i][3] = 255;
      }
    } else if (c.type == kTRNS) {
      if (p->colour == 3) {
        for (size_t i = 0; i < std::min<size_t>(c.length, 256); ++i) p->palette[i][3] = data[i];
      } else if ((p->colour == 0 && c.length >= 2) || (p->colour == 2 && c.length >= 6)) {
        p->has_key = true;
        for (int k = 0; k < (p->colour == 0 ? 1 : 3); ++k) {
          uint16_t v = load_u16be(data.data() + 2 * k);
          // At 8 bits and below only the low bits of the value count.
          p->key[k] = p->depth == 16 ? v : static_cast<uint16_t>(v & ((1 << p->depth) - 1));
        }
      }
    } else if (c.type == kPHYS && c.length == 9 && data[8] == 1) {
      p->dpi_x = dots_per_inch(load_u32be(data.data()));
      p->dpi_y = dots_per_inch(load_u32be(data.data() + 4));
    }
  }
}

}  // namespace

int png_read(uint32_t start, IMG_LINE_CALLBACK line, void* user, IMG_HEADER_CALLBACK header, int fd) {
  if (start_is_page(start)) return kErrPage;  // a PNG file holds one image
  StreamReader in(fd, 65536);
  if (!in.seek(start)) return kErrRead;
  uint8_t signature[8];
  if (!in.read(signature, 8)) return kErrRead;
  if (std::memcmp(signature, kSignature, 8) != 0) return kErrBadHeader;
  ChunkReader chunks(in);
  PngInfo p;
  Chunk first;
  if (int r = read_header_chunks(chunks, &p, &first); r < 0) return r;

  IMG_IMAGEHEADER image{};
  header_init(&image.bmi, p.width, p.height, p.out_bits, p.dpi_x, p.dpi_y);
  build_palette(p, &image);
  if (int r = header(&image.bmi, user); r < 0) return r;
  // The inflater needs a whole row of the widest pass in one piece.
  const uint64_t widest = uint64_t{p.row_bytes()} + 1;
  if (widest > kMaxWorkingBytes) return kErrMemory;
  ImageData data(chunks);
  StreamInflater inflater;
  if (!inflater.start(true, static_cast<size_t>(widest), ImageData::pull, &data)) return kErrMemory;
  StreamedRows rows(inflater, data);
  if (int r = decode_image(rows, p, line, user); r < 0) return r;
  return data.finish((inflater.bits_read() + 7) / 8);
}

namespace {

bool is_png(const Probe& p) { return p.is(0, "\x89PNG\r\n\x1A\n", 8); }

constexpr TypeVariant kPngVariants[] = {{IMG_TYPE_PNG, "PNG", true, png_write, kAnyDepth}};

}  // namespace

const FormatRow kPngFormat{
    .code = IMG_TYPE_PNG,
    .ext = "png",
    .probe = is_png,
    .read = png_read,
    .variants = kPngVariants,
};

}  // namespace imgkit
