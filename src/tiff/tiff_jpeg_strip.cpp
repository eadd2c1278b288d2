// JPEG in TIFF strips: compression 6 with its tables in tags (the old TIFF 6.0 scheme, one
// entropy-coded segment per strip) or in an interchange stream that stops at its scan header
// (each strip then one restart interval of that scan), and compression 7 (each strip or tile a JPEG stream whose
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

#include "codecs/jpeg/jpeg_decode.h"
#include "codecs/jpeg/jpeg_decoder.h"
#include "codecs/jpeg/jpeg_output.h"
#include "codecs/jpeg/jpeg_sequential.h"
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

// The rows of a strip (the image's width) or of a tile as the tags give them; the sampling
// factors are the caller's.
JpegImageLayout strip_layout(const TiffRead& r, int components, JpegColourModel model) {
  JpegImageLayout layout;
  const int width = static_cast<int>(r.unit.width);
  layout.components = components;
  layout.width = width;
  layout.height = static_cast<int>(r.unit.rows);
  layout.model = components == 1 ? JpegColourModel::kGrey : model;
  layout.row_bytes = static_cast<int>(r.unit.row_bytes);
  layout.columns = width;
  layout.zero_from = components * width;
  return layout;
}

// ReferenceBlackWhite of YCbCr samples (TIFF 6.0 section 21): the codes of reference black
// and white for Y, Cb and Cr, by which the samples are scaled before the conversion to RGB.
struct YcbcrRange {
  bool active = false;  // the tag is there and is not the full range 0 255 128 255 128 255
  double black[3] = {0, 128, 128}, scale[3] = {1, 1, 1};
};

YcbcrRange read_range(TiffRead& r) {
  YcbcrRange range;
  const tiff_fields& f = r.fields;
  if (f.reference_bw_offset == 0 || f.photometric != kPhotometricYCbCr || f.samples_per_pixel != 3) return range;
  StreamReader in(r.fd, 64);
  uint8_t b[48];
  if (!in.seek(r.base + f.reference_bw_offset) || !in.read(b, sizeof b)) return range;
  double v[6];
  for (int i = 0; i < 6; ++i) {
    const uint32_t den = load_u32(b + 8 * i + 4, r.big_endian);
    v[i] = den == 0 ? 0 : load_u32(b + 8 * i, r.big_endian) / static_cast<double>(den);
  }
  const double full[6] = {0, 255, 128, 255, 128, 255};
  for (int c = 0; c < 3; ++c) {
    const double span = v[2 * c + 1] - v[2 * c];
    range.black[c] = v[2 * c];
    range.scale[c] = (c == 0 ? 255.0 : 127.0) / (span > 0 || span < 0 ? span : 1.0);
    range.active |= v[2 * c] != full[2 * c] || v[2 * c + 1] != full[2 * c + 1];
  }
  return range;
}

// Rows of stored Y, Cb, Cr samples (as the decoder's RGB model lays them out: Cr, Cb, Y) turned
// into blue, green, red after scaling by the reference range.
struct RangeSink {
  YcbcrRange range;
  uint32_t width;
  IMG_LINE_CALLBACK line;
  void* user;
  IMG_HEADER_CALLBACK header = nullptr;  // the JPEG reader's header goes to the read's own user
};

int range_header(IMG_BITMAPINFOHEADER* h, void* user) {
  auto* s = static_cast<RangeSink*>(user);
  return s->header(h, s->user);
}

int range_line(uint8_t* row, void* user, int index, int length) {
  auto* s = static_cast<RangeSink*>(user);
  // The row's length bounds the pixels: a whole stream's rows are as wide as its frame.
  const uint32_t pixels = length > 0 ? std::min(s->width, static_cast<uint32_t>(length) / 3) : 0;
  if (index >= 0) {
    auto byte = [](double v) { return static_cast<uint8_t>(std::clamp(v + 0.5, 0.0, 255.0)); };
    for (uint32_t x = 0; x < pixels; ++x) {
      uint8_t* p = row + 3 * x;
      const double y = (p[2] - s->range.black[0]) * s->range.scale[0];
      const double cb = (p[1] - s->range.black[1]) * s->range.scale[1];
      const double cr = (p[0] - s->range.black[2]) * s->range.scale[2];
      p[0] = byte(y + 1.772 * cb);
      p[1] = byte(y - 0.34414 * cb - 0.71414 * cr);
      p[2] = byte(y + 1.402 * cr);
    }
  }
  return s->line(row, s->user, index, length);
}

// While alive, the read's rows pass through the range conversion when the tag asks for one.
class RangeScope {
 public:
  explicit RangeScope(TiffRead& r) : r_(r), sink_{read_range(r), r.fields.width, r.line, r.user} {
    if (!sink_.range.active) return;
    r_.line = range_line;
    r_.user = &sink_;
  }
  ~RangeScope() {
    r_.line = sink_.line;
    r_.user = sink_.user;
  }
  RangeScope(const RangeScope&) = delete;
  RangeScope& operator=(const RangeScope&) = delete;
  bool active() const { return sink_.range.active; }
  // The header callback to hand a reader that is given the read's (possibly replaced) user.
  IMG_HEADER_CALLBACK header(IMG_HEADER_CALLBACK h) {
    if (!active()) return h;
    sink_.header = h;
    return range_header;
  }
  // The model the decoder delivers rows in: the stored samples when they are converted here.
  JpegColourModel model(JpegColourModel otherwise) const { return active() ? JpegColourModel::kRgb : otherwise; }

 private:
  TiffRead& r_;
  RangeSink sink_;
};

// Decodes every strip as the start of a scan: predictors reset, rows placed after the rows of
// the strips before it. `skip` bytes at the start of each strip are not entropy-coded data.
int decode_scan_strips(TiffRead& r, const JpegSequentialScan& first, JpegMcuRows& rows, const JpegImageLayout& layout,
                       int skip) {
  std::unique_ptr<uint8_t[]> block(new (std::nothrow) uint8_t[JpegBitWindow::block_size()]);
  if (!block) return kErrMemory;
  StreamReader in(r.fd);
  return tiff_walk_strips(r, [&](const TiffStrip& strip) {
    int64_t at = stream_seek(r.fd, 0, 1);
    in.seek(at);
    if (in.next() < 0) return kErrRead;
    in.seek(at + skip);
    JpegSequentialScan scan = first;
    scan.fail_past_end = kZeroBytesAllowed;
    JpegBitWindow window(in, block.get());
    window.start();
    rows.restart_count();
    return jpeg_decode_sequential(window, scan, rows, layout, r.line, r.user, static_cast<int>(strip.first_row),
                                  static_cast<int>(strip.rows));
  });
}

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

  const uint64_t padded = (uint64_t{r.unit.width} + 8 * h1 - 1) / (8 * h1) * (8 * h1);
  if (v1 * padded * 8 + 200 > kMaxPlane) return kErrMemory;
  RangeScope range(r);
  JpegImageLayout layout = strip_layout(r, components, range.model(JpegColourModel::kYcc));
  layout.h[0] = static_cast<int>(h1);
  layout.v[0] = static_cast<int>(v1);
  JpegMcuRows rows;
  rc = rows.setup(layout);
  if (rc < 0) return rc;
  JpegSequentialScan scan;
  scan.count = components;
  for (int k = 0; k < components; ++k) {
    scan.component[k] = k;
    scan.coder[k].quant = tables->quant[k];
    scan.coder[k].dc = &tables->dc[k];
    scan.coder[k].ac = &tables->ac[k];
  }
  return decode_scan_strips(r, scan, rows, layout, kStripSkip);
}

namespace {

// The interchange stream's tables, frame and scan header, for strips that hold only the
// scan's data. Returns 1 when the stream stops at its scan header with the first strip at or
// beyond it, 0 when the stream is a whole image, or a negative code.
int read_interchange_head(TiffRead& r, JpegDecoder& d, JpegScanHeader* scan) {
  const int64_t at = r.base + r.fields.jpeg_interchange_offset;
  StreamReader in(r.fd);
  if (at > UINT32_MAX || !in.seek(at)) return kErrRead;
  int sos_length = 0;
  {
    JpegSegmentReader segments(in);
    int w = jpeg_walk_markers(d, segments, at, false, &sos_length);
    if (w < 0) return w;
    if (w != kJpegWalkScan) return 0;
    if (!segments.hand_back()) return kErrRead;
  }
  int rc = jpeg_read_scan_header(d, in, sos_length, scan);
  if (rc < 0) return rc;
  return r.base + r.fields.first_strip_offset >= in.tell() ? 1 : 0;
}

}  // namespace

int tiff_jpeg_scan_in_strips(TiffRead& r) {
  std::unique_ptr<JpegDecoder> d(new (std::nothrow) JpegDecoder);
  if (!d) return kErrMemory;
  JpegScanHeader scan;
  return read_interchange_head(r, *d, &scan);
}

int tiff_decode_jpeg_interchange(TiffRead& r) {
  const tiff_fields& f = r.fields;
  std::unique_ptr<JpegDecoder> decoder(new (std::nothrow) JpegDecoder);
  if (!decoder) return kErrMemory;
  JpegDecoder& d = *decoder;
  JpegScanHeader header;
  int rc = read_interchange_head(r, d, &header);
  if (rc < 0) return rc;
  if (rc == 0) return kErrBadHeader;
  // One interleaved baseline or extended scan of the image's samples, as the tags describe them.
  const JpegFrame& frame = d.frame;
  const int components = static_cast<int>(f.samples_per_pixel);
  if ((frame.marker != kJpegSof0 && frame.marker != kJpegSof1) || frame.precision != 8) return kErrFormat;
  if (frame.components != components || header.count != components || header.ss != 0 || header.se != 63)
    return kErrBadHeader;
  RangeScope range(r);
  JpegImageLayout layout =
      strip_layout(r, components, f.photometric == 2 ? JpegColourModel::kRgb : range.model(JpegColourModel::kYcc));
  int hmax = 1, vmax = 1;
  for (int c = 0; c < components && components > 1; ++c) {
    if (!valid_factor(static_cast<uint32_t>(frame.comp[c].h)) || !valid_factor(static_cast<uint32_t>(frame.comp[c].v)))
      return kErrBadHeader;
    layout.h[c] = frame.comp[c].h;
    layout.v[c] = frame.comp[c].v;
    hmax = std::max(hmax, layout.h[c]);
    vmax = std::max(vmax, layout.v[c]);
  }
  const uint64_t padded = (uint64_t{r.unit.width} + 8 * hmax - 1) / (8 * hmax) * (8 * hmax);
  if (vmax * padded * 8 + 200 > kMaxPlane) return kErrMemory;
  JpegMcuRows rows;
  rc = rows.setup(layout);
  if (rc < 0) return rc;
  JpegSequentialScan scan;
  scan.count = components;
  rc = jpeg_scan_coders(d, header, scan.coder);
  if (rc < 0) return rc;
  for (int k = 0; k < components; ++k) {
    scan.component[k] = header.component[k];
    if (!scan.coder[k].dc->defined || !scan.coder[k].ac->defined) return kErrBadHeader;
  }
  // Each strip starts a restart interval of its own; markers inside a strip are honoured.
  scan.restart.interval = d.restart_interval;
  return decode_scan_strips(r, scan, rows, layout, 0);
}

int tiff_decode_jpeg_whole(TiffRead& r, IMG_HEADER_CALLBACK header) {
  const int64_t at = r.base + r.fields.jpeg_interchange_offset;
  if (at > INT32_MAX || stream_seek(r.fd, static_cast<int32_t>(at), 0) != at) return kErrRead;
  RangeScope range(r);
  JpegStreamOptions options;
  options.rgb_samples = range.active();
  return jpeg_read_stream(static_cast<uint32_t>(at), r.line, r.user, range.header(header), r.fd, options);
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
  // The stream's rows must be at least as long as the strip's or tile's: its width and depth
  // must fit.
  if (h->biWidth < static_cast<int32_t>(s->r->unit.width) || h->biBitCount != s->r->out_bits) return kErrBadHeader;
  return 0;
}

int strip_line(uint8_t* line, void* user, int index, int) {
  auto* s = static_cast<StripSink*>(user);
  if (index < 0) return 0;
  if (static_cast<uint32_t>(index) >= s->rows) {
    s->done = true;
    return kErrNoImage;
  }
  int rc = s->r->line(line, s->r->user, static_cast<int>(s->first + index), static_cast<int>(s->r->unit.row_bytes));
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
  options.cmyk_samples = f.photometric == kPhotometricSeparated && f.samples_per_pixel == 4;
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
