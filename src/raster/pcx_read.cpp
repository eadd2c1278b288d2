// PCX reader: 1 bit (one plane), 4 bits (one plane of nibbles, or three or four 1-bit planes),
// 8 bits (one plane, the 256-colour palette at the end of the data) and 24 bits (three 8-bit
// planes).
//
// Leniency: the encoding byte and the reserved fields are not checked, and bytes per line may
// exceed what the width needs (odd counts are common: PBM converters write them), the extra
// bytes being dropped. Refused with -3: plane layouts no reader agrees on (2 bits, 8 bits x 4
// planes, ...), bytes per line too few for the width, and an 8-bit image whose palette cannot
// be found (data shorter than a palette, or memory of unknown size). Data that end before the
// last line give -12 rather than rows of stale bytes.
#include <algorithm>
#include <cstring>
#include <vector>

#include "core/byte_order.h"
#include "core/byte_reader.h"
#include "core/decode.h"
#include "core/dib.h"
#include "core/errors.h"
#include "core/format_rows.h"
#include "core/stream.h"
#include "raster/pcx.h"

namespace imgkit {

namespace {

constexpr uint32_t kPaletteBytes = 768;
// A run count covers at most 63 bytes, so a line never overshoots its length by more.
constexpr size_t kRunSlack = 64;

struct PcxHeader {
  int version;
  int plane_bits;  // bits per pixel per plane, after the rules below
  int planes;
  int bits;        // of the image header
  int32_t width, height;
  uint32_t bytes_per_line;
  int palette_info;
  int dpi_x, dpi_y;
  uint8_t palette16[48];
};

// Bit count from bits per plane and planes: three 1-bit planes count as four; four 4-bit
// planes are read as 1-bit planes; 16 bits per plane as 4. Only the layouts other readers agree
// on are accepted.
int parse_header(const uint8_t* h, PcxHeader* p) {
  int b = h[3], planes = h[65];
  if (planes == 4 && b == 4) b = 1;
  if (b == 16) b = 4;
  struct Layout {
    int plane_bits, planes, bits;
  };
  constexpr Layout kLayouts[] = {{1, 1, 1}, {4, 1, 4}, {1, 3, 4}, {1, 4, 4}, {8, 1, 8}, {8, 3, 24}};
  p->bits = 0;
  for (const Layout& l : kLayouts) {
    if (l.plane_bits == b && l.planes == planes) p->bits = l.bits;
  }
  if (!p->bits) return kErrBadHeader;
  p->version = h[1];
  p->plane_bits = b;
  p->planes = planes;
  int32_t xmin = static_cast<int16_t>(load_u16le(h + 4)), ymin = static_cast<int16_t>(load_u16le(h + 6));
  int32_t xmax = static_cast<int16_t>(load_u16le(h + 8)), ymax = static_cast<int16_t>(load_u16le(h + 10));
  p->width = xmax - xmin + 1;
  p->height = ymax - ymin + 1;
  if (p->width < 1 || p->height < 1) return kErrBadHeader;
  p->dpi_x = load_u16le(h + 12);
  p->dpi_y = load_u16le(h + 14);
  std::memcpy(p->palette16, h + 16, sizeof p->palette16);
  p->bytes_per_line = load_u16le(h + 66);
  p->palette_info = load_u16le(h + 68);
  uint64_t needed = (static_cast<uint64_t>(p->width) * static_cast<uint64_t>(b) + 7) / 8;
  if (p->bytes_per_line < needed) return kErrBadHeader;
  return kOk;
}

void copy_palette(const uint8_t* rgb, int entries, IMG_RGBQUAD* out) {
  for (int i = 0; i < entries; ++i) {
    out[i].rgbRed = rgb[3 * i];
    out[i].rgbGreen = rgb[3 * i + 1];
    out[i].rgbBlue = rgb[3 * i + 2];
    out[i].rgbReserved = 0;
  }
}

bool is_black(const IMG_RGBQUAD& q) { return !q.rgbRed && !q.rgbGreen && !q.rgbBlue; }
bool is_white(const IMG_RGBQUAD& q) { return q.rgbRed == 255 && q.rgbGreen == 255 && q.rgbBlue == 255; }
bool all_set(const IMG_RGBQUAD& q) { return q.rgbRed && q.rgbGreen && q.rgbBlue; }

// Palettes by version and palette information; for 1 bit, stored pairs that mean black and
// white become (black, white), with the bits inverted when the file had white first.
int build_palette(const PcxHeader& p, const uint8_t* source, IMG_IMAGEHEADER* out, bool* invert) {
  *invert = false;
  if (p.bits == 24) return kOk;
  int info = p.bits > 4 ? 0 : p.palette_info;
  if (info == 2) {
    default_palette(&out->bmi, "tiff");
  } else if (p.version == 3 || p.version == 0) {
    default_palette(&out->bmi, "pcx");
  } else {
    copy_palette(source, 1 << p.bits, out->palette);
    if (p.bits == 1) {
      IMG_RGBQUAD& e0 = out->palette[0];
      IMG_RGBQUAD& e1 = out->palette[1];
      bool white_first = is_black(e1) && all_set(e0);
      if (white_first || (is_black(e0) && is_black(e1)) || (is_white(e0) && is_white(e1))) {
        default_palette(&out->bmi, "tiff");
        *invert = white_first;
      }
    }
  }
  return kOk;
}

// The 256-colour palette: the last 768 bytes of the image's data.
int read_palette256(int fd, uint32_t start, int64_t end, uint8_t out[kPaletteBytes]) {
  uint64_t size = end >= 0 ? static_cast<uint64_t>(end) : stream_size(fd);
  // Memory of unknown size has no end to count back from.
  if (size == 0 || size >= kUnboundedMemory) return kErrBadHeader;
  if (size < uint64_t{start} + kPcxHeaderBytes + kPaletteBytes || size > INT32_MAX) return kErrBadHeader;
  int32_t at = static_cast<int32_t>(size - kPaletteBytes);
  if (stream_seek(fd, at, 0) != at) return kErrRead;
  return stream_read_full(fd, out, kPaletteBytes) == static_cast<int>(kPaletteBytes) ? kOk : kErrRead;
}

// Line decoding: the run-length records of all planes of one line, then the conversion to a
// DIB row. Runs do not carry into the next line.
struct LineDecoder {
  const PcxHeader& p;
  StreamReader in;
  size_t total;             // planes x bytes per line
  uint32_t dib_row;
  std::vector<uint8_t> line;  // the decoded planes
  std::vector<uint8_t> row;   // the delivered row
  bool invert;

  LineDecoder(const PcxHeader& h, int fd, bool inv)
      : p(h), in(fd), total(size_t{h.bytes_per_line} * static_cast<size_t>(h.planes)),
        dib_row(row_size(h.width, h.bits)), line(total + kRunSlack), row(std::max<size_t>(dib_row, total) + 4),
        invert(inv) {}

  int decode_records() {
    size_t got = 0;
    while (got < total) {
      int c = in.next();
      if (c < 0) return kErrRead;
      if ((c & 0xC0) != 0xC0) {
        line[got++] = static_cast<uint8_t>(c);
        continue;
      }
      int value = in.next();
      if (value < 0) return kErrRead;
      size_t count = static_cast<size_t>(c & 0x3F);
      // A run may overshoot the line (by less than kRunSlack); the overshoot is dropped, but
      // runs that more than double a short line are not PCX data.
      if (got + count > 2 * total) return kErrBadHeader;
      std::memset(line.data() + got, value, count);
      got += count;
    }
    return kOk;
  }

  const uint8_t* convert() {
    const uint32_t bpl = p.bytes_per_line;
    std::fill(row.begin(), row.end(), 0);
    const size_t w = static_cast<size_t>(p.width);
    if (p.bits == 24) {
      const uint8_t *r = line.data(), *g = r + bpl, *b = g + bpl;
      uint8_t* out = row.data();
      for (size_t x = 0; x < w; ++x) {
        out[3 * x] = b[x];
        out[3 * x + 1] = g[x];
        out[3 * x + 2] = r[x];
      }
    } else if (p.bits == 4 && p.planes > 1) {
      // Plane k gives bit k of each pixel's nibble; the first pixel goes to the high nibble.
      for (size_t x = 0; x < w; ++x) {
        int nibble = 0;
        for (int k = 0; k < p.planes; ++k) {
          nibble |= ((line[k * bpl + x / 8] >> (7 - x % 8)) & 1) << k;
        }
        row[x / 2] |= static_cast<uint8_t>(x % 2 ? nibble : nibble << 4);
      }
    } else {
      size_t n = std::min<size_t>(dib_row, bpl);
      std::memcpy(row.data(), line.data(), n);
      if (invert) {
        for (size_t i = 0; i < n; ++i) row[i] = static_cast<uint8_t>(~row[i]);
      }
    }
    return row.data();
  }
};

}  // namespace

int pcx_read_at(uint32_t start, int64_t end, IMG_LINE_CALLBACK line, void* user, IMG_HEADER_CALLBACK header,
                int fd) {
  uint8_t raw[kPcxHeaderBytes];
  if (stream_seek(fd, static_cast<int32_t>(start), 0) < 0) return kErrOpen;
  if (stream_read_full(fd, raw, kPcxHeaderBytes) != static_cast<int>(kPcxHeaderBytes)) return kErrOpen;
  PcxHeader p{};
  if (int r = parse_header(raw, &p); r < 0) return r;

  IMG_IMAGEHEADER image{};
  header_init(&image.bmi, p.width, p.height, p.bits, p.dpi_x, p.dpi_y);
  uint8_t palette256[kPaletteBytes];
  const uint8_t* source = p.palette16;
  if (p.bits == 8) {
    if (int r = read_palette256(fd, start, end, palette256); r < 0) return r;
    source = palette256;
  }
  bool invert = false;
  build_palette(p, source, &image, &invert);

  if (stream_seek(fd, static_cast<int32_t>(start + kPcxHeaderBytes), 0) < 0) return kErrRead;
  if (int r = header(&image.bmi, user); r < 0) return r;

  LineDecoder decoder(p, fd, invert);
  for (int32_t n = 0; n < p.height; ++n) {
    if (int r = decoder.decode_records(); r < 0) return r;
    int r = line(const_cast<uint8_t*>(decoder.convert()), user, n, static_cast<int>(decoder.dib_row));
    if (r < 0) return r;
  }
  return 1;
}

namespace {

int pcx_read(uint32_t start, IMG_LINE_CALLBACK line, void* user, IMG_HEADER_CALLBACK header, int fd) {
  if (start_is_page(start)) return kErrPage;  // a PCX file holds one image
  return pcx_read_at(start, -1, line, user, header, fd);
}

// Byte 0 alone would also take Targa files with a 10-byte identification (netpbm writes them),
// whose bytes 1 and 2 are a colour-map type and an image type: every PCX file has a known
// version and encoding 1.
bool is_pcx(const Probe& p) {
  int version = p.at(1);
  return p.at(0) == 0x0A && (version == 0 || (version >= 2 && version <= 5)) && p.at(2) == 1;
}

constexpr TypeVariant kPcxVariants[] = {{2, "PCX", true, pcx_write, kAnyDepth, false, pcx_write_limits}};

}  // namespace

const FormatRow kPcxFormat{
    .code = 2,
    .ext = "pcx",
    .probe = is_pcx,
    .read = pcx_read,
    .variants = kPcxVariants,
};

}  // namespace imgkit
