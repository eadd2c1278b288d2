// The TIFF writers by compression: none, PackBits, LZW (strips of about 8000 bytes of rows),
// Deflate (strips of about 1 MiB of rows),
// the CCITT codings through the fax encoders, and JPEG through the JPEG encoder as one whole
// interchange stream. All share the directory of tiff_write_directory.
//
// Beyond the fixed layout, the writer makes every file show what the image shows: a 1-bit
// image whose palette puts white first has its bits inverted (the file's photometric rules
// fix black and white), an 8-bit grey palette other than the plain ramp 0..255 keeps its
// levels in a colour map, and sizes beyond 16 bits are written as 32-bit fields.
#include "tiff/tiff_write.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "codecs/jpeg/jpeg_encode.h"
#include "coding/ccitt_encode.h"
#include "coding/deflate_block.h"
#include "core/byte_order.h"
#include "core/dib.h"
#include "core/errors.h"
#include "core/stream.h"
#include "core/work_buffer.h"
#include "tiff/tiff_fields.h"
#include "tiff/tiff_write_directory.h"
#include "tiff/tiff_write_lzw.h"

namespace imgkit {

namespace {

constexpr uint32_t kLzwStripTarget = 8000;  // bytes of DIB rows per LZW strip at most
constexpr size_t kOutputBlock = 65536;
// libdeflate's lowest level whose strips of photographs are no larger than zlib's default
// level (6) makes them; level 6 is faster still but its strips are a few per cent larger.
constexpr int kDeflateLevel = 7;
// Bytes of stored rows per Deflate strip at most (one row when a row is larger): what a save
// holds at a time. A strip of 1 MiB loses the dictionary of the rows before it, which costs
// photographs under 0.2 % against one strip of the whole image; strips of 256 KiB cost 0.7 %,
// and strips of one row (8 KB) 5 to 12 %.
constexpr uint32_t kDeflateStripTarget = 1u << 20;

// One save: the image, the page's layout and place, and the rows as they are fetched.
struct TiffSave {
  int fd;
  const IMG_BITMAPINFOHEADER* header;
  IMG_FETCH_CALLBACK fetch;
  void* context;
  int bits;
  uint32_t width, height;
  uint32_t dib_row;     // bytes fetched per row
  uint32_t packed_row;  // (bits * width + 7) / 8: the bytes stored per row
  bool invert;          // 1-bit with white first in the palette
  TiffPageLayout layout;
  TiffPagePlace place;
  uint8_t* row = nullptr;
  uint8_t* out = nullptr;  // kOutputBlock bytes of pending output
  size_t out_n = 0;
};

inline int luminance(const IMG_RGBQUAD& c) { return (30 * c.rgbRed + 59 * c.rgbGreen + 11 * c.rgbBlue) / 100; }

bool palette_is_ramp(const IMG_RGBQUAD* palette) {
  for (int i = 0; i < 256; ++i) {
    if (palette[i].rgbRed != i || palette[i].rgbGreen != i || palette[i].rgbBlue != i) return false;
  }
  return true;
}

int flush(TiffSave* s) {
  if (s->out_n == 0) return kOk;
  bool ok = stream_write(s->fd, s->out, static_cast<int>(s->out_n)) == static_cast<int>(s->out_n);
  s->out_n = 0;
  return ok ? kOk : kErrWrite;
}

int emit(TiffSave* s, const uint8_t* data, size_t n) {
  while (n > 0) {
    if (s->out_n == kOutputBlock) {
      if (int r = flush(s)) return r;
    }
    size_t take = std::min(n, kOutputBlock - s->out_n);
    std::memcpy(s->out + s->out_n, data, take);
    s->out_n += take;
    data += take;
    n -= take;
  }
  return kOk;
}

// Fetches row y and puts its stored form in s->row: red, green, blue for 24 bits; black as 0
// for 1 bit.
int fetch_row(TiffSave* s, uint32_t y) {
  int r = s->fetch(s->context, s->row, static_cast<int>(y), static_cast<int>(s->dib_row));
  if (r < 0) return r;
  if (s->bits == 24) {
    // The bounds in locals: every byte stored could otherwise alias them and force a reload
    // at each pixel, and the loop could not be vectorized.
    uint8_t* const row = s->row;
    const size_t n = 3 * size_t{s->width};
    for (size_t i = 0; i < n; i += 3) std::swap(row[i], row[i + 2]);
  } else if (s->invert) {
    for (uint32_t i = 0; i < s->packed_row; ++i) s->row[i] = static_cast<uint8_t>(~s->row[i]);
  }
  return kOk;
}

using StripWriter = int (*)(TiffSave*);

int write_none(TiffSave* s) {
  for (uint32_t y = 0; y < s->height; ++y) {
    if (int r = fetch_row(s, y)) return r;
    if (int r = emit(s, s->row, s->packed_row)) return r;
  }
  return flush(s);
}

int write_packbits(TiffSave* s) {
  auto* packed = static_cast<uint8_t*>(tracked_alloc(2 * size_t{s->packed_row} + 2));
  if (!packed) return kErrMemory;
  for (uint32_t y = 0; y < s->height; ++y) {
    if (int r = fetch_row(s, y)) return r;
    size_t n = tiff_packbits(s->row, s->packed_row, packed);
    if (int r = emit(s, packed, n)) return r;
  }
  return flush(s);
}

bool lzw_sink(void* context, const uint8_t* data, size_t n) { return emit(static_cast<TiffSave*>(context), data, n) == kOk; }

// A page of several strips: the offset and byte count arrays go at D, ahead of the strips, and
// each entry is filled in as its strip is finished. With one strip the data start at D and
// write_page patches the single byte count.
struct StripTable {
  TiffSave* s;
  uint64_t strip_start = 0;
  uint32_t k = 0;

  int begin() {
    const uint32_t strips = s->layout.strips, D = s->place.data;
    strip_start = D;
    if (strips == 1) return kOk;
    if (strip_start + 8 * uint64_t{strips} > UINT32_MAX) return kErrWrite;  // arrays past 32-bit offsets
    std::vector<uint8_t> arrays(8 * size_t{strips}, 0);
    store_u32le(arrays.data(), D + 8 * strips);
    strip_start += 8 * uint64_t{strips};
    return emit(s, arrays.data(), arrays.size());
  }
  // Strip k has been emitted and took `bytes`.
  int end_strip(uint64_t bytes) {
    const uint32_t strips = s->layout.strips, D = s->place.data;
    if (strip_start + bytes > UINT32_MAX) return kErrWrite;
    if (strips > 1) {
      if (int r = flush(s)) return r;
      if (int r = tiff_patch_u32(s->place, D + 4 * strips + 4 * k, static_cast<uint32_t>(bytes))) return r;
      if (k + 1 < strips) {
        if (int r = tiff_patch_u32(s->place, D + 4 * (k + 1), static_cast<uint32_t>(strip_start + bytes))) return r;
      }
    }
    strip_start += bytes;
    ++k;
    return kOk;
  }
};

int write_lzw(TiffSave* s) {
  // The encoder object lives behind its table, at the first offset its alignment allows.
  constexpr size_t align = alignof(TiffLzwEncoder);
  constexpr size_t object_at = (TiffLzwEncoder::table_bytes() + align - 1) / align * align;
  void* table = tracked_alloc(object_at + sizeof(TiffLzwEncoder));
  if (!table) return kErrMemory;
  auto* lzw = new (static_cast<uint8_t*>(table) + object_at) TiffLzwEncoder(table, lzw_sink, s);
  const uint32_t strips = s->layout.strips, rows = s->layout.rows_per_strip;
  StripTable table_of_strips{s};
  if (int r = table_of_strips.begin()) return r;
  for (uint32_t k = 0; k < strips; ++k) {
    if (!lzw->start()) return kErrWrite;
    uint64_t before = lzw->bytes_out();
    for (uint32_t y = k * rows; y < std::min(s->height, (k + 1) * rows); ++y) {
      if (int r = fetch_row(s, y)) return r;
      if (!lzw->add(s->row, s->packed_row)) return kErrWrite;
    }
    if (!lzw->finish()) return kErrWrite;
    if (int r = table_of_strips.end_strip(lzw->bytes_out() - before)) return r;
  }
  return flush(s);
}

// The fax encoders code the picture as it looks (they complement the bits themselves when
// palette entry 0 is the lighter one) and honour the fill order where the TIFF says 2.
int write_huffman(TiffSave* s) {
  return ccitt_encode_runlength(s->fd, s->header, s->fetch, s->context, FaxBitOrder::kLsbFirst, 2);
}
int write_g3(TiffSave* s) {
  return ccitt_encode_runlength(s->fd, s->header, s->fetch, s->context, FaxBitOrder::kLsbFirst, 3);
}
int write_g4(TiffSave* s) { return ccitt_encode_g4(s->fd, s->header, s->fetch, s->context, FaxBitOrder::kLsbFirst); }

// Strips of about kDeflateStripTarget bytes of rows, each deflated in one call from a buffer
// of its rows, so that a save holds one strip whatever the image's size; 8-bit grey and 24-bit
// rows go through the horizontal predictor first, which is what makes Deflate pay on
// photographs.
int write_deflate(TiffSave* s) {
  BlockDeflater deflater(kDeflateLevel);
  if (!deflater) return kErrMemory;
  const uint32_t strips = s->layout.strips, rows_per_strip = s->layout.rows_per_strip;
  const uint64_t strip_bytes = uint64_t{s->packed_row} * rows_per_strip;
  WorkBuffer<uint8_t> rows, packed;
  if (!rows.allocate(strip_bytes)) return kErrMemory;
  if (!packed.allocate(deflater.bound(static_cast<size_t>(strip_bytes)))) return kErrMemory;
  const uint32_t step = s->bits == 24 ? 3 : 1;
  StripTable table{s};
  if (int r = table.begin()) return r;
  for (uint32_t k = 0; k < strips; ++k) {
    const uint32_t first = k * rows_per_strip, last = std::min(s->height, first + rows_per_strip);
    for (uint32_t y = first; y < last; ++y) {
      if (int r = fetch_row(s, y)) return r;
      uint8_t* const row = s->row;
      uint8_t* const to = rows.data() + uint64_t{y - first} * s->packed_row;
      if (s->layout.predictor == 2) {
        const uint32_t n = s->packed_row;
        for (uint32_t i = 0; i < n && i < step; ++i) to[i] = row[i];
        for (uint32_t i = step; i < n; ++i) to[i] = static_cast<uint8_t>(row[i] - row[i - step]);
      } else {
        std::memcpy(to, row, s->packed_row);
      }
    }
    const size_t in_n = static_cast<size_t>(uint64_t{s->packed_row} * (last - first));
    const size_t n = deflater.deflate(rows.data(), in_n, packed.data(), packed.size());
    if (n == 0) return kErrMemory;
    if (int r = emit(s, packed.data(), n)) return r;
    if (int r = table.end_strip(n)) return r;
  }
  return flush(s);
}

// A whole interchange stream at D; its length is patched in as for every compressed strip.
int write_jpeg(TiffSave* s) { return jpeg_write(s->fd, s->header, s->fetch, s->context); }

bool takes(uint32_t compression, int bits) {
  switch (compression) {
    case kCompressionPackBits:
    case kCompressionHuffman:
    case kCompressionG3:
    case kCompressionG4: return bits == 1;
    case kCompressionJpeg: return bits == 8 || bits == 24;
    default: return bits == 1 || bits == 4 || bits == 8 || bits == 24;
  }
}

void describe(TiffSave* s) {
  TiffPageLayout& l = s->layout;
  const IMG_RGBQUAD* palette = palette_of(s->header);
  l.width = s->width;
  l.height = s->height;
  l.bits = s->bits;
  l.palette = palette;
  l.dpi_x = s->header->biXPelsPerMeter;
  l.dpi_y = s->header->biYPelsPerMeter;
  const bool fax = tiff_is_fax(l.compression);
  if (s->bits == 1) {
    s->invert = luminance(palette[0]) > luminance(palette[1]);
    l.photometric = static_cast<uint16_t>(fax ? kPhotometricWhiteIsZero : kPhotometricBlackIsZero);
  } else if (l.compression == kCompressionJpeg) {
    // The JPEG encoder writes grey palettes as one component of their levels, others as colour,
    // and colour as YCbCr with chroma halved across: the directory says so, since readers take
    // the photometric and subsampling of an old-style JPEG TIFF from its tags.
    if (!jpeg_writes_grey(s->header)) l.bits = 24, l.photometric = kPhotometricYCbCr;
    else l.photometric = kPhotometricBlackIsZero;
  } else if (s->bits == 24) {
    l.photometric = 2;
  } else if (s->bits == 8 && palette_is_ramp(palette)) {
    l.photometric = kPhotometricBlackIsZero;
  } else {
    l.colour_map = true;
    l.photometric = 3;
  }
  if (l.compression == kCompressionDeflate && (s->bits == 24 || (s->bits == 8 && !l.colour_map))) l.predictor = 2;
  if (l.compression == kCompressionLzw || l.compression == kCompressionDeflate) {
    l.rows_per_strip = l.compression == kCompressionLzw
                           ? std::clamp<uint32_t>(kLzwStripTarget / s->dib_row, 1, s->height)
                           : std::clamp<uint32_t>(kDeflateStripTarget / s->packed_row, 1, s->height);
    l.strips = (s->height + l.rows_per_strip - 1) / l.rows_per_strip;
  } else {
    l.rows_per_strip = s->height;
    l.strips = 1;
  }
  l.strip_bytes = static_cast<uint32_t>(std::min<uint64_t>(uint64_t{s->height} * s->packed_row, UINT32_MAX));
}

// The directory, the strips and the patched byte count; the page is linked in afterwards.
int write_page(TiffSave* s, uint32_t compression, StripWriter strip_writer) {
  if (int r = tiff_write_page_directory(s->layout, &s->place)) return r;
  if (int r = strip_writer(s)) return r;
  const bool patch = compression != kCompressionNone && s->layout.strips == 1;
  if (patch) {
    int64_t end = tiff_offset_now(s->place);
    if (end < s->place.data || end - s->place.data > UINT32_MAX) return kErrWrite;
    return tiff_patch_u32(s->place, s->place.byte_counts_field, static_cast<uint32_t>(end - s->place.data));
  }
  return kOk;
}

int tiff_write(int fd, const IMG_BITMAPINFOHEADER* header, IMG_FETCH_CALLBACK fetch, void* context,
               uint32_t compression, StripWriter strip_writer) {
  const int bits = header->biBitCount;
  if (!takes(compression, bits)) return kErrDepth;
  if (header->biWidth < 1 || header->biHeight < 1) return kErrBadHeader;
  TiffSave s{};
  s.fd = fd;
  s.header = header;
  s.fetch = fetch;
  s.context = context;
  s.bits = bits;
  s.width = static_cast<uint32_t>(header->biWidth);
  s.height = static_cast<uint32_t>(header->biHeight);
  s.dib_row = row_size(header->biWidth, bits);
  s.packed_row = static_cast<uint32_t>((uint64_t{s.width} * bits + 7) / 8);
  if (s.dib_row == 0 || s.dib_row > INT32_MAX) return kErrBadHeader;
  s.layout.compression = compression;
  // The coders' own limits before the file is touched.
  if (tiff_is_fax(compression)) {
    if (int r = ccitt_encode_limits(header)) return r;
  } else if (compression == kCompressionJpeg) {
    if (int r = jpeg_encode_limits(header)) return r;
  }
  describe(&s);

  s.row = static_cast<uint8_t*>(tracked_alloc(s.dib_row));
  s.out = static_cast<uint8_t*>(tracked_alloc(kOutputBlock));
  if (!s.row || !s.out) return kErrMemory;

  if (int r = tiff_place_page(fd, &s.place)) return r;
  // Offsets and byte counts are 32 bits: rows that would end past them are refused before a
  // byte of the page is written (the directory and its values take well under 8 KB).
  // Compressed strips are measured as they are written.
  if (compression == kCompressionNone &&
      uint64_t{s.place.directory} + 8192 + uint64_t{s.packed_row} * s.height > UINT32_MAX) {
    tiff_abandon_page(s.place);
    return kErrWrite;
  }
  int r = write_page(&s, compression, strip_writer);
  if (r == kOk) r = tiff_link_page(s.place);
  if (r != kOk) tiff_abandon_page(s.place);
  return r;
}

}  // namespace

int tiff_write_none(int fd, const IMG_BITMAPINFOHEADER* header, IMG_FETCH_CALLBACK fetch, void* context) {
  return tiff_write(fd, header, fetch, context, kCompressionNone, write_none);
}
int tiff_write_packbits(int fd, const IMG_BITMAPINFOHEADER* header, IMG_FETCH_CALLBACK fetch, void* context) {
  return tiff_write(fd, header, fetch, context, kCompressionPackBits, write_packbits);
}
int tiff_write_lzw(int fd, const IMG_BITMAPINFOHEADER* header, IMG_FETCH_CALLBACK fetch, void* context) {
  return tiff_write(fd, header, fetch, context, kCompressionLzw, write_lzw);
}
int tiff_write_huffman(int fd, const IMG_BITMAPINFOHEADER* header, IMG_FETCH_CALLBACK fetch, void* context) {
  return tiff_write(fd, header, fetch, context, kCompressionHuffman, write_huffman);
}
int tiff_write_g3(int fd, const IMG_BITMAPINFOHEADER* header, IMG_FETCH_CALLBACK fetch, void* context) {
  return tiff_write(fd, header, fetch, context, kCompressionG3, write_g3);
}
int tiff_write_g4(int fd, const IMG_BITMAPINFOHEADER* header, IMG_FETCH_CALLBACK fetch, void* context) {
  return tiff_write(fd, header, fetch, context, kCompressionG4, write_g4);
}
int tiff_write_jpeg(int fd, const IMG_BITMAPINFOHEADER* header, IMG_FETCH_CALLBACK fetch, void* context) {
  return tiff_write(fd, header, fetch, context, kCompressionJpeg, write_jpeg);
}

int tiff_write_deflate(int fd, const IMG_BITMAPINFOHEADER* header, IMG_FETCH_CALLBACK fetch, void* context) {
  return tiff_write(fd, header, fetch, context, kCompressionDeflate, write_deflate);
}

}  // namespace imgkit
