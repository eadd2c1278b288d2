// TIFF reader: the entry, the checks of a directory's fields against what the strip decoders
// deliver, the image header with its palette, and the strip decoder of each compression.
// Directories, strips and planes have files of their own.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/decode.h"
#include "core/dib.h"
#include "core/errors.h"
#include "core/stream.h"
#include "imgkit_platform.h"
#include "tiff/tiff_read.h"

namespace imgkit {

namespace {

// Widths beyond this are refused before any buffer is sized: no scanner or writer makes them,
// and they keep every row-sized buffer well inside 32-bit arithmetic.
constexpr uint32_t kMaxWidth = 1u << 24;
constexpr uint32_t kMaxLength = 1u << 24;
// A raw row beyond this comes only from nonsense sample sizes.
constexpr uint32_t kMaxRowBytes = 1u << 26;
constexpr uint32_t kSampleFormatFloat = 3;  // SampleFormat: IEEE floating point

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
    if (f.photometric == 2 && s == 3 && b == 16) return rgb;
    if (f.photometric == 5 && b == 8) return rgb;
    if (f.photometric != 5 && f.photometric != 8 && (b == 4 || b == 1)) return rgb;
  }
  if (b == 16 || s == 2) return raw >= 2 * w ? w : raw;
  if (b == 2 && s == 1) return 2 * uint64_t{raw};
  return raw;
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
             delivered_bytes(wide, static_cast<uint32_t>(tiff_raw_row_bytes(wide, wide.width))) >=
                 pixel_bytes(wide.width, bits);
    }
  }
}

// 2- and 4-bit grey at the file's own levels: 4-bit index i is 17 i, and the 2-bit value v,
// delivered as index 4v, is 85 v (2-bit rows are not inverted, so WhiteIsZero turns it round).
void grey_palette(const tiff_fields& f, IMG_BITMAPINFOHEADER* h) {
  IMG_RGBQUAD* pal = palette_of(h);
  auto grey = [](int g) { auto v = static_cast<uint8_t>(g); return IMG_RGBQUAD{v, v, v, 0}; };
  if (f.bits_per_sample == 4) {
    for (int i = 0; i < 16; ++i) pal[i] = grey(17 * i);
  } else {
    const bool white_is_zero = f.photometric == kPhotometricWhiteIsZero;
    for (int v = 0; v < 4; ++v) pal[4 * v] = grey(white_is_zero ? 255 - 85 * v : 85 * v);
  }
}

// Sample sizes the row converter knows. Others (12-bit, 32-bit) would pass the row-length
// checks and come out as their bytes taken for pixels.
bool sample_size_converted(const tiff_fields& f) {
  if (tiff_is_fax(f.compression)) return true;  // fax rows are 1-bit whatever the tags say
  const uint32_t b = f.bits_per_sample;
  if (f.compression == kCompressionJpeg || f.compression == kCompressionJpegTables) return b == 8;
  return b == 1 || b == 2 || b == 4 || b == 8 || b == 16;
}

void read_palette(TiffRead& r, IMG_BITMAPINFOHEADER* h) {
  const tiff_fields& f = r.fields;
  const uint32_t n = 1u << h->biBitCount;
  IMG_RGBQUAD* pal = palette_of(h);
  if (f.gray_response_curve_offset) {
    std::vector<uint16_t> v = tiff_read_shorts(r, f.gray_response_curve_offset, n);
    double d = 2 * std::pow(10.0, f.gray_response_unit);
    for (uint32_t i = 0; i < n; ++i) {
      auto g = static_cast<uint8_t>(255 * std::pow(0.1, v[i] / d));
      pal[i] = IMG_RGBQUAD{g, g, g, 0};
    }
    return;
  }
  // A map has 2^BitsPerSample entries a channel; 2-bit indices come out of the row converter
  // as the 4-bit indices 4v, so their entries are spread out the same way.
  const uint32_t entries = f.bits_per_sample < 8 ? std::min(n, 1u << f.bits_per_sample) : n;
  const uint32_t step = n / entries;
  std::vector<uint16_t> v = tiff_read_shorts(r, f.colour_map_offset, 3 * entries);
  // TIFF maps are 16-bit, but some writers put 8-bit values in them: a map none of whose
  // values reaches 256 is taken as such. The choice is the whole map's, so that a dark 16-bit
  // value such as 179 stays dark.
  const bool sixteen_bit = std::any_of(v.begin(), v.end(), [](uint16_t x) { return x >= 256; });
  auto level = [sixteen_bit](uint16_t x) { return static_cast<uint8_t>(sixteen_bit ? x >> 8 : x); };
  for (uint32_t i = 0; i < entries; ++i) {
    pal[i * step] = IMG_RGBQUAD{level(v[2 * entries + i]), level(v[entries + i]), level(v[i]), 0};
  }
}

constexpr TiffCompression kCompressions[] = {
    {kCompressionNone, IMG_TYPE_TIFF, tiff_decode_uncompressed},
    {kCompressionPackBits, IMG_TYPE_TIFF_PACKBITS, tiff_decode_packbits},
    {kCompressionLzw, IMG_TYPE_TIFF_LZW, tiff_decode_lzw},
    {kCompressionDeflate, IMG_TYPE_TIFF_DEFLATE, tiff_decode_deflate},
    {kCompressionDeflateOld, IMG_TYPE_TIFF_DEFLATE, tiff_decode_deflate},
    {kCompressionHuffman, IMG_TYPE_TIFF_HUFFMAN, tiff_decode_fax},
    {kCompressionG3, IMG_TYPE_TIFF_G3, tiff_decode_fax},
    {kCompressionG3_2d, IMG_TYPE_TIFF_G3_2D, tiff_decode_fax},
    {kCompressionG4, IMG_TYPE_TIFF_G4, tiff_decode_fax},
    {kCompressionJpeg, IMG_TYPE_TIFF_JPEG, tiff_decode_jpeg_tags},
    {kCompressionJpegTables, IMG_TYPE_TIFF_JPEG, tiff_decode_jpeg_streams},
};

StripDecoder decoder_for(uint32_t compression) {
  const TiffCompression* c = tiff_compression(compression);
  return c ? c->decode : nullptr;
}

// YCbCr samples stored raw: 8-bit chunky data units of 1, 2 or 4 samples across and down
// (TIFF 6.0 allows no others), strips of whole units. Other layouts would be cut into rows
// at the wrong places.
bool ycbcr_units_read(const tiff_fields& f, bool tiled) {
  const bool jpeg = f.compression == kCompressionJpeg || f.compression == kCompressionJpegTables;
  if (f.photometric != kPhotometricYCbCr || jpeg) return true;
  if (f.planar_configuration == 2 || f.samples_per_pixel != 3 || f.bits_per_sample != 8) return false;
  const TiffYcbcrUnits u = tiff_ycbcr_units(f);
  auto factor = [](uint32_t v) { return v == 1 || v == 2 || v == 4; };
  if (!factor(u.h) || !factor(u.v)) return false;
  const uint32_t rows = tiled ? f.tile_length : tiff_strip_rows(f);
  return rows % u.v == 0 || rows >= f.length;
}

// A tiled layout the walk can assemble: tiles of a size, as many offsets as tiles, and tiles
// not so much wider than the image that decoding their unseen part would be most of the work
// (the tile rows below the image are never decoded).
constexpr uint64_t kMaxPaddingPixels = uint64_t{1} << 24;
bool tiles_fit(const TiffRead& r) {
  const tiff_fields& f = r.fields;
  if (f.tile_width < 1 || f.tile_length < 1 || f.tile_width > kMaxWidth || f.tile_length > kMaxLength) return false;
  const uint64_t tiles = tiff_tiles_across(f) * tiff_tiles_down(f) * tiff_plane_count(f);
  if (tiles > r.offsets_entry.count) return false;  // a tile without an offset
  const uint64_t padding = tiff_tiles_across(f) * f.tile_width - f.width;
  return padding <= 3 * uint64_t{f.width} || padding <= kMaxPaddingPixels / f.length;
}

int read_tiff(TiffRead& r, IMG_HEADER_CALLBACK header) {
  uint32_t first_ifd = 0;
  int rc = tiff_read_file_header(r, &first_ifd);
  if (rc < 0) return rc;
  rc = tiff_read_directories(r, first_ifd);
  if (rc < 0) return rc;
  tiff_fields& f = r.fields;

  const bool interchange = f.compression == kCompressionJpeg && f.jpeg_interchange_offset != 0;
  const int scan_in_strips = interchange ? tiff_jpeg_scan_in_strips(r) : 0;
  if (scan_in_strips < 0 && scan_in_strips != kErrBadHeader) return scan_in_strips;
  if (interchange && scan_in_strips != 1) {
    return tiff_decode_jpeg_whole(r, header);  // a whole JPEG interchange stream inside the file
  }
  StripDecoder decode = interchange ? tiff_decode_jpeg_interchange : decoder_for(f.compression);
  if (!decode) return kErrFormat;
  // The JPEG decoder delivers grey, YCbCr converted to RGB, or RGB samples as stored; streams of
  // CMYK or inverted grey samples would come out in wrong colours.
  const bool jpeg_cmyk = f.photometric == kPhotometricSeparated && f.samples_per_pixel == 4;
  if (f.compression == kCompressionJpegTables && f.photometric != 1 && f.photometric != 2 && f.photometric != 6 &&
      !jpeg_cmyk)
    return kErrFormat;

  if (f.width < 1 || f.length < 1 || f.width > kMaxWidth || f.length > kMaxLength) return kErrBadHeader;
  // Samples the converter takes once narrowed to 8 bits: 12 and 32 bits, 32-bit floats, and
  // 16 bits with an extra sample (grey and alpha, RGBA, CMYK). The checks below judge the
  // rows as they will be after that; the decoders still see the stored rows.
  const uint32_t stored_bits = f.bits_per_sample;
  const bool raw_samples = f.compression != kCompressionJpeg && f.compression != kCompressionJpegTables &&
                           !tiff_is_fax(f.compression) && f.photometric != kPhotometricYCbCr;
  if (raw_samples && (stored_bits == 12 || stored_bits == 32 || (stored_bits == 16 && (f.samples_per_pixel == 2 || f.samples_per_pixel == 4)))) {
    const bool is_float = f.sample_format == kSampleFormatFloat && stored_bits == 32;
    const bool unsigned_int = f.sample_format == 1;
    // Differencing is undone on 8- and 16-bit samples only.
    if ((is_float || unsigned_int) && (f.predictor == 1 || stored_bits == 16)) {
      r.narrow_bits = stored_bits;
      r.narrow_float = is_float;
    }
  }
  tiff_fields view = f;  // the rows as the converter will take them
  if (r.narrow_bits) {
    view.bits_per_sample = 8;
    view.sample_format = 1;
  }
  int bits = bit_count_of(view);
  // Palette indices with an alpha sample become the colours they stand for, over white.
  const bool palette_alpha = f.photometric == kPhotometricPalette && f.samples_per_pixel == 2 &&
                             view.bits_per_sample == 8 && f.planar_configuration == 1 && f.colour_map_offset != 0 &&
                             (f.extra_samples == kExtraAssociatedAlpha || f.extra_samples == kExtraUnassociatedAlpha);
  if (palette_alpha) bits = 24;
  if (!valid_bit_count(bits)) return kErrBadHeader;
  // Separate planes are combined from three or four planes of 8, 16 or 1 bits, or from 8- or
  // 16-bit grey and alpha; a SamplesPerPixel entry after the PlanarConfiguration entry can
  // leave another count, and other depths would leave the combined rows unfilled.
  const uint32_t plane_bits = view.bits_per_sample;
  if (f.planar_configuration == 2 &&
      ((f.samples_per_pixel != 3 && f.samples_per_pixel != 4 && f.samples_per_pixel != 2) ||
       (plane_bits != 8 && plane_bits != 16 && plane_bits != 1) || (f.samples_per_pixel == 2 && plane_bits == 1))) {
    return kErrBadHeader;
  }
  // Two samples are a colour sample and an extra one, of whole bytes: packed smaller samples
  // would be taken a byte at a time.
  if (f.samples_per_pixel == 2 && view.bits_per_sample != 8 && !tiff_is_fax(f.compression)) return kErrBadHeader;
  // The bit count rule multiplies in 16 bits, so absurd sample counts and sizes could still
  // name a valid depth while every row grew by thousands of bytes a pixel.
  if (f.samples_per_pixel > 4 || f.bits_per_sample == 0 || f.bits_per_sample > 64) return kErrBadHeader;
  r.tiled = r.offsets_entry.tag == kTagTileOffsets;
  if (r.tiled && !tiles_fit(r)) return kErrBadHeader;
  if (!ycbcr_units_read(f, r.tiled)) return kErrBadHeader;
  // Rows are decoded at the tile's width, and delivered at the image's.
  r.unit.width = r.tiled ? f.tile_width : f.width;
  r.unit.rows = r.tiled ? f.tile_length : tiff_strip_rows(f);
  r.unit.across = r.tiled ? static_cast<uint32_t>(tiff_tiles_across(f)) : 1;
  r.unit.lines = tiff_ycbcr_units(f).v;
  const uint64_t raw64 = std::max(tiff_raw_row_bytes(f, f.width), tiff_raw_row_bytes(f, r.unit.width));
  if (raw64 == 0 || raw64 > kMaxRowBytes) return kErrBadHeader;
  const uint32_t raw = static_cast<uint32_t>(tiff_raw_row_bytes(f, r.unit.width));
  // Signed and floating-point samples would come out as their bytes taken for levels: a clear
  // refusal until they are read.
  if (view.sample_format != 1) return kErrFormat;
  tiff_fields unit_fields = view;
  unit_fields.width = r.unit.width;
  // Palette rows with alpha are judged as the index rows they hold; the colour rows are made
  // from them.
  const int judged_bits = palette_alpha ? 8 : bits;
  if (!rows_fit(view, judged_bits, static_cast<uint32_t>(tiff_raw_row_bytes(view, f.width))) ||
      !rows_fit(unit_fields, judged_bits, static_cast<uint32_t>(tiff_raw_row_bytes(view, r.unit.width))) ||
      !sample_size_converted(view)) {
    return kErrBadHeader;
  }

  IMG_IMAGEHEADER image{};
  IMG_BITMAPINFOHEADER* ih = &image.bmi;
  header_init(ih, static_cast<int32_t>(f.width), static_cast<int32_t>(f.length), bits,
              static_cast<int32_t>(f.x_resolution), static_cast<int32_t>(f.y_resolution));
  f.dib_row_size = row_size(static_cast<int32_t>(f.width), bits);
  r.unit.row_bytes = row_size(static_cast<int32_t>(r.unit.width), bits);
  r.out_bits = bits;
  if (palette_alpha) {
    IMG_IMAGEHEADER map{};
    header_init(&map.bmi, 1, 1, 8);
    read_palette(r, &map.bmi);
    r.alpha_palette.assign(map.palette, map.palette + 256);
  } else if (f.colour_map_offset != 0 && f.photometric == 3 && bits <= 8) {
    read_palette(r, ih);
  } else if (f.samples_per_pixel == 4 && f.bits_per_sample == 1) {
    default_palette(ih, "dither");
  } else if (bits != 24) {
    default_palette(ih, "tiff");
    const bool grey = f.photometric == kPhotometricWhiteIsZero || f.photometric == kPhotometricBlackIsZero;
    if (grey && f.samples_per_pixel == 1 && (f.bits_per_sample == 2 || f.bits_per_sample == 4)) grey_palette(f, ih);
  }

  TiffPlaneFile plane_file{r};
  if (f.planar_configuration == 2) {
    r.plane_row_bytes = row_size(static_cast<int32_t>(f.width), tiff_plane_bits(f));
    if (uint64_t{r.plane_row_bytes} * f.length * f.samples_per_pixel > INT32_MAX) return kErrBadHeader;
  }
  rc = tiff_emit_setup(r, raw);
  if (rc < 0) return rc;

  rc = header(ih, r.sink_user);
  if (rc < 0) return rc;
  if (f.planar_configuration == 2) {
    r.plane_fd = temp_file_open(r.plane_path, sizeof r.plane_path, 0);
    if (r.plane_fd < 0) return kErrCreate;
    r.line = tiff_plane_file_line;
    r.user = &r;
  }
  rc = decode(r);
  if (rc < 0) return rc;
  if (f.planar_configuration == 2) {
    rc = tiff_combine_planes(r);
    if (rc < 0) return rc;
  }
  return 1;
}

}  // namespace

const TiffCompression* tiff_compression(uint32_t compression) {
  for (const TiffCompression& c : kCompressions) {
    if (c.compression == compression) return &c;
  }
  return nullptr;
}

int tiff_read_entry(uint32_t start, IMG_LINE_CALLBACK line, void* user, IMG_HEADER_CALLBACK header, int fd) {
  TiffRead r;
  r.fd = fd;
  r.line = r.sink_line = line;
  r.user = r.sink_user = user;
  if (start_is_page(start)) {
    r.page = static_cast<uint32_t>(start_page(start));
    int32_t here = stream_seek(fd, 0, 1);
    if (here < 0) return kErrRead;
    r.base = here;
  } else {
    r.base = start & ~kPageFlag;
  }
  return read_tiff(r, header);
}

}  // namespace imgkit
