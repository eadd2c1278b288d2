// Windows bitmap: "BM" files and bare packed DIBs with Windows (40-byte and later) or OS/2
// headers; plain rows of 1, 4, 8, 16, 24 and 32 bits, RLE8, RLE4 and the record format
// (compression 99). The writers are in bmp_write.cpp.
//
// Leniency: fields that only describe the file (file size, image size, planes, colours
// important) are not checked, as every common decoder ignores them. A header that cannot be
// decoded as written (unknown bit count, JPEG or PNG bodies, run-length data stored top-down)
// is refused with -3 rather than decoded as garbage. Run-length data that reach past a row or
// past the last line are clipped; data that end before the last line give -12.
#include "raster/bmp.h"

#include <algorithm>
#include <bit>
#include <climits>
#include <cstring>
#include <vector>

#include "core/byte_reader.h"
#include "core/decode.h"
#include "core/dib.h"
#include "core/errors.h"
#include "core/stream.h"
#include "raster/bmp_common.h"

namespace imgkit {

using namespace bmp;

namespace {

// Records of one read; also the longest record the record format allows.
constexpr size_t kBlockBytes = kReadBlockSize;
// Rows wider than this cannot be a real picture and would only make us allocate for a lie.
constexpr uint64_t kMaxRowBytes = 0x40000000u;

// A bare header with a resolution above this is in pixels per metre (no screen or printer
// has 2000 dots per inch); at or below it, the clipboard convention of dots per inch holds.
constexpr int32_t kBareDpiLimit = 2000;

uint64_t file_row_bytes(int64_t width, int bits) {
  if (width < 1) return 0;
  uint64_t w = static_cast<uint64_t>(width);
  switch (bits) {
    case 16: return (2 * w + 3) & ~uint64_t{3};
    case 32: return 4 * w;
    default: return row_size64(width, bits);
  }
}

// One colour channel of a bit-field pixel, scaled to 8 bits by shifting: 5-bit values take
// the three low bits as zero, as the 5-5-5 rule has always done, and wider ones drop bits.
struct Channel {
  uint32_t mask = 0;
  int shift = 0;
  int width = 0;
  uint8_t of(uint32_t pixel) const {
    if (!mask) return 0;
    uint32_t v = (pixel & mask) >> shift;
    return static_cast<uint8_t>(width >= 8 ? v >> (width - 8) : v << (8 - width));
  }
};

Channel channel_of(uint32_t mask) {
  Channel c;
  c.mask = mask;
  if (!mask) return c;
  c.shift = std::countr_zero(mask);
  c.width = std::bit_width(mask >> c.shift);
  return c;
}

// Reads count bytes or reports a short read.
bool read_exact(int fd, uint8_t* dst, size_t count) {
  while (count) {
    int want = static_cast<int>(std::min<size_t>(count, INT_MAX));
    int got = stream_read(fd, dst, want);
    if (got <= 0) return false;
    dst += got;
    count -= static_cast<size_t>(got);
  }
  return true;
}

// The run-length line: runs land in `pixels`, which keeps its contents from line to line (a
// delta leaves the previous line's pixels visible). The sink may rewrite what it is given, so
// each line goes out as a copy.
class RleLine {
 public:
  RleLine(const IMG_BITMAPINFOHEADER* h, IMG_LINE_CALLBACK line, void* user)
      : row_(row_size(h->biWidth, h->biBitCount)), pixels_(row_ + 4), out_(row_ + 4),
        line_(line), user_(user) {}
  bool ok() const { return pixels_ && out_; }
  uint8_t* pixels() { return pixels_.get(); }
  int deliver(int n) {
    std::memcpy(out_.get(), pixels_.get(), row_);
    return line_(out_.get(), user_, n, static_cast<int>(row_));
  }

 private:
  uint32_t row_;
  TrackedBuffer pixels_, out_;
  IMG_LINE_CALLBACK line_;
  void* user_;
};

bool rle_header_ok(const IMG_BITMAPINFOHEADER* h, int bits) {
  return h->biWidth >= 1 && h->biHeight >= 1 && h->biBitCount == bits &&
         row_size64(h->biWidth, bits) <= kMaxRowBytes;
}

// ---- Reader ----------------------------------------------------------------------------------

enum class Body { kRows, kRle8, kRle4, kRecords };

struct ParsedHeader {
  bool file_form = false;
  uint32_t pixel_offset = 0;   // from the file header
  uint32_t header_bytes = 0;   // the bitmap header as stored
  uint32_t header_end = 0;     // header plus the masks that follow a 40-byte header
  bool os2 = false;            // 12-byte header: 3-byte palette entries
  bool os2v2 = false;          // OS/2 2.x header: compressions 3 and 4 mean other things
  bool bit_fields = false;     // 16 or 32 bits through the masks
  int32_t width = 0, height = 0;
  int bits = 0;
  uint32_t compression = 0;
  int32_t x_res = 0, y_res = 0;
  uint32_t colours_used = 0;
  uint32_t masks[3] = {0, 0, 0};
};

int parse_header(StreamReader& in, int64_t start, ParsedHeader* p) {
  uint8_t file_header[kFileHeaderBytes];
  size_t got = in.read_some(file_header, sizeof file_header);
  p->file_form = got >= 2 && file_header[0] == 'B' && file_header[1] == 'M';
  int64_t header_at = start;
  if (p->file_form) {
    if (got < sizeof file_header) return kErrRead;
    SpanReader fh(file_header, sizeof file_header);
    fh.skip(10);
    p->pixel_offset = fh.u32le();
    header_at += kFileHeaderBytes;
  }
  if (!in.seek(header_at)) return kErrRead;
  p->header_bytes = in.u32le();
  if (!in.ok()) return kErrRead;

  if (p->header_bytes == kOs2HeaderBytes) {
    p->os2 = true;
    p->width = in.i16le();
    p->height = in.i16le();
    in.u16le();  // planes
    p->bits = in.u16le();
    p->header_end = kOs2HeaderBytes;
    return in.ok() ? kOk : kErrRead;
  }
  if (p->header_bytes < kOs2v2MinBytes) return kErrBadHeader;
  p->os2v2 = !bmp_windows_header(p->header_bytes);

  // The fields of a 40-byte header; a shorter OS/2 2.x header leaves the rest at zero.
  uint8_t fields[kWindowsHeaderBytes - 4] = {};
  size_t stored = std::min<size_t>(p->header_bytes, kWindowsHeaderBytes) - 4;
  if (!in.read(fields, stored)) return kErrRead;
  SpanReader f(fields, sizeof fields);
  p->width = f.i32le();
  p->height = f.i32le();
  f.u16le();  // planes
  p->bits = f.u16le();
  p->compression = f.u32le();
  f.u32le();  // image size
  p->x_res = f.i32le();
  p->y_res = f.i32le();
  p->colours_used = f.u32le();
  p->header_end = p->header_bytes;

  p->bit_fields = !p->os2v2 && (p->compression == kCompressBitFields ||
                                p->compression == kCompressAlphaBitFields);
  if (p->bit_fields) {
    // The masks sit at offset 40 in every Windows header: inside the later, longer headers,
    // right after a 40-byte one (with an alpha mask for compression 6).
    if (!in.seek(header_at + kWindowsHeaderBytes)) return kErrRead;
    for (uint32_t& m : p->masks) m = in.u32le();
    if (!in.ok()) return kErrRead;
    if (p->header_bytes == kWindowsHeaderBytes)
      p->header_end += p->compression == kCompressAlphaBitFields ? 16 : 12;
  }
  return kOk;
}

// What the stored pixels are and how they reach the sink.
int choose_body(ParsedHeader& p, BmpRowLayout* layout, Body* body) {
  switch (p.bits) {
    case 1: case 4: case 8: case 16: case 24: case 32: break;
    default: return kErrBadHeader;
  }
  if (p.width < 1 || p.height == 0 || p.height == INT32_MIN) return kErrBadHeader;
  layout->file_bits = p.bits;
  layout->top_down = p.height < 0;
  if (layout->top_down) p.height = -p.height;

  bool wide = p.bits == 16 || p.bits == 32;
  const bool bit_fields = p.bit_fields;
  *body = Body::kRows;
  if (p.compression == kCompressRle8 && p.bits == 8) *body = Body::kRle8;
  else if (p.compression == kCompressRle4 && p.bits == 4) *body = Body::kRle4;
  else if (p.compression == kCompressRecords) *body = Body::kRecords;
  else if (bit_fields && !wide) return kErrBadHeader;
  else if (p.compression > kCompressRle4 && !bit_fields) return kErrBadHeader;  // JPEG, PNG, Huffman, RLE24
  // Run-length data are defined bottom-up only; the record format has its own line order.
  if (*body != Body::kRows && layout->top_down) return kErrBadHeader;
  if (*body == Body::kRecords && wide) return kErrBadHeader;

  if (wide && !bit_fields) {
    static constexpr uint32_t kRgb555[3] = {0x7C00, 0x03E0, 0x001F};
    static constexpr uint32_t kRgb888[3] = {0xFF0000, 0x00FF00, 0x0000FF};
    std::memcpy(p.masks, p.bits == 16 ? kRgb555 : kRgb888, sizeof p.masks);
  }
  std::memcpy(layout->masks, p.masks, sizeof p.masks);
  uint64_t row = std::max(file_row_bytes(p.width, p.bits), row_size64(p.width, wide ? 24 : p.bits));
  if (row > kMaxRowBytes) return kErrBadHeader;
  return kOk;
}

int32_t dots_per_inch(int32_t pixels_per_metre) { return bmp_rounded(pixels_per_metre * kMetresPerInch); }

}  // namespace

// ---- Body decoders ---------------------------------------------------------------------------

int bmp_decode_plain(const IMG_BITMAPINFOHEADER* h, int fd, IMG_LINE_CALLBACK line, void* user,
                     int mode) {
  BmpRowLayout layout;
  layout.file_bits = h->biBitCount;
  if (mode == kBmpPlainInverted) layout.inverted = true;
  if (mode == kBmpPlainTopDown) layout.top_down = true;
  if (mode == kBmpPlainRgb555) {
    layout.file_bits = 16;
    layout.masks[0] = 0x7C00;
    layout.masks[1] = 0x03E0;
    layout.masks[2] = 0x001F;
  }
  return bmp_decode_rows(h, layout, fd, line, user);
}

int bmp_decode_rows(const IMG_BITMAPINFOHEADER* h, const BmpRowLayout& layout, int fd,
                    IMG_LINE_CALLBACK line, void* user) {
  const int32_t width = h->biWidth, height = h->biHeight;
  const bool unpack = layout.file_bits == 16 || layout.file_bits == 32;
  if (width < 1 || height < 1 || (unpack && h->biBitCount != 24)) return kErrBadHeader;
  uint64_t file_row = file_row_bytes(width, layout.file_bits);
  uint64_t out_row = row_size64(width, h->biBitCount);
  if (file_row == 0 || out_row == 0 || file_row > kMaxRowBytes || out_row > kMaxRowBytes)
    return kErrBadHeader;
  if (!unpack && file_row != out_row) return kErrBadHeader;

  // Whole rows per read; a row longer than the block is read on its own.
  uint64_t rows_per_block = std::max<uint64_t>(1, kRowsBlockBytes / file_row);
  rows_per_block = std::min<uint64_t>(rows_per_block, static_cast<uint64_t>(height));
  TrackedBuffer block(static_cast<size_t>(rows_per_block * file_row) + 100);
  TrackedBuffer converted(unpack ? static_cast<size_t>(out_row) + 150 : 1);
  if (!block || !converted) return kErrMemory;

  const Channel red = channel_of(layout.masks[0]), green = channel_of(layout.masks[1]),
                blue = channel_of(layout.masks[2]);
  int32_t done = 0;
  while (done < height) {
    int32_t rows = static_cast<int32_t>(std::min<uint64_t>(rows_per_block, height - done));
    if (!read_exact(fd, block.get(), static_cast<size_t>(rows * file_row))) return kErrRead;
    for (int32_t k = 0; k < rows; ++k, ++done) {
      uint8_t* src = block.get() + static_cast<size_t>(k * file_row);
      int n = layout.top_down ? done : height - 1 - done;
      uint8_t* deliver = src;
      uint64_t bytes = file_row;
      if (layout.inverted) {
        for (uint64_t i = 0; i < file_row; ++i) src[i] = static_cast<uint8_t>(~src[i]);
      }
      if (unpack) {
        uint8_t* out = converted.get();
        for (int32_t x = 0; x < width; ++x) {
          uint32_t px = layout.file_bits == 16
                            ? uint32_t{src[2 * x]} | uint32_t{src[2 * x + 1]} << 8
                            : uint32_t{src[4 * x]} | uint32_t{src[4 * x + 1]} << 8 |
                                  uint32_t{src[4 * x + 2]} << 16 | uint32_t{src[4 * x + 3]} << 24;
          out[3 * x] = blue.of(px);
          out[3 * x + 1] = green.of(px);
          out[3 * x + 2] = red.of(px);
        }
        deliver = out;
        bytes = out_row;
      }
      int r = line(deliver, user, n, static_cast<int>(bytes));
      if (r < 0) return r;
    }
  }
  return 1;
}

int bmp_decode_rle8(const IMG_BITMAPINFOHEADER* h, int fd, IMG_LINE_CALLBACK line, void* user) {
  if (!rle_header_ok(h, 8)) return kErrBadHeader;
  const int32_t width = h->biWidth;
  RleLine buf(h, line, user);
  if (!buf.ok()) return kErrMemory;
  uint8_t* pixels = buf.pixels();
  StreamReader in(fd);
  int32_t x = 0;
  int32_t n = h->biHeight - 1;
  uint8_t literal[255];
  while (n >= 0) {
    int count = in.next();
    int value = in.next();
    if (value < 0) return kErrRead;
    if (count != 0) {
      int32_t take = std::min<int32_t>(count, width - x);
      if (take > 0) std::memset(pixels + x, value, static_cast<size_t>(take));
      x = std::min(width, x + count);
      continue;
    }
    int r = 0;
    switch (value) {
      case 0:  // end of line
        r = buf.deliver(n--);
        x = 0;
        break;
      case 1:  // end of bitmap
        r = buf.deliver(n);
        return r < 0 ? r : 1;
      case 2: {  // delta: the current line goes out once per line moved down
        int dx = in.next(), dy = in.next();
        if (dy < 0) return kErrRead;
        x = std::min(width, x + dx);
        for (int k = 0; k < dy && n >= 0 && r >= 0; ++k) r = buf.deliver(n--);
        break;
      }
      default: {  // literal run, padded to an even byte count
        if (!in.read(literal, static_cast<size_t>(value))) return kErrRead;
        int32_t take = std::min<int32_t>(value, width - x);
        if (take > 0) std::memcpy(pixels + x, literal, static_cast<size_t>(take));
        x = std::min(width, x + value);
        if ((value & 1) && in.next() < 0) return kErrRead;
      }
    }
    if (r < 0) return r;
  }
  return 1;
}

int bmp_decode_rle4(const IMG_BITMAPINFOHEADER* h, int fd, IMG_LINE_CALLBACK line, void* user) {
  if (!rle_header_ok(h, 4)) return kErrBadHeader;
  const int32_t width = h->biWidth;
  RleLine buf(h, line, user);
  if (!buf.ok()) return kErrMemory;
  uint8_t* pixels = buf.pixels();
  // x counts nibbles: a high nibble replaces its byte, a low one is or-ed into it.
  auto put = [&](int32_t x, int nibble) {
    if (x >= width) return;
    uint8_t& b = pixels[x >> 1];
    b = (x & 1) ? static_cast<uint8_t>(b | nibble) : static_cast<uint8_t>(nibble << 4);
  };
  StreamReader in(fd);
  int32_t x = 0;
  int32_t n = h->biHeight - 1;
  uint8_t literal[128];
  while (n >= 0) {
    int count = in.next();
    int value = in.next();
    if (value < 0) return kErrRead;
    if (count != 0) {
      for (int i = 0; i < count && x + i < width; ++i) put(x + i, (i & 1) ? value & 15 : value >> 4);
      x = std::min(width, x + count);
      continue;
    }
    int r = 0;
    switch (value) {
      case 0:
        r = buf.deliver(n--);
        x = 0;
        break;
      case 1:
        r = buf.deliver(n);
        return r < 0 ? r : 1;
      case 2: {  // delta: one delivery, then the lines in between are skipped
        int dx = in.next(), dy = in.next();
        if (dy < 0) return kErrRead;
        x = std::min(width, x + dx);
        if (dy != 0) {
          r = buf.deliver(n);
          n -= dy;
        }
        break;
      }
      default: {
        size_t bytes = (static_cast<size_t>(value) + 1) / 2;
        if (!in.read(literal, bytes)) return kErrRead;
        for (int i = 0; i < value && x + i < width; ++i)
          put(x + i, (i & 1) ? literal[i >> 1] & 15 : literal[i >> 1] >> 4);
        x = std::min(width, x + value);
        if ((bytes & 1) && in.next() < 0) return kErrRead;
      }
    }
    if (r < 0) return r;
  }
  return 1;
}

int bmp_decode_records(const IMG_BITMAPINFOHEADER* h, int fd, IMG_LINE_CALLBACK line, void* user) {
  if (h->biWidth < 1 || h->biHeight < 1) return kErrBadHeader;
  uint64_t row = row_size64(h->biWidth, h->biBitCount);
  if (row == 0 || row > kMaxRowBytes) return kErrBadHeader;
  // A record may be shorter than a row (the sink pads it) or longer (the sink cuts it), but
  // never longer than the block it is read in.
  size_t size = static_cast<size_t>(std::max<uint64_t>(row, kBlockBytes));
  TrackedBuffer record(size + 4);
  if (!record) return kErrMemory;
  StreamReader in(fd);
  for (int32_t k = 0; k < h->biHeight; ++k) {
    int length = in.i16le();
    if (!in.ok()) return kErrRead;
    if (length < 2 || static_cast<size_t>(length) > kBlockBytes) return kErrBadHeader;
    uint8_t* p = record.get();
    std::memset(p, 0, size);
    p[0] = static_cast<uint8_t>(length);
    p[1] = static_cast<uint8_t>(length >> 8);
    if (!in.read(p + 2, static_cast<size_t>(length - 2))) return kErrRead;
    int r = line(p, user, k, length);
    if (r < 0) return r;
  }
  return 1;
}

// ---- Reader entry ----------------------------------------------------------------------------

int bmp_read(uint32_t start, IMG_LINE_CALLBACK line, void* user, IMG_HEADER_CALLBACK header, int fd) {
  if (start_is_page(start)) return kErrPage;  // a bitmap file holds one image
  StreamReader in(fd);
  if (!in.seek(start)) return kErrRead;
  ParsedHeader p;
  int r = parse_header(in, start, &p);
  if (r < 0) return r;
  BmpRowLayout layout;
  Body body;
  r = choose_body(p, &layout, &body);
  if (r < 0) return r;

  IMG_IMAGEHEADER image{};
  int out_bits = p.bits == 16 || p.bits == 32 ? 24 : p.bits;
  header_init(&image.bmi, p.width, p.height, out_bits);
  if (p.x_res && p.y_res && (p.file_form || p.x_res > kBareDpiLimit)) {
    image.bmi.biXPelsPerMeter = dots_per_inch(p.x_res);
    image.bmi.biYPelsPerMeter = dots_per_inch(p.y_res);
  } else {
    image.bmi.biXPelsPerMeter = p.x_res;
    image.bmi.biYPelsPerMeter = p.y_res;
  }

  const int64_t header_at = start + (p.file_form ? kFileHeaderBytes : 0);
  const int64_t palette_at = header_at + p.header_end;
  const int entry_bytes = p.os2 ? 3 : 4;
  int64_t palette_end = palette_at;
  if (out_bits <= 8) {
    // The full 2^bits entries, whatever the used-colour count says; what the data lack
    // stays black.
    int entries = 1 << out_bits;
    if (!in.seek(palette_at)) return kErrRead;
    uint8_t raw[256 * 4] = {};
    in.read_some(raw, static_cast<size_t>(entries * entry_bytes));
    for (int i = 0; i < entries; ++i) {
      image.palette[i].rgbBlue = raw[i * entry_bytes];
      image.palette[i].rgbGreen = raw[i * entry_bytes + 1];
      image.palette[i].rgbRed = raw[i * entry_bytes + 2];
    }
    palette_end += entries * entry_bytes;
    // A white-is-zero 1-bit file becomes the library's black-is-zero by inverting the rows.
    const IMG_RGBQUAD& e0 = image.palette[0];
    const IMG_RGBQUAD& e1 = image.palette[1];
    if (out_bits == 1 && e0.rgbBlue > 254 && e0.rgbGreen > 254 && e0.rgbRed > 254 &&
        !e1.rgbBlue && !e1.rgbGreen && !e1.rgbRed) {
      layout.inverted = true;
      image.palette[0] = IMG_RGBQUAD{0, 0, 0, 0};
      image.palette[1] = IMG_RGBQUAD{255, 255, 255, 0};
    }
  }

  r = header(&image.bmi, user);
  if (r < 0) return r;

  int64_t pixels_at = palette_end;
  if (p.file_form) pixels_at = start + int64_t{p.pixel_offset};
  else if (p.colours_used) pixels_at = palette_at + int64_t{entry_bytes} * p.colours_used;
  if (pixels_at > INT32_MAX || stream_seek(fd, static_cast<int32_t>(pixels_at), 0) != pixels_at)
    return kErrRead;

  switch (body) {
    case Body::kRle8: return bmp_decode_rle8(&image.bmi, fd, line, user);
    case Body::kRle4: return bmp_decode_rle4(&image.bmi, fd, line, user);
    case Body::kRecords: return bmp_decode_records(&image.bmi, fd, line, user);
    case Body::kRows: break;
  }
  return bmp_decode_rows(&image.bmi, layout, fd, line, user);
}

}  // namespace imgkit
