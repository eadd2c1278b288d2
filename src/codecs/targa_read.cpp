// Targa reader: colour-mapped, true-colour and grey images, uncompressed or run-length encoded,
// at 8, 15, 16, 24 and 32 bits per pixel (and grey with alpha at 16), top-down or bottom-up; a JPEG-compressed Targa
// (image type 156) goes to the JPEG reader.
//
// Rows come top-down or bottom-up and left to right or right to left as the descriptor says;
// a colour map's entries stand for the indices from its first-entry index on, as tgatoppm
// takes them (indices the map leaves out are black).
//
// Leniency: origins and the attribute bits are ignored, and a colour map may reach past index
// 255 (the rest is skipped), as other readers do. A
// file without a footer is fine. Refused with -3 before anything is delivered: depths and map
// entry sizes outside the ones above, and depths that do not fit the image type (colour-mapped
// and grey pixels are 8 bits). An 8-bit image without a colour map reads as grey. Data that end early give -12, never rows of stale bytes.
#include <algorithm>
#include <cstring>
#include <vector>

#include "codecs/jpeg/jpeg_decode.h"
#include "codecs/targa.h"
#include "core/byte_order.h"
#include "core/byte_reader.h"
#include "core/decode.h"
#include "core/dib.h"
#include "core/errors.h"
#include "core/format_rows.h"

namespace imgkit {

namespace {

constexpr uint32_t kHeaderBytes = 18;
constexpr int kJpegImageType = 156;
constexpr int kMaxPacketPixels = 128;
constexpr int kTopDownBit = 0x20;
constexpr int kRightToLeftBit = 0x10;

struct TargaHeader {
  int id_length, map_type, image_type;
  int map_first, map_length, map_entry_bits;
  int32_t width, height;
  int depth;
  bool top_down, right_to_left;
  bool run_length() const { return image_type >= 9; }
  int base_type() const { return image_type & 7; }  // 1 mapped, 2 true colour, 3 grey
  bool grey_alpha() const { return base_type() == 3 && depth == 16; }
  int bits() const { return depth == 8 || grey_alpha() ? 8 : 24; }
};

int bytes_per_value(int bits) { return bits == 32 ? 4 : bits == 24 ? 3 : bits == 8 ? 1 : 2; }

int check_header(const TargaHeader& t) {
  if (t.width < 1 || t.height < 1) return kErrBadHeader;
  const int type = t.base_type();
  if (t.image_type != 1 && t.image_type != 2 && t.image_type != 3 && t.image_type != 9 && t.image_type != 10 &&
      t.image_type != 11) {
    return kErrBadHeader;
  }
  // Mapped pixels are indices of one byte, grey ones a level (and an alpha byte, which is
  // dropped, at 16 bits), true colour 15 to 32 bits.
  bool depth_fits = type == 2   ? (t.depth == 15 || t.depth == 16 || t.depth == 24 || t.depth == 32)
                    : type == 3 ? (t.depth == 8 || t.depth == 16)
                                : t.depth == 8;
  if (!depth_fits) return kErrBadHeader;
  if (t.map_type == 1) {
    int e = t.map_entry_bits;
    if (e != 15 && e != 16 && e != 24 && e != 32) return kErrBadHeader;
  } else if (t.map_type != 0) {
    return kErrBadHeader;
  }
  return kOk;
}

// A 5-5-5 value: each channel shifted left 3, the low bits 0.
void rgb555_to_bgr(uint16_t v, uint8_t* out) {
  out[0] = static_cast<uint8_t>((v & 0x1F) << 3);
  out[1] = static_cast<uint8_t>(((v >> 5) & 0x1F) << 3);
  out[2] = static_cast<uint8_t>(((v >> 10) & 0x1F) << 3);
}

int read_palette(StreamReader& in, const TargaHeader& t, IMG_IMAGEHEADER* image) {
  const int entry_bytes = bytes_per_value(t.map_entry_bits);
  std::vector<uint8_t> entry(static_cast<size_t>(entry_bytes));
  for (int i = 0; i < t.map_length; ++i) {
    if (!in.read(entry.data(), entry.size())) return kErrRead;
    const int index = t.map_first + i;
    if (index >= 256) continue;
    IMG_RGBQUAD& q = image->palette[index];
    if (entry_bytes == 2) {
      uint8_t bgr[3];
      rgb555_to_bgr(load_u16le(entry.data()), bgr);
      q = IMG_RGBQUAD{bgr[0], bgr[1], bgr[2], 0};
    } else {
      q = IMG_RGBQUAD{entry[0], entry[1], entry[2], entry_bytes == 4 ? entry[3] : uint8_t{0}};
    }
  }
  return kOk;
}

// Stored pixels of one row to a DIB row.
void convert_row(const uint8_t* stored, const TargaHeader& t, uint8_t* out) {
  const size_t w = static_cast<size_t>(t.width);
  if (t.grey_alpha()) {
    for (size_t x = 0; x < w; ++x) out[x] = stored[2 * x];
    return;
  }
  switch (t.depth) {
    case 8: std::memcpy(out, stored, w); break;
    case 15:
    case 16:
      for (size_t x = 0; x < w; ++x) rgb555_to_bgr(load_u16le(stored + 2 * x), out + 3 * x);
      break;
    case 24: std::memcpy(out, stored, 3 * w); break;
    default:
      for (size_t x = 0; x < w; ++x) std::memcpy(out + 3 * x, stored + 4 * x, 3);
      break;
  }
}

// Run-length rows: packets may run on into the next row, so a packet's pixels beyond the
// width wait in the carry for it (a packet holds at most 128 pixels).
struct RunLengthRows {
  StreamReader& in;
  size_t pixel_bytes;
  size_t row_bytes;
  std::vector<uint8_t> buffer;  // a row and the longest packet's overshoot
  size_t have = 0;              // bytes decoded into buffer

  RunLengthRows(StreamReader& r, size_t bpp, int32_t width)
      : in(r), pixel_bytes(bpp), row_bytes(bpp * static_cast<size_t>(width)),
        buffer(row_bytes + bpp * kMaxPacketPixels) {}

  int next_row() {
    // What the previous row's last packet left over starts this one.
    if (have > row_bytes) {
      std::memmove(buffer.data(), buffer.data() + row_bytes, have - row_bytes);
      have -= row_bytes;
    } else {
      have = 0;
    }
    while (have < row_bytes) {
      int packet = in.next();
      if (packet < 0) return kErrRead;
      size_t count = static_cast<size_t>(packet & 0x7F) + 1;
      uint8_t* out = buffer.data() + have;
      if (packet & 0x80) {
        if (!in.read(out, pixel_bytes)) return kErrRead;
        for (size_t k = 1; k < count; ++k) std::memcpy(out + k * pixel_bytes, out, pixel_bytes);
      } else if (!in.read(out, count * pixel_bytes)) {
        return kErrRead;
      }
      have += count * pixel_bytes;
    }
    return kOk;
  }
};

int read_rows(StreamReader& in, const TargaHeader& t, IMG_LINE_CALLBACK line, void* user) {
  const size_t bpp = static_cast<size_t>(bytes_per_value(t.depth));
  const size_t stored_row = bpp * static_cast<size_t>(t.width);
  const uint32_t dib_row = row_size(t.width, t.bits());
  std::vector<uint8_t> stored(stored_row), row(dib_row, 0);
  RunLengthRows rle(in, bpp, t.width);
  for (int32_t k = 0; k < t.height; ++k) {
    const uint8_t* pixels = stored.data();
    if (t.run_length()) {
      if (int r = rle.next_row(); r < 0) return r;
      pixels = rle.buffer.data();
    } else if (!in.read(stored.data(), stored_row)) {
      return kErrRead;
    }
    convert_row(pixels, t, row.data());
    if (t.right_to_left) {
      const size_t w = static_cast<size_t>(t.width);
      if (t.bits() == 8) {
        std::reverse(row.begin(), row.begin() + static_cast<long>(w));
      } else {
        for (size_t a = 0, b = w - 1; a < b; ++a, --b) std::swap_ranges(&row[3 * a], &row[3 * a] + 3, &row[3 * b]);
      }
    }
    int index = t.top_down ? k : t.height - 1 - k;
    if (int r = line(row.data(), user, index, static_cast<int>(dib_row)); r < 0) return r;
  }
  return 1;
}

}  // namespace

int targa_read(uint32_t start, IMG_LINE_CALLBACK line, void* user, IMG_HEADER_CALLBACK header, int fd) {
  if (start_is_page(start)) return kErrPage;  // a Targa file holds one image
  StreamReader in(fd);
  if (!in.seek(start)) return kErrRead;
  uint8_t h[kHeaderBytes];
  if (!in.read(h, sizeof h)) return kErrRead;
  TargaHeader t{};
  t.id_length = h[0];
  t.map_type = h[1];
  t.image_type = h[2];
  if (t.image_type == kJpegImageType) return jpeg_read(start + kHeaderBytes, line, user, header, fd);
  t.map_first = load_u16le(h + 3);
  t.map_length = load_u16le(h + 5);
  t.map_entry_bits = h[7];
  t.width = load_u16le(h + 12);
  t.height = load_u16le(h + 14);
  t.depth = h[16];
  t.top_down = (h[17] & kTopDownBit) != 0;
  t.right_to_left = (h[17] & kRightToLeftBit) != 0;
  if (int r = check_header(t); r < 0) return r;

  IMG_IMAGEHEADER image{};
  const int bits = t.bits();
  header_init(&image.bmi, t.width, t.height, bits);
  if (!in.skip(static_cast<size_t>(t.id_length))) return kErrRead;
  if (t.map_type == 1) {
    if (int r = read_palette(in, t, &image); r < 0) return r;
  }
  if (bits == 8 && t.map_type != 1) default_palette(&image.bmi, "tiff");
  if (int r = header(&image.bmi, user); r < 0) return r;
  return read_rows(in, t, line, user);
}

namespace {

// A metafile file without its placeable header starts with its own header: type 1 (on disk),
// a header of 9 words, version 0x0100 or 0x0300. As a Targa those bytes would be run-length
// colour-mapped pixels without a colour map, which no Targa writer makes: they are the
// metafile's.
bool is_metafile_header(const Probe& p) {
  return p.at(0) == 1 && p.at(1) == 0 && p.at(2) == 9 && p.at(3) == 0 && p.at(4) == 0 &&
         (p.at(5) == 1 || p.at(5) == 3);
}

bool is_targa(const Probe& p) {
  int type = p.at(2), map = p.at(1);
  if (is_metafile_header(p)) return false;
  if ((type == 1 || type == 2 || type == 3 || type == 9 || type == 10 || type == 11) && (map == 0 || map == 1))
    return true;
  // The JPEG-compressed variant: an id length of 24 ... 69 and image type 0x9C.
  if (p.at(0) < 0) return false;
  int id = static_cast<int8_t>(p.at(0));
  return id >= 24 && id <= 69 && type == 0x9C;
}

constexpr TypeVariant kTargaVariants[] = {
    {3, "Targa", true, targa_write, kDepth8 | kDepth24, false, targa_write_limits},
    {32, "Targa, 16-bit true colour", true, targa_write16, kDepth24, false, targa_write_limits},
};

}  // namespace

const FormatRow kTargaFormat{
    .code = 3,
    .ext = "tga",
    .probe = is_targa,
    .read = targa_read,
    .variants = kTargaVariants,
};

}  // namespace imgkit
