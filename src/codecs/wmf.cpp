// Windows metafile: the reader takes the first device-independent bitmap of a bitmap-drawing
// record (placeable or plain metafiles); the writer wraps one bitmap in a placeable metafile
// of a few setup records and one stretch-DIB record.
//
// Leniency: the metafile header's fields are not checked, and records are walked by their
// size alone until the end record or the end of the data. A bitmap record too short to hold a
// bitmap header (a pattern fill drawn by the same function) is passed over. The bitmap must be
// a 40-byte header of 1, 4, 8 or 24 bits, uncompressed or run-length encoded at its own depth,
// else -3 before anything is delivered. A used-colour count below the full palette places the
// rows after that many entries, the rest of the palette black. The bitmap is read within its
// record; run-length data are clipped to the image, and rows that end early give -12.
#include <algorithm>
#include <cstring>

#include "codecs/metafile.h"
#include "core/byte_order.h"
#include "core/byte_reader.h"
#include "core/dib.h"
#include "core/errors.h"
#include "core/format_rows.h"
#include "core/stream.h"
#include "raster/bmp.h"
#include "raster/bmp_common.h"
#include "raster/dib_container.h"

namespace imgkit {

namespace {

constexpr uint32_t kPlaceableKey = 0x9AC6CDD7;
constexpr int kPlaceableBytes = 22;
constexpr int kMetaHeaderBytes = 18;
constexpr int kRecordHeaderBytes = 6;
constexpr int kEndOfFile = 0x0000;
constexpr int kStretchDib = 0x0F43;
constexpr uint32_t kSourceCopy = 0x00CC0020;
// Rows wider than this cannot be a real picture and would only make us allocate for a lie.
constexpr uint64_t kMaxRowBytes = 0x40000000u;
// Box, extents and the stretch-DIB sizes are signed 16-bit fields.
constexpr int32_t kMaxSide = 32767;

// Where the bitmap of a bitmap-carrying record starts, from the record's start: the record
// header, then the parameters stored last to first (a raster operation is two words).
int bitmap_offset(int function) {
  switch (function) {
    case 0x0940: return 22;  // DIB bit-block transfer: operation, 6 words
    case 0x0D33: return 24;  // set DIB to device: 9 words
    case 0x0F43: return 28;  // stretch DIB: operation, usage and 8 words
    case 0x0B41: return 26;  // DIB stretch bit-block transfer: operation, 8 words
    case 0x0922: return 22;  // bit-block transfer: operation, 6 words
    default: return 0;
  }
}

// Bytes of run-length data, counted: literals are padded to an even offset.
class RunBytes {
 public:
  explicit RunBytes(StreamReader& in) : in_(in) {}
  int next() {
    int b = in_.next();
    if (b >= 0) ++consumed_;
    return b;
  }
  bool odd() const { return consumed_ & 1; }

 private:
  StreamReader& in_;
  uint64_t consumed_ = 0;
};

// Run-length rows (8- or 4-bit), bottom-up. Beside the bitmap rules: a row that has all its
// pixels goes out at once, and the end-of-line code behind it is its own; after a literal,
// until the next encoded run, an escape 0 followed by 0, 1 or 2 is a group of three bytes that
// draws that many copies of its third byte.
//
// Some encoders code a row's padding too (ImageMagick codes 40 pixels of a 37-pixel row): runs
// that follow a full row, fit in its padding and end with an end-of-line code are that row's,
// not the next one's.
class RunLengthDecoder {
 public:
  RunLengthDecoder(const IMG_BITMAPINFOHEADER* h, bool four, IMG_LINE_CALLBACK line, void* user)
      : four_(four), width_(h->biWidth), n_(h->biHeight - 1), row_(row_size(h->biWidth, h->biBitCount)),
        padding_(int64_t{row_} * (four ? 2 : 1) - width_), pixels_(row_), out_(row_), line_(line), user_(user) {
    if (pixels_) std::memset(pixels_.get(), 0, row_);
  }

  int run(StreamReader& in) {
    if (!pixels_ || !out_) return kErrMemory;
    RunBytes bytes(in);
    bool after_literal = false;
    while (n_ >= 0) {
      int count = bytes.next();
      int value = bytes.next();
      if (value < 0) return kErrRead;
      int r = 0;
      if (pad_left_ >= 0 && count == 0 && value == 0) {
        // The end of the row already delivered: what was drawn since was its padding.
        clear_row();
        pad_left_ = -1;
        continue;
      }
      if (count != 0 && pad_left_ >= count) {
        pad_left_ -= count;
        draw_run(count, value);
        after_literal = false;
        continue;
      }
      pad_left_ = -1;
      if (count != 0) {
        draw_run(count, value);
        after_literal = false;
        r = row_filled();
      } else if (after_literal && value <= 2) {
        int v = bytes.next();
        if (v < 0) return kErrRead;
        draw_run(value, v);
        if (value) r = row_filled();
      } else if (value == 0) {
        r = end_row();
      } else if (value == 1) {
        return 1;
      } else if (value == 2) {
        int dx = bytes.next(), dy = bytes.next();
        if (dy < 0) return kErrRead;
        x_ = std::min<int64_t>(width_, x_ + dx);
        if (dy) {
          r = deliver();
          n_ -= dy;
        }
      } else {
        if (int e = draw_literal(bytes, value); e < 0) return e;
        after_literal = true;
        r = row_filled();
      }
      if (r < 0) return r;
    }
    return 1;
  }

 private:
  void put(int v) {
    if (x_ >= width_) return;
    uint8_t* p = pixels_.get();
    if (!four_) {
      p[x_] = static_cast<uint8_t>(v);
    } else if (x_ & 1) {
      p[x_ >> 1] = static_cast<uint8_t>((p[x_ >> 1] & 0xF0) | (v & 0x0F));
    } else {
      p[x_ >> 1] = static_cast<uint8_t>((p[x_ >> 1] & 0x0F) | (v << 4));
    }
    ++x_;
  }
  // An encoded run: the value, or its high and low nibbles in turn.
  void draw_run(int count, int value) {
    for (int i = 0; i < count && x_ < width_; ++i) put(four_ ? ((i & 1) ? value & 15 : value >> 4) : value);
  }
  int draw_literal(RunBytes& bytes, int count) {
    int b = 0;
    for (int i = 0; i < count; ++i) {
      if (!four_ || !(i & 1)) {
        b = bytes.next();
        if (b < 0) return kErrRead;
      }
      put(four_ ? ((i & 1) ? b & 15 : b >> 4) : b);
    }
    if (bytes.odd()) bytes.next();  // a missing pad byte only matters if more data are needed
    return kOk;
  }
  int deliver() {
    std::memcpy(out_.get(), pixels_.get(), row_);
    return line_(out_.get(), user_, static_cast<int>(n_), static_cast<int>(row_));
  }
  void clear_row() {
    x_ = 0;
    std::memset(pixels_.get(), 0, row_);
  }
  int end_row() {
    int r = deliver();
    --n_;
    clear_row();
    return r;
  }
  int row_filled() {
    if (x_ < width_) return kOk;
    int r = end_row();
    pad_left_ = padding_;
    return r;
  }

  bool four_;
  int64_t width_;
  int64_t n_;  // the row being filled, counted from the top
  int64_t x_ = 0;
  uint32_t row_;
  int64_t padding_;        // pixels of a row's padding
  int64_t pad_left_ = -1;  // after a full row: padding pixels it may still code (-1: none)
  bmp::TrackedBuffer pixels_, out_;
  IMG_LINE_CALLBACK line_;
  void* user_;
};

struct BitmapPlace {
  int64_t at = 0;      // stream position of the bitmap header
  uint32_t bytes = 0;  // what the record holds from there on
};

// Finds the first bitmap-carrying record: 0 with its bitmap's place, or a negative code.
int find_bitmap(StreamReader& in, int64_t start, BitmapPlace* place) {
  uint8_t first[kPlaceableBytes];
  size_t got = in.read_some(first, sizeof first);
  int64_t pos = start + kMetaHeaderBytes;
  if (got >= 4 && load_u32le(first) == kPlaceableKey) pos += kPlaceableBytes;
  if (!in.seek(pos)) return kErrDevice;
  for (;;) {
    uint8_t record[kRecordHeaderBytes];
    if (!in.read(record, sizeof record)) return kErrDevice;
    uint32_t words = load_u32le(record);
    int function = load_u16le(record + 4);
    if (words < 1 || function == kEndOfFile) return kErrDevice;
    const int offset = bitmap_offset(function);
    const uint64_t record_bytes = uint64_t{words} * 2;
    if (offset && record_bytes >= static_cast<uint64_t>(offset) + kHeaderSize) {
      place->at = pos + offset;
      place->bytes = static_cast<uint32_t>(std::min<uint64_t>(record_bytes - offset, UINT32_MAX));
      return kOk;
    }
    // Skipping within the read block keeps a walk over many small records cheap.
    const int64_t next = pos + static_cast<int64_t>(record_bytes), here = pos + kRecordHeaderBytes;
    if (!(next >= here ? in.skip(static_cast<size_t>(next - here)) : in.seek(next))) return kErrDevice;
    pos = next;
  }
}

// The bitmap at the start of `fd` (its record's bytes from the bitmap on).
int read_bitmap(int fd, IMG_LINE_CALLBACK line, void* user, IMG_HEADER_CALLBACK header) {
  StreamReader in(fd);
  uint8_t raw[kHeaderSize];
  if (!in.read(raw, sizeof raw)) return kErrRead;
  const uint32_t size = load_u32le(raw);
  const int32_t width = static_cast<int32_t>(load_u32le(raw + 4));
  int32_t height = static_cast<int32_t>(load_u32le(raw + 8));
  const int bits = load_u16le(raw + 14);
  const uint32_t compression = load_u32le(raw + 16);
  const uint32_t colours_used = load_u32le(raw + 32);
  if (size != kHeaderSize || !valid_bit_count(bits)) return kErrBadHeader;
  const bool top_down = height < 0;
  if (top_down) height = height == INT32_MIN ? 0 : -height;
  if (width < 1 || height < 1 || row_size64(width, bits) > kMaxRowBytes) return kErrBadHeader;
  const bool plain = compression == bmp::kCompressNone;
  const bool rle8 = compression == bmp::kCompressRle8 && bits == 8;
  const bool rle4 = compression == bmp::kCompressRle4 && bits == 4;
  // Other codings would deliver no rows: a black picture is no answer to a bitmap we cannot
  // read. Run-length data are defined bottom-up only.
  if (!plain && !rle8 && !rle4) return kErrBadHeader;
  if (top_down && !plain) return kErrBadHeader;

  IMG_IMAGEHEADER image{};
  std::memcpy(&image.bmi, raw, kHeaderSize);
  image.bmi.biHeight = height;
  image.bmi.biPlanes = 1;
  image.bmi.biCompression = 0;
  image.bmi.biClrUsed = 0;
  image.bmi.biClrImportant = 0;
  image.bmi.biSizeImage = static_cast<uint32_t>(row_size64(width, bits) * static_cast<uint64_t>(height));
  int64_t pixels_at = kHeaderSize + int64_t{4} * colours_used;
  if (bits <= 8) {
    uint32_t entries = 1u << bits;
    if (colours_used && colours_used < entries) entries = colours_used;
    if (!colours_used) pixels_at += 4 * entries;
    uint8_t pal[kMaxPaletteBytes];
    if (!in.read(pal, 4 * entries)) return kErrRead;
    for (uint32_t i = 0; i < entries; ++i) image.palette[i] = IMG_RGBQUAD{pal[4 * i], pal[4 * i + 1], pal[4 * i + 2], 0};
  }
  if (int r = header(&image.bmi, user); r < 0) return r;

  if (!in.seek(pixels_at)) return kErrRead;
  if (plain) {
    if (stream_seek(fd, static_cast<int32_t>(pixels_at), 0) != pixels_at) return kErrRead;
    return bmp_decode_plain(&image.bmi, fd, line, user, top_down ? kBmpPlainTopDown : kBmpPlainNormal);
  }
  RunLengthDecoder rows(&image.bmi, rle4, line, user);
  return rows.run(in);
}

}  // namespace

int wmf_read(uint32_t start, IMG_LINE_CALLBACK line, void* user, IMG_HEADER_CALLBACK header, int fd) {
  if (start_is_page(start)) return kErrPage;  // a metafile holds one image here
  BitmapPlace place;
  {
    StreamReader in(fd);
    if (!in.seek(start)) return kErrRead;
    if (int r = find_bitmap(in, start, &place); r < 0) return r;
  }
  if (place.at > INT32_MAX) return kErrRead;
  // The bitmap is read within its record: rows that run short do not borrow the next records.
  ScopedStream bitmap(stream_open_range(fd, static_cast<uint32_t>(place.at), place.bytes));
  if (!bitmap.ok()) return kErrMemory;
  return read_bitmap(bitmap.fd(), line, user, header);
}

// ---- Writer ----------------------------------------------------------------------------------

namespace {

struct Out {
  uint8_t bytes[256];
  size_t n = 0;
  void u16(uint32_t v) { store_u16le(bytes + n, static_cast<uint16_t>(v)); n += 2; }
  void u32(uint32_t v) { store_u32le(bytes + n, v); n += 4; }
  void record(uint32_t words, int function) { u32(words); u16(static_cast<uint32_t>(function)); }
};

}  // namespace

int wmf_write(int fd, const IMG_BITMAPINFOHEADER* h, IMG_FETCH_CALLBACK fetch, void* context) {
  const int bits = h->biBitCount;
  if (!valid_bit_count(bits)) return kErrDepth;
  const int32_t w = h->biWidth, ht = h->biHeight;
  if (w < 1 || ht < 1 || w > kMaxSide || ht > kMaxSide) return kErrDepth;
  const uint32_t palette = palette_bytes(bits);
  const uint64_t image_bytes = row_size64(w, bits) * static_cast<uint64_t>(ht);
  const uint32_t record_words = static_cast<uint32_t>((68 + palette + image_bytes) / 2);

  Out o;
  const uint16_t placeable[10] = {static_cast<uint16_t>(kPlaceableKey), static_cast<uint16_t>(kPlaceableKey >> 16),
                                  0, 0, 0, static_cast<uint16_t>(w), static_cast<uint16_t>(ht), 96, 0, 0};
  uint16_t checksum = 0;
  for (uint16_t word : placeable) {
    o.u16(word);
    checksum ^= word;
  }
  o.u16(checksum);
  // Metafile header: memory metafile, 9 words, version 3; sizes in words.
  o.u16(1);
  o.u16(9);
  o.u16(0x0300);
  o.u32(record_words + 36);
  o.u16(1);
  o.u32(record_words);
  o.u16(0);
  // Window and viewport at the origin, both the bitmap's size, one unit a pixel.
  o.record(5, 0x020B);  // set window origin
  o.u16(0);
  o.u16(0);
  o.record(5, 0x020D);  // set viewport origin
  o.u16(0);
  o.u16(0);
  o.record(5, 0x020C);  // set window extent
  o.u16(static_cast<uint32_t>(ht));
  o.u16(static_cast<uint32_t>(w));
  o.record(5, 0x020E);  // set viewport extent
  o.u16(static_cast<uint32_t>(ht));
  o.u16(static_cast<uint32_t>(w));
  o.record(4, 0x0103);  // set mapping mode: text
  o.u16(1);
  o.record(record_words, kStretchDib);
  o.u32(kSourceCopy);
  o.u16(0);  // palette entries are colours
  const uint32_t sizes[8] = {static_cast<uint32_t>(ht), static_cast<uint32_t>(w), 0, 0,
                             static_cast<uint32_t>(ht), static_cast<uint32_t>(w), 0, 0};
  for (uint32_t v : sizes) o.u16(v);
  // The bitmap header carries the resolution fields as the image header holds them.
  o.u32(kHeaderSize);
  o.u32(static_cast<uint32_t>(w));
  o.u32(static_cast<uint32_t>(ht));
  o.u16(1);
  o.u16(static_cast<uint32_t>(bits));
  o.u32(0);
  o.u32(static_cast<uint32_t>(image_bytes));
  o.u32(static_cast<uint32_t>(h->biXPelsPerMeter));
  o.u32(static_cast<uint32_t>(h->biYPelsPerMeter));
  o.u32(0);
  o.u32(0);
  if (!stream_write_all(fd, o.bytes, o.n)) return kErrWrite;
  if (int r = write_contained_body(fd, h, fetch, context); r < 0) return r;
  Out end;
  end.record(3, kEndOfFile);
  return stream_write_all(fd, end.bytes, end.n) ? kOk : kErrWrite;
}

namespace {

bool is_wmf(const Probe& p) { return p.is(0, "\xD7\xCD\xC6\x9A", 4) || p.at(0) == 1 || p.at(1) == 2; }
constexpr TypeVariant kWmfVariants[] = {{6, "Windows metafile", true, wmf_write, kAnyDepth}};

}  // namespace

const FormatRow kWmfFormat{.code = 6, .ext = "wmf", .probe = is_wmf, .read = wmf_read, .variants = kWmfVariants};

}  // namespace imgkit
