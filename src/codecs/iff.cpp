// IFF ILBM, type and save code 26: interleaved bitplanes in a FORM ILBM container. Each image row
// is stored as one row per plane, plane 0 the least significant bit of a pixel's value; 1 to 8
// planes index the CMAP colours, 24 planes are red, green and blue in groups of eight. The CAMG
// display modes hold-and-modify (6 or 8 planes, read as 24-bit) and extra half-brite (6 planes)
// change what the values mean. All numbers are big-endian.
//
// Leniency, and why: chunks other than BMHD, CAMG and CMAP are passed over (with the pad byte IFF
// puts after an odd-sized chunk), so DPI, ANNO and the like do no harm. A CMAP may hold any
// number of colours: the palette takes those the planes can index, the rest stay black; without
// a CMAP the planes' values are shown as a grey ramp, as other readers show them. A mask plane
// (masking 1) is read past; masking 2 and 3 (a transparent colour, lasso) change nothing in the
// data. A ByteRun1 packet that runs on past its plane row is cut at the row, so a packer that
// ignored row ends costs its rows, never memory. Refused with -3: a form other than ILBM, a BMHD
// shorter than its 20 bytes or missing before BODY, a zero size, and plane counts other than
// 1-8 and 24; with -7 a compression other than none and ByteRun1, and hold-and-modify at other
// than 6 or 8 planes. Data that end before the last row give -12.
#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "core/byte_order.h"
#include "core/byte_reader.h"
#include "core/dib.h"
#include "core/errors.h"
#include "core/format_rows.h"
#include "core/stream.h"

namespace imgkit {

namespace {

constexpr uint32_t kBmhdBytes = 20;
constexpr int kMaxPlanes = 24;
constexpr int kMaskPlane = 1;  // BMHD masking: a mask plane follows each row's colour planes
constexpr int kStored = 0;
constexpr int kByteRun1 = 1;
constexpr int kMaxSide = 65535;
// CAMG display modes that change what the plane values mean.
constexpr uint32_t kHoldAndModify = 0x800;
constexpr uint32_t kExtraHalfBrite = 0x80;

bool id_is(const uint8_t* id, const char* text) { return std::memcmp(id, text, 4) == 0; }

struct Bmhd {
  int width = 0, height = 0;
  int planes = 0, masking = 0, compression = 0;
  uint32_t modes = 0;  // CAMG
  // Hold and modify: the top two planes say whether the rest index a colour or replace one
  // channel of the pixel to the left.
  bool ham() const { return (modes & kHoldAndModify) != 0; }
};

// Bytes of one plane row: whole 16-bit words.
size_t plane_row_bytes(int width) { return (static_cast<size_t>(width) + 15) / 16 * 2; }

int bits_for(const Bmhd& b) {
  if (b.ham()) return 24;
  return b.planes == 1 || b.planes == 4 || b.planes == 8 || b.planes == 24 ? b.planes : 8;
}

// Skips a chunk's data (and its pad byte) after `used` bytes of it were read.
bool skip_rest(StreamReader& in, uint32_t size, uint32_t used) {
  return in.skip(static_cast<size_t>(size - used) + (size & 1));
}

struct Chunks {
  bool have_bmhd = false;
  Bmhd bmhd;
  int cmap_colours = -1;  // -1: no CMAP
  uint8_t cmap[768] = {};
};

// Reads chunk headers up to BODY, keeping BMHD and CMAP; the stream is left at BODY's data.
int walk_to_body(StreamReader& in, Chunks& c) {
  for (;;) {
    uint8_t head[8];
    if (!in.read(head, sizeof head)) return kErrRead;
    const uint32_t size = load_u32be(head + 4);
    if (id_is(head, "BODY")) return kOk;
    if (id_is(head, "BMHD")) {
      if (size < kBmhdBytes) return kErrBadHeader;
      uint8_t b[kBmhdBytes];
      if (!in.read(b, sizeof b)) return kErrRead;
      c.bmhd = Bmhd{.modes = c.bmhd.modes};  // a CAMG may come first
      c.bmhd.width = load_u16be(b);
      c.bmhd.height = load_u16be(b + 2);
      c.bmhd.planes = b[8];
      c.bmhd.masking = b[9];
      c.bmhd.compression = b[10];
      c.have_bmhd = true;
      if (!skip_rest(in, size, kBmhdBytes)) return kErrRead;
    } else if (id_is(head, "CAMG") && size >= 4) {
      uint8_t m[4];
      if (!in.read(m, sizeof m)) return kErrRead;
      c.bmhd.modes = load_u32be(m);
      if (!skip_rest(in, size, 4)) return kErrRead;
    } else if (id_is(head, "CMAP")) {
      // By the chunk's own size, whatever the planes say: writers size it to the colours used.
      const uint32_t take = std::min<uint32_t>(size, sizeof c.cmap) / 3 * 3;
      std::memset(c.cmap, 0, sizeof c.cmap);
      if (!in.read(c.cmap, take)) return kErrRead;
      c.cmap_colours = static_cast<int>(take / 3);
      if (!skip_rest(in, size, take)) return kErrRead;
    } else if (!skip_rest(in, size, 0)) {
      return kErrRead;
    }
  }
}

// ByteRun1 into exactly `n` bytes: packets past the row are cut there (their bytes still read).
bool unpack_byterun1(StreamReader& in, uint8_t* out, size_t n) {
  size_t have = 0;
  while (have < n) {
    const int control = in.next();
    if (control < 0) return false;
    if (control < 128) {
      const size_t count = static_cast<size_t>(control) + 1;
      const size_t fits = std::min(count, n - have);
      if (!in.read(out + have, fits) || !in.skip(count - fits)) return false;
      have += fits;
    } else if (control > 128) {
      const int value = in.next();
      if (value < 0) return false;
      const size_t count = std::min<size_t>(257 - static_cast<size_t>(control), n - have);
      std::memset(out + have, value, count);
      have += count;
    }
    // 128 is no operation.
  }
  return true;
}

// Eight pixels a step: a plane byte's bits (the leftmost pixel in bit 7) spread to the low bits
// of the bytes of a word, pixel i in byte i.
struct SpreadTable {
  uint64_t word[256];
};
constexpr SpreadTable make_spread_table() {
  SpreadTable t{};
  for (int v = 0; v < 256; ++v) {
    for (int i = 0; i < 8; ++i) {
      if (v >> (7 - i) & 1) t.word[v] |= uint64_t{1} << (8 * i);
    }
  }
  return t;
}
constexpr SpreadTable kSpread = make_spread_table();

// Planes first ... first + count - 1 (at most 8) as one value per pixel, bit k from plane
// first + k; `values` holds 8 x plane_bytes.
void gather_planes(const uint8_t* planes, size_t plane_bytes, int first, int count, uint8_t* values) {
  const uint8_t* p = planes + static_cast<size_t>(first) * plane_bytes;
  for (size_t j = 0; j < plane_bytes; ++j) {
    uint64_t v = 0;
    for (int k = 0; k < count; ++k) v |= kSpread.word[p[static_cast<size_t>(k) * plane_bytes + j]] << k;
    store_u64le(values + 8 * j, v);
  }
}

// Hold and modify, 6 or 8 planes: 4 or 6 bits of data replace the high bits of one channel of
// the pixel to the left, whose low bits stay (as the display hardware and netpbm do it); each
// row starts from the background colour, CMAP entry 0.
void ham_row(const uint8_t* values, size_t w, int planes, const IMG_RGBQUAD* palette, uint8_t* out) {
  const int data_bits = planes - 2;
  const unsigned mask = (1u << data_bits) - 1;
  const int shift = 8 - data_bits;
  auto modify = [&](uint8_t old, unsigned data) {
    return static_cast<uint8_t>(data << shift | (old & ((1u << shift) - 1)));
  };
  uint8_t b = palette[0].rgbBlue, g = palette[0].rgbGreen, r = palette[0].rgbRed;
  for (size_t x = 0; x < w; ++x) {
    const unsigned v = values[x], data = v & mask;
    switch (v >> data_bits) {
      case 0: b = palette[data].rgbBlue, g = palette[data].rgbGreen, r = palette[data].rgbRed; break;
      case 1: b = modify(b, data); break;
      case 2: r = modify(r, data); break;
      default: g = modify(g, data); break;
    }
    out[3 * x] = b, out[3 * x + 1] = g, out[3 * x + 2] = r;
  }
}

void planes_to_row(const uint8_t* planes, size_t plane_bytes, const Bmhd& b, int bits, const IMG_RGBQUAD* palette,
                   uint8_t* values, uint8_t* out) {
  const size_t w = static_cast<size_t>(b.width);
  if (b.ham()) {
    gather_planes(planes, plane_bytes, 0, b.planes, values);
    ham_row(values, w, b.planes, palette, out);
    return;
  }
  if (bits == 1) {
    std::memcpy(out, planes, (w + 7) / 8);
    return;
  }
  if (bits == 24) {
    for (int c = 0; c < 3; ++c) {  // red planes 0-7, green 8-15, blue 16-23; stored B, G, R
      gather_planes(planes, plane_bytes, 8 * c, 8, values);
      for (size_t x = 0; x < w; ++x) out[3 * x + 2 - c] = values[x];
    }
    return;
  }
  gather_planes(planes, plane_bytes, 0, b.planes, values);
  if (bits == 8) {
    std::memcpy(out, values, w);
    return;
  }
  for (size_t x = 0; x < w; x += 2) {
    out[x / 2] = static_cast<uint8_t>(values[x] << 4 | (x + 1 < w ? values[x + 1] : 0));
  }
}

}  // namespace

int iff_read(uint32_t start, IMG_LINE_CALLBACK line, void* user, IMG_HEADER_CALLBACK header, int fd) {
  if (start_is_page(start)) return kErrPage;  // one picture a file
  StreamReader in(fd);
  if (!in.seek(start)) return kErrRead;
  uint8_t form[12];
  if (!in.read(form, sizeof form)) return kErrRead;
  // Other forms (a DPaint "PBM " is chunky, AIFF is sound) would decode as noise.
  if (!id_is(form, "FORM") || !id_is(form + 8, "ILBM")) return kErrBadHeader;
  Chunks c;
  if (int r = walk_to_body(in, c); r < 0) return r;
  const Bmhd& b = c.bmhd;
  if (!c.have_bmhd || b.width < 1 || b.height < 1) return kErrBadHeader;
  if (b.planes < 1 || (b.planes > 8 && b.planes != kMaxPlanes)) return kErrBadHeader;
  if (b.ham() && b.planes != 6 && b.planes != 8) return kErrFormat;
  // Other compressions (the vertical runs of some Atari writers) would come out as noise.
  if (b.compression != kStored && b.compression != kByteRun1) return kErrFormat;

  const int bits = bits_for(b);
  IMG_IMAGEHEADER image{};
  header_init(&image.bmi, b.width, b.height, bits);
  // Hold-and-modify rows take their base colours from the CMAP.
  IMG_RGBQUAD palette[256] = {};
  IMG_RGBQUAD* colours = b.ham() ? palette : image.palette;
  if (b.planes <= 8) {
    if (c.cmap_colours < 0) {
      // The planes' values as levels of grey, the brightest all (colour) planes set.
      const int entries = 1 << (b.ham() ? b.planes - 2 : b.planes);
      for (int i = 0; i < entries; ++i) {
        const auto v = static_cast<uint8_t>((i * 255 + (entries - 1) / 2) / (entries - 1));
        colours[i] = IMG_RGBQUAD{v, v, v, 0};
      }
    } else {
      for (int i = 0; i < std::min(b.ham() ? 256 : 1 << bits, c.cmap_colours); ++i) {
        const uint8_t* rgb = c.cmap + 3 * i;
        colours[i] = IMG_RGBQUAD{rgb[2], rgb[1], rgb[0], 0};
      }
    }
    // Extra half-brite: the upper 32 of 64 colours are the lower 32 at half their level.
    if ((b.modes & kExtraHalfBrite) && b.planes == 6 && !b.ham()) {
      for (int i = 32; i < 64; ++i) {
        const IMG_RGBQUAD& q = colours[i - 32];
        colours[i] = IMG_RGBQUAD{static_cast<uint8_t>(q.rgbBlue >> 1), static_cast<uint8_t>(q.rgbGreen >> 1),
                                 static_cast<uint8_t>(q.rgbRed >> 1), 0};
      }
    }
  }
  if (int r = header(&image.bmi, user); r < 0) return r;

  const size_t plane_bytes = plane_row_bytes(b.width);
  const int stored_planes = b.planes + (b.masking == kMaskPlane ? 1 : 0);
  const uint32_t dib_row = row_size(b.width, bits);
  std::unique_ptr<uint8_t[]> planes(new (std::nothrow) uint8_t[plane_bytes * static_cast<size_t>(stored_planes)]);
  std::unique_ptr<uint8_t[]> values(new (std::nothrow) uint8_t[8 * plane_bytes]);
  std::unique_ptr<uint8_t[]> row(new (std::nothrow) uint8_t[dib_row]());
  if (!planes || !values || !row) return kErrMemory;
  for (int n = 0; n < b.height; ++n) {
    for (int k = 0; k < stored_planes; ++k) {
      uint8_t* p = planes.get() + static_cast<size_t>(k) * plane_bytes;
      bool ok = b.compression == kByteRun1 ? unpack_byterun1(in, p, plane_bytes) : in.read(p, plane_bytes);
      if (!ok) return kErrRead;
    }
    planes_to_row(planes.get(), plane_bytes, b, bits, palette, values.get(), row.get());
    if (int r = line(row.get(), user, n, static_cast<int>(dib_row)); r < 0) return r;
  }
  return 1;
}

// ---- Writer

namespace {

constexpr int kMaxLiteral = 127;
constexpr int kMaxRun = 127;

// One plane row in ByteRun1: runs of three or more equal bytes, literals between them, and no
// run in a row's last three bytes (a packet there saves nothing). A literal ends only where a
// run starts: ending it before every pair would cost a control byte per three bytes of a row
// of pairs. Returns the bytes written to out, at most n + n / 127 + 1.
size_t pack_byterun1(const uint8_t* a, size_t n, uint8_t* out) {
  size_t o = 0, i = 0;
  auto run_at = [&](size_t j) { return n - j >= 4 && a[j] == a[j + 1] && a[j] == a[j + 2]; };
  while (i < n) {
    if (run_at(i)) {
      size_t run = 3;
      while (i + run < n && run < kMaxRun && a[i + run] == a[i]) ++run;
      out[o++] = static_cast<uint8_t>(257 - run);
      out[o++] = a[i];
      i += run;
      continue;
    }
    // A literal takes at least its first byte, so that every packet makes progress.
    const size_t from = i++;
    while (i < n && i - from < kMaxLiteral && !run_at(i)) ++i;
    out[o++] = static_cast<uint8_t>(i - from - 1);
    std::memcpy(out + o, a + from, i - from);
    o += i - from;
  }
  return o;
}

// Plane k of a row of values (8 x plane_bytes of them, 0 past the width): bit k of each,
// leftmost pixel in bit 7. The multiplication gathers the low bits of a word's eight bytes
// into its top byte, byte 0's bit highest.
void plane_of(const uint8_t* values, size_t plane_bytes, int k, uint8_t* plane) {
  for (size_t j = 0; j < plane_bytes; ++j) {
    const uint64_t bits = load_u64le(values + 8 * j) >> k & 0x0101010101010101u;
    plane[j] = static_cast<uint8_t>(bits * 0x8040201008040201u >> 56);
  }
}

bool write_u32be_at(int fd, int64_t at, uint32_t v) {
  uint8_t b[4];
  store_u32be(b, v);
  return at <= INT32_MAX && stream_seek(fd, static_cast<int32_t>(at), 0) == at && stream_write_all(fd, b, 4);
}

}  // namespace

int iff_write(int fd, const IMG_BITMAPINFOHEADER* h, IMG_FETCH_CALLBACK fetch, void* context) {
  const int bits = h->biBitCount;
  if (!valid_bit_count(bits)) return kErrDepth;
  if (h->biWidth < 1 || h->biHeight < 1 || h->biWidth > kMaxSide || h->biHeight > kMaxSide) return kErrBadHeader;
  const int32_t start = stream_seek(fd, 0, 1);
  if (start < 0) return kErrWrite;  // the sizes are filled in afterwards: the target must seek
  const size_t w = static_cast<size_t>(h->biWidth);
  const size_t plane_bytes = plane_row_bytes(h->biWidth);
  const uint32_t dib_row = row_size(h->biWidth, bits);
  const size_t packed_max = plane_bytes + plane_bytes / kMaxLiteral + 1;

  uint8_t head[12 + 8 + kBmhdBytes] = {};
  std::memcpy(head, "FORM", 4);
  std::memcpy(head + 8, "ILBMBMHD", 8);
  store_u32be(head + 16, kBmhdBytes);
  uint8_t* bmhd = head + 20;
  store_u16be(bmhd, static_cast<uint16_t>(h->biWidth));
  store_u16be(bmhd + 2, static_cast<uint16_t>(h->biHeight));
  bmhd[8] = static_cast<uint8_t>(bits);
  bmhd[10] = kByteRun1;
  bmhd[14] = static_cast<uint8_t>(h->biXPelsPerMeter);  // the aspect bytes: the resolutions' low bytes
  bmhd[15] = static_cast<uint8_t>(h->biYPelsPerMeter);
  store_u16be(bmhd + 16, static_cast<uint16_t>(h->biWidth));
  store_u16be(bmhd + 18, static_cast<uint16_t>(h->biHeight));
  if (!stream_write_all(fd, head, sizeof head)) return kErrWrite;
  if (bits < 24) {
    const int entries = 1 << bits;
    uint8_t cmap[8 + 768];
    std::memcpy(cmap, "CMAP", 4);
    store_u32be(cmap + 4, static_cast<uint32_t>(3 * entries));
    const IMG_RGBQUAD* pal = palette_of(h);
    for (int i = 0; i < entries; ++i) {
      cmap[8 + 3 * i] = pal[i].rgbRed;
      cmap[9 + 3 * i] = pal[i].rgbGreen;
      cmap[10 + 3 * i] = pal[i].rgbBlue;
    }
    if (!stream_write_all(fd, cmap, 8 + 3 * static_cast<size_t>(entries))) return kErrWrite;
  }
  const int32_t body_at = stream_seek(fd, 0, 1);
  const uint8_t body[8] = {'B', 'O', 'D', 'Y', 0, 0, 0, 0};
  if (body_at < 0 || !stream_write_all(fd, body, sizeof body)) return kErrWrite;

  std::unique_ptr<uint8_t[]> row(new (std::nothrow) uint8_t[dib_row]);
  std::unique_ptr<uint8_t[]> values(new (std::nothrow) uint8_t[8 * plane_bytes]());
  std::unique_ptr<uint8_t[]> plane(new (std::nothrow) uint8_t[plane_bytes]);
  std::unique_ptr<uint8_t[]> packed(new (std::nothrow) uint8_t[packed_max]);
  if (!row || !values || !plane || !packed) return kErrMemory;
  uint64_t body_bytes = 0;
  for (int32_t n = 0; n < h->biHeight; ++n) {
    if (int r = fetch(context, row.get(), n, static_cast<int>(dib_row)); r < 0) return r;
    for (int k = 0; k < bits; ++k) {
      if (bits == 1) {
        std::memset(plane.get(), 0, plane_bytes);
        std::memcpy(plane.get(), row.get(), (w + 7) / 8);
      } else if (bits == 24) {
        if (k % 8 == 0) {
          const size_t channel = static_cast<size_t>(2 - k / 8);  // red first: the DIB's third byte
          for (size_t x = 0; x < w; ++x) values[x] = row[3 * x + channel];
        }
        plane_of(values.get(), plane_bytes, k % 8, plane.get());
      } else {
        if (k == 0) {
          for (size_t x = 0; x < w; ++x) {
            values[x] = bits == 8 ? row[x] : static_cast<uint8_t>(x & 1 ? row[x / 2] & 15 : row[x / 2] >> 4);
          }
        }
        plane_of(values.get(), plane_bytes, k, plane.get());
      }
      const size_t m = pack_byterun1(plane.get(), plane_bytes, packed.get());
      if (!stream_write_all(fd, packed.get(), m)) return kErrWrite;
      body_bytes += m;
    }
  }
  const int32_t end = stream_seek(fd, 0, 1);
  if (end < 0 || body_bytes > UINT32_MAX) return kErrWrite;
  if (!write_u32be_at(fd, int64_t{start} + 4, static_cast<uint32_t>(end - start - 8)) ||
      !write_u32be_at(fd, int64_t{body_at} + 4, static_cast<uint32_t>(body_bytes)) ||
      stream_seek(fd, end, 0) != end) {
    return kErrWrite;
  }
  return kOk;
}

namespace {

bool is_iff(const Probe& p) { return p.is(0, "FORM", 4); }
constexpr TypeVariant kIffVariants[] = {{26, "IFF/ILBM", true, iff_write, kAnyDepth}};

}  // namespace

const FormatRow kIffFormat{.code = 26, .ext = "iff", .probe = is_iff, .read = iff_read, .variants = kIffVariants};

}  // namespace imgkit
