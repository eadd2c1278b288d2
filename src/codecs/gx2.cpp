// GX2 reader: run-length packed rows, each after the first coded as a change mask against the
// row before it; planar images are coded plane after plane (a plane's first row against the
// previous plane's last) and combined into 4-bit pixels.
//
// The packed data are read in units of mask + row bytes. A run or literal group that goes past
// the end of a unit carries on into the next one, which reads both packings a writer may use
// (packets cut at each unit, or one packed stream). Planes wait in a working block of the
// tracked table until the last plane is in; images of one plane are delivered row by row.
//
// Leniency: the header's unused bytes are not looked at; without a colour table 1-bit images
// are black and white and 4- and 8-bit ones grey. Refused with -3 before the header callback:
// bit counts other than 1, 4 and 8 (24-bit planes do not give DIB pixels), a width or height of
// 0. Rows of a one-plane image hold a byte per pixel; at 1 and 4 bits only the DIB row's share
// of them is delivered. Data that end early give -12.
#include <algorithm>
#include <cstring>
#include "core/byte_order.h"
#include "core/byte_reader.h"
#include "core/decode.h"
#include "core/dib.h"
#include "core/errors.h"
#include "core/format_rows.h"
#include "core/work_buffer.h"

namespace imgkit {

namespace {

constexpr size_t kHeaderBytes = 16;
constexpr int kTableFieldMask = 0x03;
constexpr int kTableFollows = 2;
constexpr int kExtraFollows = 0x40;
constexpr int kPlanar = 0x80;
constexpr size_t kExtraBytes = 16;

struct Layout {
  int32_t width, height;
  int bits;
  int planes;
  size_t row;   // bytes of one plane row (L)
  size_t mask;  // bytes of a change mask (M)
};

// The count byte b: 128 or more, the next byte b - 128 times; below 128, b bytes as they are.
class Unpacker {
 public:
  explicit Unpacker(StreamReader& in) : in_(in) {}

  // The next n unpacked bytes; -12 when the data end first.
  int fill(uint8_t* dst, size_t n) {
    while (n > 0) {
      if (run_left_ > 0) {
        size_t take = std::min(n, run_left_);
        std::memset(dst, run_byte_, take);
        dst += take, n -= take, run_left_ -= take;
      } else if (literal_left_ > 0) {
        size_t take = std::min(n, literal_left_);
        if (!in_.read(dst, take)) return kErrRead;
        dst += take, n -= take, literal_left_ -= take;
      } else {
        int b = in_.next();
        if (b < 0) return kErrRead;
        if (b >= 128) {
          int v = in_.next();
          if (v < 0) return kErrRead;
          run_byte_ = static_cast<uint8_t>(v);
          run_left_ = static_cast<size_t>(b - 128);
        } else {
          literal_left_ = static_cast<size_t>(b);
        }
      }
    }
    return kOk;
  }

 private:
  StreamReader& in_;
  size_t run_left_ = 0, literal_left_ = 0;
  uint8_t run_byte_ = 0;
};

// Decodes the plane rows in order into `row`, which holds the previous row on entry.
class RowDecoder {
 public:
  RowDecoder(StreamReader& in, const Layout& l) : unpack_(in), layout_(l), unit_(l.mask + l.row) {}
  bool ok() const { return static_cast<bool>(unit_); }

  int first(uint8_t* row) {
    if (int r = unpack_.fill(unit_.data(), unit_.size()); r < 0) return r;
    std::memcpy(row, unit_.data(), layout_.row);
    return kOk;
  }
  int next(uint8_t* row) {
    if (int r = unpack_.fill(unit_.data(), unit_.size()); r < 0) return r;
    const uint8_t* mask = unit_.data();
    const uint8_t* changed = unit_.data() + layout_.mask;
    for (size_t j = 0; j < layout_.row; ++j) {
      if (mask[j >> 3] & (0x80 >> (j & 7))) row[j] = *changed++;
    }
    return kOk;
  }

 private:
  Unpacker unpack_;
  const Layout& layout_;
  WorkBuffer<uint8_t> unit_;
};

// Plane p gives bit p of each pixel; the first pixel of a byte goes to its high nibble.
void combine_planes(const uint8_t* planes, size_t plane_stride, const Layout& l, uint8_t* out) {
  for (int32_t x = 0; x < l.width; ++x) {
    const size_t byte = static_cast<size_t>(x) >> 3;
    const int shift = 7 - (x & 7);
    int v = 0;
    for (int p = 0; p < l.planes; ++p) v |= ((planes[p * plane_stride + byte] >> shift) & 1) << p;
    out[x >> 1] = static_cast<uint8_t>(x & 1 ? (out[x >> 1] | v) : v << 4);
  }
}

int read_rows(StreamReader& in, const Layout& l, IMG_LINE_CALLBACK line, void* user) {
  const uint32_t dib_row = row_size(l.width, l.bits);
  WorkBuffer<uint8_t> out(std::max<uint64_t>(uint64_t{l.row} * static_cast<uint64_t>(l.planes), dib_row));
  RowDecoder rows(in, l);
  if (!out || !rows.ok()) return kErrMemory;

  if (l.planes == 1) {
    WorkBuffer<uint8_t> row(l.row);
    if (!row) return kErrMemory;
    for (int32_t r = 0; r < l.height; ++r) {
      if (int e = r == 0 ? rows.first(row.data()) : rows.next(row.data()); e < 0) return e;
      std::memcpy(out.data(), row.data(), l.row);
      std::memset(out.data() + l.row, 0, out.size() - l.row);
      if (int e = line(out.data(), user, r, static_cast<int>(dib_row)); e < 0) return e;
    }
    return kOk;
  }

  // Every plane is in before the first row can be put together.
  const size_t plane_bytes = l.row * static_cast<size_t>(l.height);
  WorkBuffer<uint8_t> planes(uint64_t{plane_bytes} * static_cast<uint64_t>(l.planes));
  if (!planes) return kErrMemory;
  uint8_t* const store = planes.data();
  uint8_t* row = store;
  for (int p = 0; p < l.planes; ++p) {
    for (int32_t r = 0; r < l.height; ++r, row += l.row) {
      if (row != store) std::memcpy(row, row - l.row, l.row);
      if (int e = row == store ? rows.first(row) : rows.next(row); e < 0) return e;
    }
  }
  for (int32_t r = 0; r < l.height; ++r) {
    std::memset(out.data(), 0, out.size());  // the sink may have used the row's padding
    combine_planes(store + static_cast<size_t>(r) * l.row, plane_bytes, l, out.data());
    if (int e = line(out.data(), user, r, static_cast<int>(dib_row)); e < 0) return e;
  }
  return kOk;
}

int gx2_read(uint32_t start, IMG_LINE_CALLBACK line, void* user, IMG_HEADER_CALLBACK header, int fd) {
  if (start_is_page(start)) return kErrPage;
  StreamReader in(fd);
  if (!in.seek(start)) return kErrBadHeader;
  uint8_t h[kHeaderBytes];
  if (!in.read(h, sizeof h) || std::memcmp(h, "GX2", 3) != 0) return kErrBadHeader;
  Layout l{};
  l.bits = h[6];
  l.width = load_u16le(h + 7);
  l.height = load_u16le(h + 9);
  if (l.width < 1 || l.height < 1 || (l.bits != 1 && l.bits != 4 && l.bits != 8)) return kErrBadHeader;

  IMG_IMAGEHEADER image{};
  header_init(&image.bmi, l.width, l.height, l.bits, load_u16le(h + 11), load_u16le(h + 13));
  if (!in.seek(start + int64_t{load_u16le(h + 4)})) return kErrRead;
  const int info = in.next();
  if (info < 0) return kErrRead;
  if ((info & kTableFieldMask) == kTableFollows) {
    for (int i = 0; i < (1 << l.bits); ++i) {
      uint8_t rgb[3];
      if (!in.read(rgb, sizeof rgb)) return kErrRead;
      image.palette[i] = IMG_RGBQUAD{rgb[2], rgb[1], rgb[0], 0};
    }
  } else {
    default_palette(&image.bmi, "tiff");
  }
  const bool planar = (info & kPlanar) != 0;
  l.planes = planar && l.bits == 4 ? 4 : 1;
  l.row = planar ? (static_cast<size_t>(l.width) + 7) / 8 : static_cast<size_t>(l.width);
  l.mask = (l.row + 7) / 8;

  if (int r = header(&image.bmi, user); r < 0) return r;
  if ((info & kExtraFollows) && !in.skip(kExtraBytes)) return kErrRead;
  return read_rows(in, l, line, user);
}

bool is_gx2(const Probe& p) { return p.is(0, "GX2", 3); }
constexpr TypeVariant kGx2Variants[] = {{22, "GX2"}};

}  // namespace

const FormatRow kGx2Format{.code = 22, .ext = "gx2", .probe = is_gx2, .read = gx2_read, .variants = kGx2Variants};

}  // namespace imgkit
