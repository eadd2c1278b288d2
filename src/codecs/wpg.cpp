// WordPerfect graphics: the reader takes the last bitmap record (types 1 and 2) with the last
// colour map before the end record; the writer stores one bitmap (version 1 records) with its
// colour map.
//
// Leniency: the header's data offset, the colour map's first index and the bitmap's
// resolution and position fields are not used. Row codes that reach past a row are cut at the
// row's end; rows are read within the bitmap record, and data that end before the last row
// give -12. Without a colour map a 1-bit bitmap is black and white, a 4- or 8-bit one a grey
// ramp.
#include <algorithm>
#include <cstring>

#include "codecs/metafile.h"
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

constexpr int kHeaderBytes = 16;
constexpr int kBitmap1 = 0x0B;
constexpr int kColourMap = 0x0E;
constexpr int kStart = 0x0F;
constexpr int kEnd = 0x10;
constexpr int kBitmap2 = 0x14;
constexpr int kOutputAttributes = 0x19;
constexpr uint64_t kColourMapRead = 800;  // more than 256 entries
constexpr uint64_t kMaxRowBytes = 0x40000000u;
// Width and height are stored again as four times themselves (1200ths of an inch at 300 dpi)
// in 16-bit fields.
constexpr int32_t kMaxSide = 65535 / 4;

uint64_t wpg_row_bytes(int64_t width, int depth) {
  uint64_t w = static_cast<uint64_t>(width);
  return depth == 24 ? 3 * w : (w * static_cast<uint64_t>(depth) + 7) / 8;
}

struct Walk {
  bool bitmap = false;
  int32_t width = 0, height = 0;
  int depth = 0;
  int64_t data_at = 0, data_end = 0;  // the rows of the last bitmap record
  bool colour_map = false;
  int map_count = 0;      // entries the record claims
  int map_available = 0;  // entries it holds (within what is read of it)
  uint8_t map[kColourMapRead];
};

// Reads a record's type and length; false when they are not there.
bool record_header(StreamReader& in, int* type, uint64_t* length) {
  int t = in.next(), l = in.next();
  if (l < 0) return false;
  *type = t;
  if (l < 0xFF) {
    *length = static_cast<uint64_t>(l);
    return true;
  }
  uint16_t word = in.u16le();
  if (word & 0x8000) {
    uint16_t low = in.u16le();
    *length = uint64_t{word & 0x7FFFu} << 16 | low;
  } else {
    *length = word;
  }
  return in.ok();
}

int walk_records(StreamReader& in, int64_t pos, Walk* w) {
  if (!in.seek(pos)) return kErrBadHeader;
  for (;;) {
    int type;
    uint64_t length;
    if (!record_header(in, &type, &length)) return kErrBadHeader;
    const int64_t data = in.tell();
    if (type == kEnd) return kOk;
    if (type == kBitmap1 || type == kBitmap2) {
      uint8_t f[20];
      const size_t fixed = type == kBitmap1 ? 10 : 20;
      if (length < fixed) return kErrBadHeader;
      if (!in.read(f, fixed)) return kErrRead;
      const uint8_t* size = type == kBitmap1 ? f : f + 10;
      w->bitmap = true;
      w->width = load_u16le(size);
      w->height = load_u16le(size + 2);
      w->depth = load_u16le(size + 4);
      w->data_at = data + static_cast<int64_t>(fixed);
      w->data_end = data + static_cast<int64_t>(length);
    } else if (type == kColourMap) {
      const size_t take = static_cast<size_t>(std::min(length, kColourMapRead));
      if (take < 4) return kErrBadHeader;
      if (!in.read(w->map, take)) return kErrRead;
      w->colour_map = true;
      w->map_count = load_u16le(w->map + 2);
      w->map_available = static_cast<int>((take - 4) / 3);
    }
    // Skipping within the read block keeps a walk over many small records cheap.
    const int64_t next = data + static_cast<int64_t>(length);
    if (!in.skip(static_cast<size_t>(next - in.tell()))) return kErrBadHeader;
  }
}

// The bytes of one record's data.
class RecordBytes {
 public:
  RecordBytes(StreamReader& in, int64_t length) : in_(in), left_(length) {}
  int next() {
    if (left_ <= 0) return -1;
    --left_;
    return in_.next();
  }

 private:
  StreamReader& in_;
  int64_t left_;
};

int decode_rows(StreamReader& in, const Walk& w, uint32_t dib_row, IMG_LINE_CALLBACK line, void* user) {
  const size_t row_bytes = static_cast<size_t>(wpg_row_bytes(w.width, w.depth));
  bmp::TrackedBuffer row(dib_row), previous(dib_row), out(dib_row);
  if (!row || !previous || !out) return kErrMemory;
  std::memset(row.get(), 0, dib_row);
  std::memset(previous.get(), 0, dib_row);
  if (!in.seek(w.data_at)) return kErrRead;
  RecordBytes bytes(in, w.data_end - w.data_at);
  int32_t n = 0;
  size_t have = 0;
  auto deliver = [&](const uint8_t* p) {
    std::memcpy(out.get(), p, dib_row);
    return line(out.get(), user, n++, static_cast<int>(dib_row));
  };
  auto append = [&](int value, size_t count) {
    size_t take = std::min(count, row_bytes - have);
    std::memset(row.get() + have, value, take);
    have += take;
  };
  while (n < w.height) {
    int code = bytes.next();
    if (code < 0) return kErrRead;
    if (code & 0x80) {
      int count = code & 0x7F;
      int value = 0xFF;
      if (count) {
        value = bytes.next();
      } else {
        count = bytes.next();
      }
      if (value < 0 || count < 0) return kErrRead;
      append(value, static_cast<size_t>(count));
    } else if (code == 0) {
      int count = bytes.next();
      if (count < 0) return kErrRead;
      for (int k = 0; k < count && n < w.height; ++k) {
        if (int r = deliver(previous.get()); r < 0) return r;
      }
      continue;
    } else {
      for (int k = 0; k < code; ++k) {
        int b = bytes.next();
        if (b < 0) return kErrRead;
        if (have < row_bytes) row.get()[have++] = static_cast<uint8_t>(b);
      }
    }
    if (have == row_bytes) {
      if (int r = deliver(row.get()); r < 0) return r;
      std::memcpy(previous.get(), row.get(), dib_row);
      have = 0;
    }
  }
  return kOk;
}

}  // namespace

int wpg_read(uint32_t start, IMG_LINE_CALLBACK line, void* user, IMG_HEADER_CALLBACK header, int fd) {
  if (start_is_page(start)) return kErrPage;
  StreamReader in(fd);
  uint8_t head[kHeaderBytes];
  if (!in.seek(start) || !in.read(head, sizeof head)) return kErrRead;
  Walk w;
  if (int r = walk_records(in, int64_t{start} + kHeaderBytes, &w); r < 0) return r;
  if (!w.bitmap) return kErrDevice;
  if (!valid_bit_count(w.depth) || w.width < 1 || w.height < 1) return kErrBadHeader;
  const uint32_t dib_row = row_size(w.width, w.depth);
  if (dib_row == 0 || dib_row > kMaxRowBytes) return kErrBadHeader;

  IMG_IMAGEHEADER image{};
  header_init(&image.bmi, w.width, w.height, w.depth);
  if (w.depth < 24) {
    if (w.colour_map) {
      int entries = std::min({w.map_count, 1 << w.depth, w.map_available});
      for (int i = 0; i < entries; ++i) {
        const uint8_t* c = w.map + 4 + 3 * i;
        image.palette[i] = IMG_RGBQUAD{c[2], c[1], c[0], 0};
      }
    } else {
      default_palette(&image.bmi, "tiff");
    }
  }
  if (int r = header(&image.bmi, user); r < 0) return r;
  return decode_rows(in, w, dib_row, line, user);
}

// ---- Writer ----------------------------------------------------------------------------------

namespace {

// Equal bytes (two to 127) as a run, everything else as literal groups of up to 127 bytes that
// stop before the next pair of equal bytes. Returns the packed length.
size_t pack_row(const uint8_t* row, size_t n, uint8_t* out) {
  size_t o = 0, i = 0;
  while (i < n) {
    size_t run = 1;
    while (i + run < n && row[i + run] == row[i] && run < 127) ++run;
    if (run >= 2) {
      out[o++] = static_cast<uint8_t>(0x80 | run);
      out[o++] = row[i];
      i += run;
      continue;
    }
    size_t k = i;
    while (k < n && k - i < 127 && !(k + 1 < n && row[k + 1] == row[k])) ++k;
    out[o++] = static_cast<uint8_t>(k - i);
    std::memcpy(out + o, row + i, k - i);
    o += k - i;
    i = k;
  }
  return o;
}

struct Out {
  uint8_t bytes[64];
  size_t n = 0;
  void u8(uint32_t v) { bytes[n++] = static_cast<uint8_t>(v); }
  void u16(uint32_t v) { store_u16le(bytes + n, static_cast<uint16_t>(v)); n += 2; }
  void u32(uint32_t v) { store_u32le(bytes + n, v); n += 4; }
  bool write(int fd) const { return stream_write_all(fd, bytes, n); }
};

// The long length form: the high 15 bits with bit 15 set, then the low 16 bits.
void long_length(uint8_t* p, uint32_t length) {
  store_u16le(p, static_cast<uint16_t>(0x8000 | length >> 16));
  store_u16le(p + 2, static_cast<uint16_t>(length));
}

}  // namespace

int wpg_write(int fd, const IMG_BITMAPINFOHEADER* h, IMG_FETCH_CALLBACK fetch, void* context) {
  const int bits = h->biBitCount;
  if (bits != 1 && bits != 4 && bits != 8) return kErrDepth;
  const int32_t w = h->biWidth, ht = h->biHeight;
  if (w < 1 || ht < 1 || w > kMaxSide || ht > kMaxSide) return kErrDepth;
  Out o;
  o.u8(0xFF);
  o.u8('W');
  o.u8('P');
  o.u8('C');
  o.u32(kHeaderBytes);
  o.u8(1);   // product type
  o.u8(22);  // file type: graphics
  o.u8(1);   // version 1.0
  o.u8(0);
  o.u16(0);  // not encrypted
  o.u16(0);
  o.u8(kStart);
  o.u8(6);
  o.u8(1);
  o.u8(0);
  o.u16(static_cast<uint32_t>(w * 4));
  o.u16(static_cast<uint32_t>(ht * 4));
  o.u8(kOutputAttributes);
  o.u8(5);
  o.u8(0);
  o.u16(2);
  o.u16(15);
  if (!o.write(fd)) return kErrWrite;

  const int entries = 1 << bits;
  uint8_t map[8 + 3 * 256];
  size_t m = 0;
  map[m++] = kColourMap;
  map[m++] = 0xFF;
  store_u16le(map + m, static_cast<uint16_t>(3 * entries + 4));
  store_u16le(map + m + 2, 0);
  store_u16le(map + m + 4, static_cast<uint16_t>(entries));
  m += 6;
  const IMG_RGBQUAD* pal = palette_of(h);
  for (int i = 0; i < entries; ++i) {
    map[m++] = pal[i].rgbRed;
    map[m++] = pal[i].rgbGreen;
    map[m++] = pal[i].rgbBlue;
  }
  if (!stream_write_all(fd, map, m)) return kErrWrite;

  // The bitmap record's length is known once its rows are packed: it is written last.
  const int32_t length_at = stream_seek(fd, 0, 1) + 2;
  Out b;
  b.u8(kBitmap2);
  b.u8(0xFF);
  b.u32(0);
  const uint32_t fields[10] = {0, 0, 0, static_cast<uint32_t>(w * 4), static_cast<uint32_t>(ht * 4),
                               static_cast<uint32_t>(w), static_cast<uint32_t>(ht), static_cast<uint32_t>(bits),
                               300, 300};
  for (uint32_t v : fields) b.u16(v);
  if (!b.write(fd)) return kErrWrite;

  const uint32_t dib_row = row_size(w, bits);
  const size_t row_bytes = static_cast<size_t>(wpg_row_bytes(w, bits));
  // A lone byte before a pair costs two: no row packs to more than twice its length.
  bmp::TrackedBuffer row(dib_row), packed(2 * row_bytes + 2);
  if (!row || !packed) return kErrMemory;
  uint64_t length = 20;
  for (int32_t n = 0; n < ht; ++n) {
    if (int r = fetch(context, row.get(), n, static_cast<int>(dib_row)); r < 0) return r;
    size_t k = pack_row(row.get(), row_bytes, packed.get());
    if (!stream_write_all(fd, packed.get(), k)) return kErrWrite;
    length += k;
  }
  const uint8_t end[2] = {kEnd, 0};
  if (!stream_write_all(fd, end, sizeof end)) return kErrWrite;
  const int32_t after = stream_seek(fd, 0, 1);
  uint8_t field[4];
  long_length(field, static_cast<uint32_t>(length));
  if (after < 0 || length_at < 2 || stream_seek(fd, length_at, 0) != length_at ||
      !stream_write_all(fd, field, sizeof field) || stream_seek(fd, after, 0) != after) {
    return kErrWrite;
  }
  return kOk;
}

namespace {

bool is_wpg(const Probe& p) { return p.is(1, "WPC", 3); }  // byte 0 varies between versions
constexpr TypeVariant kWpgVariants[] = {{5, "WordPerfect graphics", true, wpg_write, kDepth1 | kDepth4 | kDepth8}};

}  // namespace

const FormatRow kWpgFormat{.code = 5, .ext = "wpg", .probe = is_wpg, .read = wpg_read, .variants = kWpgVariants};

}  // namespace imgkit
