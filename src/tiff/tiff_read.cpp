// TIFF reader: header, directory chain and page selection, tags, the image header with its
// palette, strip seeking, the uncompressed and PackBits strip decoders and separate planes.
//
// Leniency: values and strips that lie past the end of the file read as zeros; a directory
// chain that loops or never ends stops at the first offset seen twice (or 65535 directories);
// a strip index beyond the offsets entry is an error rather than a read outside the table.
#include <cmath>
#include <cstring>
#include <set>

#include "core/byte_reader.h"
#include "core/decode.h"
#include "core/dib.h"
#include "core/errors.h"
#include "core/settings.h"
#include "core/stream.h"
#include "imgkit_platform.h"
#include "coding/ccitt_decode.h"
#include "tiff/tiff_read.h"

namespace imgkit {

namespace {

constexpr int kMaxEntries = 550;        // one directory's entry buffer
constexpr int kMaxDirectories = 65535;  // a longer chain is not a real file
// Widths beyond this are refused before any buffer is sized: no scanner or writer makes them,
// and they keep every row-sized buffer well inside 32-bit arithmetic.
constexpr uint32_t kMaxWidth = 1u << 24;
constexpr uint32_t kMaxLength = 1u << 24;
// A raw row beyond this comes only from nonsense sample sizes.
constexpr uint32_t kMaxRowBytes = 1u << 26;

enum : uint16_t { kByte = 1, kAscii = 2, kShort = 3, kLong = 4, kRational = 5 };

TiffRead* g_current = nullptr;

uint16_t get16(const uint8_t* p, bool be) { return tiff_get16(p, be); }
uint32_t get32(const uint8_t* p, bool be) { return tiff_get32(p, be); }

// The value field in native order. Big-endian BYTE fields of up to 4 values are swapped as one
// 16-bit value, so such a tag reads its second byte; other types are left as they lie.
TiffEntry parse_entry(const uint8_t* e, bool be) {
  TiffEntry t;
  t.tag = get16(e, be);
  t.type = get16(e + 2, be);
  t.count = get32(e + 4, be);
  const uint8_t* v = e + 8;
  uint32_t raw = get32(v, false);
  if (!be) {
    t.value = raw;
    return t;
  }
  switch (t.type) {
    case kByte:
      t.value = t.count <= 4 ? (get16(v, true) | (raw & 0xFFFF0000u)) : get32(v, true);
      break;
    case kShort:
      t.value = t.count <= 2 ? (get16(v, true) | uint32_t{get16(v + 2, true)} << 16) : get32(v, true);
      break;
    case kAscii:
    case kLong:
    case kRational:
      t.value = get32(v, true);
      break;
    default:
      t.value = raw;
  }
  return t;
}

class TagReader {
 public:
  TagReader(TiffRead& r) : r_(r), in_(r.fd, 512) {}

  StreamReader& in() { return in_; }
  uint16_t u16() { uint8_t b[2]; in_.read(b, 2); return get16(b, r_.big_endian); }
  uint32_t u32() { uint8_t b[4]; in_.read(b, 4); return get32(b, r_.big_endian); }
  bool at(uint32_t offset) { return in_.seek(r_.base + offset); }

  // The value of an entry by its type and count.
  uint32_t value(const TiffEntry& e) {
    switch (e.type) {
      case kByte:
        if (e.count <= 4) return e.value & 0xFF;
        at(e.value);
        return in_.u8();
      case kAscii:
        if (e.count <= 1) return e.value;
        at(e.value);
        return u32();
      case kShort:
        if (e.count <= 1) return e.value & 0xFFFF;
        if (e.count == 2) return e.value;
        at(e.value);
        return u16();
      case kLong:
        if (e.count == 1) return e.value;
        at(e.value);
        return u32();
      case kRational:
        at(e.value);
        return u32();  // the denominator follows
      default:
        return 0;
    }
  }
  // A RATIONAL as a whole number; a zero denominator keeps the numerator.
  uint32_t whole(const TiffEntry& e) {
    uint32_t num = value(e);
    uint32_t den = e.type == kRational ? u32() : 0;
    return den ? num / den : num;
  }
  // A string of the bitmap name or date: always ends with a zero byte inside its buffer.
  void text(const TiffEntry& e, char* dest, size_t size) {
    std::memset(dest, 0, size);
    at(e.value);
    in_.read_some(dest, size - 1);
  }

 private:
  TiffRead& r_;
  StreamReader in_;
};

// Tags that store one value into one field.
struct PlainTag {
  uint16_t tag;
  uint32_t tiff_fields::*field;
};
constexpr PlainTag kPlainTags[] = {
    {258, &tiff_fields::bits_per_sample}, {259, &tiff_fields::compression},
    {262, &tiff_fields::photometric},     {266, &tiff_fields::fill_order},
    {277, &tiff_fields::samples_per_pixel}, {278, &tiff_fields::rows_per_strip},
    {279, &tiff_fields::strip_byte_count}, {290, &tiff_fields::gray_response_unit},
    {317, &tiff_fields::predictor},       {513, &tiff_fields::jpeg_interchange_offset},
    {530, &tiff_fields::ycbcr_subsampling},
};
// Tags whose field takes the value field itself (an offset).
constexpr PlainTag kOffsetTags[] = {
    {291, &tiff_fields::gray_response_curve_offset}, {320, &tiff_fields::colour_map_offset},
    {519, &tiff_fields::jpeg_q_tables_offset},       {520, &tiff_fields::jpeg_dc_tables_offset},
    {521, &tiff_fields::jpeg_ac_tables_offset},
};

void parse_directory(TiffRead& r, TagReader& tags, const std::vector<TiffEntry>& entries) {
  tiff_fields& f = r.fields;
  tiff_fields fresh;
  // Resolution, the JPEG table offsets and the subsampling carry over between directories.
  fresh.x_resolution = f.x_resolution;
  fresh.y_resolution = f.y_resolution;
  fresh.jpeg_q_tables_offset = f.jpeg_q_tables_offset;
  fresh.jpeg_dc_tables_offset = f.jpeg_dc_tables_offset;
  fresh.jpeg_ac_tables_offset = f.jpeg_ac_tables_offset;
  fresh.ycbcr_subsampling = f.ycbcr_subsampling;
  f = fresh;
  r.offsets_entry = TiffEntry{};
  r.strip_table_loaded = false;
  uint32_t resolution_unit = 0;
  for (const TiffEntry& e : entries) {
    bool done = false;
    for (const PlainTag& t : kPlainTags) {
      if (t.tag == e.tag) {
        uint32_t v = tags.value(e);
        f.*t.field = t.tag == 258 ? (v & 0xFFFF) : v;
        done = true;
      }
    }
    for (const PlainTag& t : kOffsetTags) {
      if (t.tag == e.tag) {
        f.*t.field = e.value;
        done = true;
      }
    }
    if (done) continue;
    switch (e.tag) {
      case 256: case 322: {  // ImageWidth, TileWidth: one value whatever the count says
        TiffEntry one = e;
        one.count = 1;
        f.width = tags.value(one);
        break;
      }
      case 257: case 323: {
        TiffEntry one = e;
        one.count = 1;
        f.length = tags.value(one);
        break;
      }
      case 273: case 324:  // StripOffsets, TileOffsets
        f.first_strip_offset = tags.value(e);
        r.offsets_entry = e;
        if (e.tag == 324) f.tile_selector = 1;
        break;
      case 282: f.x_resolution = tags.whole(e); break;
      case 283: f.y_resolution = tags.whole(e); break;
      case 284:
        if (f.samples_per_pixel == 3 || f.samples_per_pixel == 4) f.planar_configuration = tags.value(e);
        break;
      case 292:  // T4Options: two-dimensional coding counts once the compression is known
        if ((tags.value(e) & 1) && f.compression == kCompressionG3) f.compression = kCompressionG3_2d;
        break;
      case 296: resolution_unit = tags.value(e); break;
      case 306: tags.text(e, settings().bitmap_date, kBitmapDateSize); break;
      case 315: tags.text(e, settings().bitmap_name, kBitmapNameSize); break;
      case 347:
        f.jpeg_tables_offset = e.value;
        f.jpeg_tables_count = e.count;
        break;
      default: break;
    }
  }
  // The fax decoders produce rows with 1 for white, so the usual WhiteIsZero of fax files is
  // already what the header wants.
  if (tiff_is_fax(f.compression)) f.photometric ^= 1;
  if (resolution_unit == 3) {
    f.x_resolution = static_cast<uint32_t>(f.x_resolution * 2.567);
    f.y_resolution = static_cast<uint32_t>(f.y_resolution * 2.567);
  }
}

// Reads a directory's entry count at an offset; -3 for more than the entry buffer holds.
int read_count(TagReader& tags, uint32_t offset, int* count) {
  if (!tags.at(offset)) return kErrBadHeader;
  uint16_t c = tags.u16();
  if (!tags.in().ok()) return kErrBadHeader;
  if (c > kMaxEntries) return kErrBadHeader;
  *count = c;
  return 0;
}

// Parses directories 0 .. page (or up to the first tiled one).
int walk_directories(TiffRead& r, TagReader& tags, uint32_t first_ifd) {
  int count = 0;
  int rc = read_count(tags, first_ifd, &count);
  if (rc < 0) return rc;
  std::set<uint32_t> seen{first_ifd};
  uint32_t parsed = 0;
  for (;;) {
    std::vector<uint8_t> raw(static_cast<size_t>(count) * 12 + 4);
    tags.in().read(raw.data(), raw.size());  // a truncated directory reads as zeros
    uint32_t next = get32(raw.data() + count * 12, r.big_endian);
    std::vector<TiffEntry> entries(count);
    for (int i = 0; i < count; ++i) entries[i] = parse_entry(raw.data() + 12 * i, r.big_endian);
    parse_directory(r, tags, entries);
    ++parsed;
    if (r.fields.tile_selector) {
      r.fields.tile_selector = r.page;
      return 0;
    }
    if (parsed > r.page) return 0;
    if (next == 0 || !seen.insert(next).second || parsed >= kMaxDirectories) return kErrPage;
    if (read_count(tags, next, &count) < 0) {
      // A directory that cannot be there ends the chain before the page.
      return tags.in().ok() ? kErrBadHeader : kErrPage;
    }
  }
}

int bit_count_of(const tiff_fields& f) {
  uint32_t s = f.samples_per_pixel, b = f.bits_per_sample;
  uint32_t p = static_cast<uint16_t>(s * b);
  if (s == 2) p = b;
  if (p == 32 || s == 3) return 24;
  if (p == 2 || p == 3) return 4;
  if (p > 8 && s == 1) return 8;
  if (b == 4 && s == 4) return 24;
  return static_cast<int>(p);
}

// Bytes of pixel data the row converter hands the line sink for this combination, so that a
// combination whose rows would be shorter than the header's rows is refused up front.
uint64_t delivered_bytes(const tiff_fields& f, uint32_t raw) {
  uint64_t w = f.width, rgb = 3 * w;
  uint32_t s = f.samples_per_pixel, b = f.bits_per_sample;
  if (f.planar_configuration == 2) return rgb;  // the combined row is a 24-bit (or 4-bit) row
  if (s >= 3) {
    if (f.photometric == 6) return rgb;
    if (f.photometric == 5 && b == 8) return rgb;
    if (f.photometric != 5 && f.photometric != 8 && (b == 4 || b == 1)) return rgb;
  }
  if (b == 16 || s == 2) return raw >= 2 * w ? w : raw;
  if (b == 2 && s == 1) return 2 * uint64_t{raw};
  return raw;
}

// The raw row the strip decoders produce: uncompressed YCbCr rows are two bytes a pixel.
uint32_t decoder_row_bytes(const tiff_fields& f) {
  if (f.compression == kCompressionNone && f.planar_configuration != 2 && f.ycbcr_subsampling != 0) {
    return static_cast<uint32_t>(((uint64_t{f.width} * f.bits_per_sample + 7) & ~uint64_t{4}) / 4);
  }
  return tiff_raw_row_bytes(f);
}

uint64_t pixel_bytes(uint32_t width, int bits) { return (uint64_t{width} * bits + 7) / 8; }

// Whether the rows the decoder of the compression delivers are as long as the header's rows.
bool rows_fit(const tiff_fields& f, int bits, uint32_t raw) {
  const uint32_t s = f.samples_per_pixel;
  switch (f.compression) {
    case kCompressionHuffman: case kCompressionG3: case kCompressionG3_2d: case kCompressionG4:
      return bits == 1;  // fax rows are 1-bit whatever the tags say
    case kCompressionJpeg:  // grey or colour rows straight from the decoder
      return f.planar_configuration == 1 && ((s == 1 && bits == 8) || (s == 3 && bits == 24));
    case kCompressionJpegTables:
      return f.planar_configuration == 1 && ((s == 1 && bits == 8) || (s >= 3 && bits == 24));
    default: {
      // Judged as a combination: also at a wide row, so that the rounding of a narrow image's
      // bytes does not let a combination with short rows through.
      tiff_fields wide = f;
      wide.width = 4096;
      return delivered_bytes(f, raw) >= pixel_bytes(f.width, bits) &&
             delivered_bytes(wide, decoder_row_bytes(wide)) >= pixel_bytes(wide.width, bits);
    }
  }
}

void read_palette(TiffRead& r, TagReader& tags, IMG_BITMAPINFOHEADER* h) {
  const tiff_fields& f = r.fields;
  uint32_t n = 1u << h->biBitCount;
  IMG_RGBQUAD* pal = palette_of(h);
  tags.at(f.gray_response_curve_offset ? f.gray_response_curve_offset : f.colour_map_offset);
  std::vector<uint16_t> v(3 * n);
  for (uint16_t& x : v) x = tags.u16();
  if (f.gray_response_curve_offset) {
    double d = 2 * std::pow(10.0, f.gray_response_unit);
    for (uint32_t i = 0; i < n; ++i) {
      auto g = static_cast<uint8_t>(255 * std::pow(0.1, v[i] / d));
      pal[i] = IMG_RGBQUAD{g, g, g, 0};
    }
    return;
  }
  // Maps written with 8-bit values are used as they are, 16-bit values by their high byte.
  auto level = [](uint16_t x) { return static_cast<uint8_t>(x >= 256 ? x >> 8 : x); };
  for (uint32_t i = 0; i < n; ++i) pal[i] = IMG_RGBQUAD{level(v[2 * n + i]), level(v[n + i]), level(v[i]), 0};
}

// Separate planes, once all of them are in the plane file: one combined row per image row.
int combine_planes(TiffRead& r) {
  const tiff_fields& f = r.fields;
  const uint32_t w = f.width, p = r.plane_row_bytes;
  const uint32_t planes = f.samples_per_pixel;
  std::vector<uint8_t> in(uint64_t{p} * planes);
  std::vector<uint8_t> row(row_size64(w, 24) + 64);
  for (uint32_t y = 0; y < f.length; ++y) {
    for (uint32_t k = 0; k < planes; ++k) {
      int64_t at = (int64_t{k} * f.length + y) * p;
      uint8_t* dst = in.data() + uint64_t{k} * p;
      if (plat_file_seek(r.plane_fd, static_cast<int32_t>(at), 0) != at ||
          plat_file_read(r.plane_fd, dst, static_cast<int>(p)) != static_cast<int>(p)) {
        std::memset(dst, 0, p);  // a plane the strips never reached
      }
    }
    const uint8_t* red = in.data();
    const uint8_t* green = red + p;
    const uint8_t* blue = green + p;
    auto bit = [](const uint8_t* s, uint32_t x) { return (s[x >> 3] >> (7 - (x & 7))) & 1; };
    if (f.bits_per_sample == 8) {
      for (uint32_t x = 0; x < w; ++x) {
        row[3 * x] = blue[x];
        row[3 * x + 1] = green[x];
        row[3 * x + 2] = red[x];
      }
    } else if (f.bits_per_sample == 1 && planes == 4) {
      // Index bits for the "dither" palette: 8 from the fourth plane, 4, 2, 1 from the others.
      const uint8_t* fourth = blue + p;
      for (uint32_t x = 0; x < w; ++x) {
        int v = bit(fourth, x) << 3 | bit(red, x) << 2 | bit(green, x) << 1 | bit(blue, x);
        row[x >> 1] = static_cast<uint8_t>(x & 1 ? (row[x >> 1] & 0xF0) | v : v << 4);
      }
    } else if (f.bits_per_sample == 1) {
      for (uint32_t x = 0; x < w; ++x) {
        row[3 * x] = bit(blue, x) ? 255 : 0;
        row[3 * x + 1] = bit(green, x) ? 255 : 0;
        row[3 * x + 2] = bit(red, x) ? 255 : 0;
      }
    }
    int rc = r.line(row.data(), r.user, static_cast<int>(y), static_cast<int>(row_size(static_cast<int32_t>(w), 24)));
    if (rc < 0) return rc;
  }
  return 0;
}

// Closes and removes the plane file on every way out of the read.
struct PlaneFile {
  TiffRead& r;
  ~PlaneFile() {
    if (r.plane_fd >= 0) plat_file_close(r.plane_fd);
    r.plane_fd = -1;
    temp_file_remove(r.plane_path);
  }
};

// Makes the read the current one for tiff_emit_row, and restores the outer one after it.
struct CurrentRead {
  TiffRead* saved;
  explicit CurrentRead(TiffRead* r) : saved(g_current) { g_current = r; }
  ~CurrentRead() { g_current = saved; }
};

int fax_row(void*, uint8_t* row, uint32_t index, uint32_t bytes) {
  return tiff_emit_row(row, index, static_cast<int>(bytes));
}

// Each strip goes to the fax decoder of the compression, which delivers its rows itself.
int decode_fax(TiffRead& r) {
  const tiff_fields& f = r.fields;
  FaxDecodeFn decode = fax_decoder_for_compression(f.compression);
  if (!decode) return kErrFormat;
  const uint32_t rps = tiff_strip_rows(f);
  uint32_t strip = 0;
  for (uint32_t row = 0; row < f.length;) {
    int rc = tiff_seek_strip(r, strip++);
    if (rc < 0) return rc;
    uint32_t rows = std::min<uint64_t>(rps, uint64_t{f.length} - row);
    rc = decode(f, r.fd, row, rows, fax_row, nullptr, nullptr);
    if (rc < 0) return rc;
    row += rows;
  }
  return 0;
}

using StripDecoder = int (*)(TiffRead&);
struct DecoderRow {
  uint32_t compression;
  StripDecoder decode;
};
constexpr DecoderRow kDecoders[] = {
    {kCompressionNone, tiff_decode_uncompressed},
    {kCompressionPackBits, tiff_decode_packbits},
    {kCompressionLzw, tiff_decode_lzw},
    {kCompressionHuffman, decode_fax},
    {kCompressionG3, decode_fax},
    {kCompressionG3_2d, decode_fax},
    {kCompressionG4, decode_fax},
    {kCompressionJpeg, tiff_decode_jpeg_tags},
    {kCompressionJpegTables, tiff_decode_jpeg_streams},
};

StripDecoder decoder_for(uint32_t compression) {
  for (const DecoderRow& d : kDecoders) {
    if (d.compression == compression) return d.decode;
  }
  return nullptr;
}

int read_tiff(TiffRead& r, IMG_HEADER_CALLBACK header) {
  TagReader tags(r);
  uint8_t h[8];
  if (!tags.at(0) || !tags.in().read(h, 8)) return kErrBadHeader;
  if (h[0] == 'M' && h[1] == 'M') {
    r.big_endian = true;
  } else if (h[0] == 'I' && h[1] == 'I') {
    r.big_endian = false;
  } else {
    return kErrFormat;
  }
  int rc = walk_directories(r, tags, get32(h + 4, r.big_endian));  // the version is not checked
  if (rc < 0) return rc;
  tiff_fields& f = r.fields;

  if (f.compression == kCompressionJpeg && f.jpeg_interchange_offset != 0) {
    // A whole JPEG interchange stream inside the file.
    ReaderFn jpeg = reader_for_extension("jpg");
    if (!jpeg) return kErrFormat;
    int64_t at = r.base + f.jpeg_interchange_offset;
    if (at > INT32_MAX || stream_seek(r.fd, static_cast<int32_t>(at), 0) != at) return kErrRead;
    return jpeg(static_cast<uint32_t>(at), r.line, r.user, header, r.fd);
  }
  StripDecoder decode = decoder_for(f.compression);
  if (!decode) return kErrFormat;
  // The JPEG decoder delivers grey, YCbCr converted to RGB, or RGB samples as stored; streams of
  // CMYK or inverted grey samples would come out in wrong colours.
  if (f.compression == kCompressionJpegTables && f.photometric != 1 && f.photometric != 2 && f.photometric != 6)
    return kErrFormat;

  if (f.width < 1 || f.length < 1 || f.width > kMaxWidth || f.length > kMaxLength) return kErrBadHeader;
  int bits = bit_count_of(f);
  if (!valid_bit_count(bits)) return kErrBadHeader;
  // Separate planes are combined from three or four planes of 8 or 1 bits; a SamplesPerPixel
  // entry after the PlanarConfiguration entry can leave another count, and other depths would
  // leave the combined rows unfilled.
  if (f.planar_configuration == 2 &&
      ((f.samples_per_pixel != 3 && f.samples_per_pixel != 4) || (f.bits_per_sample != 8 && f.bits_per_sample != 1))) {
    return kErrBadHeader;
  }
  const uint32_t raw = decoder_row_bytes(f);
  // The bit count rule multiplies in 16 bits, so absurd sample counts and sizes could still
  // name a valid depth while every row grew by thousands of bytes a pixel.
  if (f.samples_per_pixel > 4 || f.bits_per_sample == 0 || f.bits_per_sample > 64 || raw == 0 ||
      raw > kMaxRowBytes) {
    return kErrBadHeader;
  }
  if (!rows_fit(f, bits, raw)) return kErrBadHeader;

  IMG_IMAGEHEADER image{};
  IMG_BITMAPINFOHEADER* ih = &image.bmi;
  header_init(ih, static_cast<int32_t>(f.width), static_cast<int32_t>(f.length), bits,
              static_cast<int32_t>(f.x_resolution), static_cast<int32_t>(f.y_resolution));
  f.dib_row_size = row_size(static_cast<int32_t>(f.width), bits);
  r.out_bits = bits;
  if (f.colour_map_offset != 0 && f.photometric == 3 && bits <= 8) {
    read_palette(r, tags, ih);
  } else if (f.samples_per_pixel == 4 && f.bits_per_sample == 1) {
    default_palette(ih, "dither");
  } else if (bits != 24) {
    default_palette(ih, "tiff");
  }

  PlaneFile plane_file{r};
  if (f.planar_configuration == 2) {
    uint32_t b = f.bits_per_sample;
    r.plane_row_bytes = row_size(static_cast<int32_t>(f.width), b == 1 || b == 4 || b == 24 ? static_cast<int>(b) : 8);
    if (uint64_t{r.plane_row_bytes} * f.length * f.samples_per_pixel > INT32_MAX) return kErrBadHeader;
  }
  tiff_emit_setup(r, raw);

  rc = header(ih, r.user);
  if (rc < 0) return rc;
  if (f.planar_configuration == 2) {
    r.plane_fd = temp_file_open(r.plane_path, sizeof r.plane_path, 0);
    if (r.plane_fd < 0) return kErrCreate;
  }
  rc = decode(r);
  if (rc < 0) return rc;
  if (f.planar_configuration == 2) {
    rc = combine_planes(r);
    if (rc < 0) return rc;
  }
  return 1;
}

}  // namespace

TiffRead* tiff_current() { return g_current; }

uint64_t tiff_stream_size(int fd) {
  uint64_t n = stream_size(fd);
  // User hooks may not know a length: then only the table's own limit holds.
  return n > 0 ? n : uint64_t{1} << 28;
}

int tiff_seek_strip(TiffRead& r, uint32_t k) {
  const TiffEntry& e = r.offsets_entry;
  const bool tiled = r.fields.tile_selector != 0 || e.tag == 324;
  if (tiled) k = r.fields.tile_selector;
  // An index beyond the entry is a file that declares fewer strips (or tiles) than it needs.
  const int beyond = tiled ? kErrPage : kErrBadHeader;
  if (k >= e.count) return beyond;
  uint32_t offset;
  if ((e.type == kLong && e.count == 1) || (e.type == kByte && e.count < 5)) {
    offset = e.value;
  } else if (e.type == kShort && e.count < 3) {
    offset = k == 0 ? (e.value & 0xFFFF) : e.value >> 16;
  } else if (e.type == kShort || e.type == kLong) {
    const uint32_t width = e.type == kShort ? 2 : 4;
    if (!r.strip_table_loaded) {
      uint64_t size = uint64_t{e.count} * width;
      // A table cannot be larger than the file that holds it.
      if (size > tiff_stream_size(r.fd)) return kErrBadHeader;
      r.strip_table.assign(size, 0);
      int64_t at = r.base + e.value;
      if (at <= INT32_MAX && stream_seek(r.fd, static_cast<int32_t>(at), 0) == at) {
        stream_read(r.fd, r.strip_table.data(), static_cast<int>(size));
      }
      r.strip_table_loaded = true;
    }
    const uint8_t* p = r.strip_table.data() + uint64_t{k} * width;
    offset = width == 2 ? get16(p, r.big_endian) : get32(p, r.big_endian);
  } else {
    return kErrBadHeader;
  }
  int64_t at = r.base + offset;
  if (at > INT32_MAX || stream_seek(r.fd, static_cast<int32_t>(at), 0) != at) return kErrRead;
  return 0;
}

// Rows of the image (or of each plane) in strips: the decoders run this walk.
int tiff_decode_uncompressed(TiffRead& r) {
  const tiff_fields& f = r.fields;
  const uint32_t raw = r.raw_row_bytes;
  const uint32_t rps = tiff_strip_rows(f);
  const uint64_t block = std::max<uint64_t>(kReadBlockSize, raw);
  uint32_t chunk_rows = static_cast<uint32_t>(rps < f.length && uint64_t{raw} * rps < block ? rps : block / raw);
  if (chunk_rows == 0) chunk_rows = 1;
  std::vector<uint8_t> buf(uint64_t{chunk_rows} * raw + 200);
  uint32_t strip = 0;
  for (uint32_t plane = 0; plane < tiff_plane_count(f); ++plane) {
    for (uint32_t row = 0; row < f.length;) {
      int rc = tiff_seek_strip(r, strip++);
      if (rc < 0) return rc;
      uint32_t strip_end = std::min<uint64_t>(uint64_t{row} + rps, f.length);
      while (row < strip_end) {
        uint32_t rows = std::min(chunk_rows, strip_end - row);
        uint32_t want = rows * raw;
        int got = stream_read(r.fd, buf.data(), static_cast<int>(want));
        if (got <= 0) return kErrRead;
        if (static_cast<uint32_t>(got) < want) std::memset(buf.data() + got, 0, want - got);
        for (uint32_t i = 0; i < rows; ++i, ++row) {
          rc = tiff_emit_row(buf.data() + uint64_t{i} * raw, plane * f.length + row, 0);
          if (rc < 0) return rc;
        }
      }
    }
  }
  return 0;
}

int tiff_decode_packbits(TiffRead& r) {
  const tiff_fields& f = r.fields;
  const uint32_t raw = r.raw_row_bytes;
  const uint32_t rps = tiff_strip_rows(f);
  // A run may overshoot the row by up to 127 bytes; it is cut at the row's end.
  std::vector<uint8_t> out(uint64_t{raw} + 128 + 200);
  StreamReader in(r.fd);
  uint32_t strip = 0;
  for (uint32_t plane = 0; plane < tiff_plane_count(f); ++plane) {
    for (uint32_t row = 0; row < f.length;) {
      int rc = tiff_seek_strip(r, strip);
      if (rc < 0) return rc;
      int64_t at = stream_seek(r.fd, 0, 1);
      in.seek(at);
      if (strip++ == 0) {
        if (in.next() < 0) return kErrRead;
        in.seek(at);
      }
      uint32_t strip_end = std::min<uint64_t>(uint64_t{row} + rps, f.length);
      for (; row < strip_end; ++row) {
        uint32_t done = 0;
        while (done < raw) {
          int n = in.next();
          if (n < 0) break;  // past the end: the rest of the row keeps what it held
          if (n < 128) {
            uint32_t len = static_cast<uint32_t>(n) + 1;
            uint32_t take = std::min(len, raw - done);
            size_t got = in.read_some(out.data() + done, take);
            done += static_cast<uint32_t>(got);
            if (got < take) break;
            if (len > take) in.skip(len - take);
          } else if (n > 128) {
            int v = in.next();
            if (v < 0) break;
            uint32_t len = std::min<uint32_t>(257 - n, raw - done);
            std::memset(out.data() + done, v, len);
            done += len;
          }
        }
        rc = tiff_emit_row(out.data(), plane * f.length + row, 0);
        if (rc < 0) return rc;
      }
    }
  }
  return 0;
}

int tiff_read_entry(uint32_t start, IMG_LINE_CALLBACK line, void* user, IMG_HEADER_CALLBACK header, int fd) {
  TiffRead r;
  r.fd = fd;
  r.line = line;
  r.user = user;
  if (start_is_page(start)) {
    r.page = static_cast<uint32_t>(start_page(start));
    int32_t here = stream_seek(fd, 0, 1);
    if (here < 0) return kErrRead;
    r.base = here;
  } else {
    r.base = start & ~kPageFlag;
  }
  CurrentRead current(&r);
  return read_tiff(r, header);
}

}  // namespace imgkit
