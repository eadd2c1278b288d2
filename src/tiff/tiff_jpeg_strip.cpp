// JPEG in TIFF strips: compression 6 with its tables in tags (the old TIFF 6.0 scheme, one
// entropy-coded segment per strip), and compression 7 (each strip or tile a JPEG stream whose
// tables lie in the JPEGTables tag). Both go through the JPEG decoder's entropy decoding,
// transform and colour conversion.
//
// Leniency: past the end of a compression 6 strip's data the entropy decoder reads zero bits
// for a while (then the strip ends with -12); several strips are joined, each strip's rows
// following the previous strip's.
#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "codecs/jpeg_decode.h"
#include "codecs/jpeg_output.h"
#include "codecs/jpeg_sequential.h"
#include "coding/jpeg_huffman.h"
#include "core/byte_order.h"
#include "core/byte_reader.h"
#include "core/dib.h"
#include "core/errors.h"
#include "core/stream.h"
#include "tiff/tiff_read.h"

namespace imgkit {

namespace {

// The largest plane the decoder's memory model allows.
constexpr uint64_t kMaxPlane = 65279;
// The first bytes of every old-style strip are not entropy-coded data.
constexpr int kStripSkip = 8;
// Zero bytes past the end that a strip may still use (an encoder's last, padded MCUs); more
// means the file was cut, and decoding blocks of nothing would only fill rows with grey.
constexpr int64_t kZeroBytesAllowed = 1024;

struct Tables {
  uint16_t quant[3][64] = {};
  JpegHuffmanTable dc[3], ac[3];
};

// Reads the three tables of each kind through the offset arrays of the tags.
int read_tables(TiffRead& r, Tables* t) {
  StreamReader in(r.fd, 512);
  auto u32 = [&]() {
    uint8_t b[4];
    in.read(b, 4);
    return load_u32(b, r.big_endian);
  };
  auto table_at = [&](uint32_t array, int k) {
    in.seek(r.base + array + 4 * k);
    uint32_t offset = u32();
    in.seek(r.base + offset);
  };
  const tiff_fields& f = r.fields;
  for (int k = 0; k < 3; ++k) {
    table_at(f.jpeg_q_tables_offset, k);
    uint8_t q[64];
    in.read(q, 64);
    for (int i = 0; i < 64; ++i) t->quant[k][i] = q[i];
    for (int kind = 0; kind < 2; ++kind) {
      JpegHuffmanTable& h = kind == 0 ? t->dc[k] : t->ac[k];
      table_at(kind == 0 ? f.jpeg_dc_tables_offset : f.jpeg_ac_tables_offset, k);
      in.read(h.bits + 1, 16);
      int total = 0;
      for (int l = 1; l <= 16; ++l) total += h.bits[l];
      if (total > 256) return kErrBadHeader;
      in.read(h.huffval, static_cast<size_t>(total));
      jpeg_build_huffman(&h);
    }
  }
  return 0;
}

int valid_factor(uint32_t v) { return v == 1 || v == 2 || v == 4; }

}  // namespace

int tiff_decode_jpeg_tags(TiffRead& r) {
  const tiff_fields& f = r.fields;
  const int components = static_cast<int>(f.samples_per_pixel);
  if (components != 1 && components != 3) return kErrBadHeader;
  uint32_t h1 = f.ycbcr_subsampling >> 16, v1 = f.ycbcr_subsampling & 0xFFFF;
  if (f.ycbcr_subsampling == 0) h1 = v1 = 1;
  if (components == 1) h1 = v1 = 1;
  if (!valid_factor(h1) || !valid_factor(v1)) return kErrBadHeader;
  std::unique_ptr<Tables> tables(new (std::nothrow) Tables);
  if (!tables) return kErrMemory;
  int rc = read_tables(r, tables.get());
  if (rc < 0) return rc;

  const uint64_t padded = (uint64_t{f.width} + 8 * h1 - 1) / (8 * h1) * (8 * h1);
  if (v1 * padded * 8 + 200 > kMaxPlane) return kErrMemory;
  JpegImageLayout layout;
  layout.components = components;
  layout.h[0] = static_cast<int>(h1);
  layout.v[0] = static_cast<int>(v1);
  layout.width = static_cast<int>(f.width);
  layout.height = static_cast<int>(f.length);
  layout.model = components == 1 ? JpegColourModel::kGrey : JpegColourModel::kYcc;
  layout.row_bytes = static_cast<int>(f.dib_row_size);
  layout.columns = static_cast<int>(f.width);
  layout.zero_from = components * static_cast<int>(f.width);
  JpegMcuRows rows;
  rc = rows.setup(layout);
  if (rc < 0) return rc;
  std::unique_ptr<uint8_t[]> block(new (std::nothrow) uint8_t[JpegBitWindow::block_size()]);
  if (!block) return kErrMemory;

  StreamReader in(r.fd);
  return tiff_walk_strips(r, [&](const TiffStrip& strip) {
    int64_t at = stream_seek(r.fd, 0, 1);
    in.seek(at);
    if (in.next() < 0) return kErrRead;
    in.seek(at + kStripSkip);
    JpegSequentialScan scan;
    scan.count = components;
    for (int k = 0; k < components; ++k) {
      scan.component[k] = k;
      scan.coder[k].quant = tables->quant[k];
      scan.coder[k].dc = &tables->dc[k];
      scan.coder[k].ac = &tables->ac[k];
    }
    scan.fail_past_end = kZeroBytesAllowed;
    JpegBitWindow window(in, block.get());
    window.start();
    rows.restart_count();
    return jpeg_decode_sequential(window, scan, rows, layout, r.line, r.user, static_cast<int>(strip.first_row),
                                  static_cast<int>(strip.rows));
  });
}

namespace {

// Compression 7: rows of one strip's stream, placed after the rows of the strips before it.
struct StripSink {
  TiffRead* r;
  uint32_t first, rows;
  bool done = false;  // the strip's rows are out: the rest of the stream is not decoded
};

int strip_header(IMG_BITMAPINFOHEADER* h, void* user) {
  auto* s = static_cast<StripSink*>(user);
  const tiff_fields& f = s->r->fields;
  // The stream's rows must be at least as long as the image's: its width and depth must fit.
  if (h->biWidth < static_cast<int32_t>(f.width) || h->biBitCount != s->r->out_bits) return kErrBadHeader;
  return 0;
}

int strip_line(uint8_t* line, void* user, int index, int) {
  auto* s = static_cast<StripSink*>(user);
  if (index < 0) return 0;
  if (static_cast<uint32_t>(index) >= s->rows) {
    s->done = true;
    return kErrNoImage;
  }
  int rc = s->r->line(line, s->r->user, static_cast<int>(s->first + index), static_cast<int>(s->r->fields.dib_row_size));
  if (rc >= 0 && static_cast<uint32_t>(index) + 1 == s->rows) {
    s->done = true;
    return kErrNoImage;
  }
  return rc;
}

constexpr uint32_t kMaxTables = 1u << 20;  // DQT and DHT segments are a few hundred bytes

}  // namespace

int tiff_decode_jpeg_streams(TiffRead& r) {
  const tiff_fields& f = r.fields;
  JpegStreamOptions options;
  options.rgb_samples = f.photometric == 2;
  const int64_t tables_at = r.base + f.jpeg_tables_offset;
  const bool has_tables = f.jpeg_tables_count >= 4 && f.jpeg_tables_count <= kMaxTables && tables_at <= UINT32_MAX;
  ScopedStream tables(has_tables ? stream_open_range(r.fd, static_cast<uint32_t>(tables_at), f.jpeg_tables_count) : -1);
  if (has_tables && !tables.ok()) return kErrMemory;
  options.tables_fd = tables.fd();
  const uint64_t file_size = tiff_stream_size(r.fd);
  return tiff_walk_strips(r, [&](const TiffStrip& strip) {
    // The strip's stream runs to its EOI; the decoder stops there, or at the strip's rows.
    const int64_t at = stream_seek(r.fd, 0, 1);
    if (at < 0) return kErrRead;
    const uint64_t length = file_size > static_cast<uint64_t>(at) ? file_size - static_cast<uint64_t>(at) : 0;
    ScopedStream stream(stream_open_range(r.fd, static_cast<uint32_t>(at), static_cast<uint32_t>(std::min<uint64_t>(length, UINT32_MAX))));
    if (!stream.ok()) return kErrMemory;
    StripSink sink{&r, strip.first_row, strip.rows};
    int rc = jpeg_read_stream(0, strip_line, &sink, strip_header, stream.fd(), options);
    return rc < 0 && !sink.done ? rc : 0;
  });
}

}  // namespace imgkit
