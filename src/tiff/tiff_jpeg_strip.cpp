// JPEG in TIFF strips: compression 6 with its tables in tags (the old TIFF 6.0 scheme, one
// entropy-coded segment per strip), and compression 7 (each strip or tile a JPEG stream whose
// tables lie in the JPEGTables tag).
//
// Leniency: past the end of the file the entropy decoder reads zero bytes for a while (then the
// strip ends with -12); several strips are joined, each strip's rows following the previous
// strip's.
#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "core/byte_order.h"
#include "core/byte_reader.h"
#include "core/dib.h"
#include "core/errors.h"
#include "codecs/jpeg_decode.h"
#include "imgkit_platform.h"
#include "tiff/tiff_read.h"

namespace imgkit {

namespace {

constexpr uint8_t kZigzag[64] = {
    0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  12, 19, 26, 33, 40, 48,
    41, 34, 27, 20, 13, 6,  7,  14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23,
    30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};
// The largest plane the decoder's memory model allows.
constexpr uint64_t kMaxPlane = 65279;
// The first bytes of every old-style strip are not entropy-coded data.
constexpr int kStripSkip = 8;

struct Huffman {
  uint8_t counts[17] = {};
  uint8_t symbols[256] = {};
};

struct Tables {
  uint16_t quant[3][64] = {};
  Huffman dc[3], ac[3];
};

// Entropy-coded bytes, most significant bit first; a 0x00 after 0xFF is stuffing. Markers are
// not looked for, and past the end of the file the bytes read as zero.
class EntropyBits {
 public:
  explicit EntropyBits(StreamReader& in) : in_(in) {}
  int bit() {
    if (count_ == 0) {
      int b = next();
      if (b == 0xFF) {
        int c = next();
        if (c != 0) pending_ = c;
      }
      acc_ = b < 0 ? 0 : b;
      count_ = 8;
    }
    --count_;
    return (acc_ >> count_) & 1;
  }
  uint32_t bits(int n) {
    uint32_t v = 0;
    for (int i = 0; i < n; ++i) v = v << 1 | static_cast<uint32_t>(bit());
    return v;
  }
  // Whether the data ran out well before the strip's blocks were decoded.
  bool exhausted() const { return past_end_ > kZeroBytesAllowed; }

 private:
  // Zero bytes past the end that a strip may still use (an encoder's last, padded MCUs); more
  // means the file was cut, and decoding blocks of nothing would only fill rows with grey.
  static constexpr int kZeroBytesAllowed = 1024;
  int next() {
    if (pending_ >= 0) {
      int b = pending_;
      pending_ = -1;
      return b;
    }
    int b = in_.next();
    if (b < 0) ++past_end_;
    return b < 0 ? 0 : b;
  }
  StreamReader& in_;
  int acc_ = 0, count_ = 0, pending_ = -1;
  int past_end_ = 0;
};

// Walks the code counts length by length; a code longer than 16 bits names no symbol and
// reads as 0.
int decode_symbol(EntropyBits& in, const Huffman& h) {
  int code = 0, first = 0;
  for (int l = 1; l <= 16; ++l) {
    code = code << 1 | in.bit();
    if (code < h.counts[l]) return h.symbols[first + code];
    first += h.counts[l];
    code -= h.counts[l];
  }
  return 0;
}

int32_t extend(uint32_t v, int s) {
  return v < (1u << (s - 1)) ? static_cast<int32_t>(v) + 1 - (1 << s) : static_cast<int32_t>(v);
}

int decode_block(EntropyBits& in, const Huffman& dc, const Huffman& ac, const uint16_t* q,
                 int* predictor, int16_t coef[64]) {
  std::memset(coef, 0, 64 * sizeof coef[0]);
  int s = decode_symbol(in, dc) & 15;
  *predictor += s ? extend(in.bits(s), s) : 0;
  coef[0] = static_cast<int16_t>(*predictor * q[0]);
  for (int k = 1; k < 64; ++k) {
    int sym = decode_symbol(in, ac);
    if (sym == 0) break;
    k += sym >> 4;
    if (k > 63) return kErrBadHeader;
    int size = sym & 15;
    if (size) coef[kZigzag[k]] = static_cast<int16_t>(extend(in.bits(size), size) * q[k]);
  }
  return 0;
}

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
      Huffman& h = kind == 0 ? t->dc[k] : t->ac[k];
      table_at(kind == 0 ? f.jpeg_dc_tables_offset : f.jpeg_ac_tables_offset, k);
      in.read(h.counts + 1, 16);
      int total = 0;
      for (int l = 1; l <= 16; ++l) total += h.counts[l];
      if (total > 256) return kErrBadHeader;
      in.read(h.symbols, static_cast<size_t>(total));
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
  auto tables = std::make_unique<Tables>();
  int rc = read_tables(r, tables.get());
  if (rc < 0) return rc;

  const uint64_t padded = (uint64_t{f.width} + 8 * h1 - 1) / (8 * h1) * (8 * h1);
  if (v1 * padded * 8 + 200 > kMaxPlane) return kErrMemory;
  const uint32_t row_bytes = f.dib_row_size;
  const uint32_t chroma_stride = static_cast<uint32_t>(padded / h1);
  std::vector<int8_t> luma(v1 * padded * 8 + 64), cb(8 * chroma_stride + 64), cr(8 * chroma_stride + 64);
  std::vector<uint8_t> out(row_bytes + 64);
  StreamReader in(r.fd);
  const uint32_t mcus = static_cast<uint32_t>(padded / (8 * h1));
  alignas(16) int16_t coef[64];
  return tiff_walk_strips(r, [&](const TiffStrip& strip) {
    const uint32_t first = strip.first_row;
    int64_t at = stream_seek(r.fd, 0, 1);
    in.seek(at);
    if (in.next() < 0) return kErrRead;
    in.seek(at + kStripSkip);
    EntropyBits bits(in);
    int predictor[3] = {};
    const uint32_t rows = strip.rows;
    int rc = 0;
    for (uint32_t done = 0; done < rows;) {
      for (uint32_t m = 0; m < mcus; ++m) {
        for (int k = 0; k < components; ++k) {
          const uint32_t bh = k == 0 ? h1 : 1, bv = k == 0 ? v1 : 1;
          int8_t* plane = k == 0 ? luma.data() : k == 1 ? cb.data() : cr.data();
          const uint32_t stride = k == 0 ? static_cast<uint32_t>(padded) : chroma_stride;
          for (uint32_t y = 0; y < bv; ++y) {
            for (uint32_t x = 0; x < bh; ++x) {
              rc = decode_block(bits, tables->dc[k], tables->ac[k], tables->quant[k], &predictor[k], coef);
              if (rc < 0) return rc;
              if (bits.exhausted()) return kErrRead;
              jpeg_idct_block(coef, plane + 8 * y * stride + 8 * (m * bh + x), static_cast<int>(stride));
            }
          }
        }
      }
      for (uint32_t y = 0; y < 8 * v1 && done < rows; ++y, ++done) {
        const int8_t* ly = luma.data() + y * padded;
        if (components == 1) {
          for (uint32_t x = 0; x < f.width; ++x) out[x] = jpeg_clamp(ly[x]);
        } else {
          const auto* b = reinterpret_cast<const uint8_t*>(cb.data() + (y / v1) * chroma_stride);
          const auto* c = reinterpret_cast<const uint8_t*>(cr.data() + (y / v1) * chroma_stride);
          const JpegColourTables& t = kJpegColour;
          for (uint32_t x = 0; x < f.width; ++x) {
            int yy = ly[x], cbv = b[x / h1], crv = c[x / h1];
            out[3 * x] = jpeg_clamp(yy + t.cb_to_blue[cbv]);
            out[3 * x + 1] = jpeg_clamp(yy - (t.cb_to_green[cbv] + t.cr_to_green[crv]));
            out[3 * x + 2] = jpeg_clamp(yy + t.cr_to_red[crv]);
          }
        }
        rc = r.line(out.data(), r.user, static_cast<int>(first + done), static_cast<int>(row_bytes));
        if (rc < 0) return rc;
      }
    }
    return 0;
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

// Copies a strip's stream up to and including its EOI marker (after stuffing, 0xFF 0xD9 only
// appears there), or to the end of the file.
bool copy_stream(StreamReader& in, int out, bool skip_soi, uint64_t* budget) {
  std::vector<uint8_t> buf;
  buf.reserve(1 << 16);
  int previous = -1;
  bool first = true;
  for (;;) {
    int b = in.next();
    if (b < 0) break;
    if (first && skip_soi) {
      // A stream that starts with SOI loses it: the tables stream supplies the one SOI.
      int c = in.next();
      first = false;
      if (b == 0xFF && c == 0xD8) continue;
      buf.push_back(static_cast<uint8_t>(b));
      if (c < 0) break;
      b = c;
    }
    first = false;
    // Strips that overlap each other cannot make the copies outgrow the file many times over.
    if (*budget == 0) return false;
    --*budget;
    buf.push_back(static_cast<uint8_t>(b));
    if (previous == 0xFF && b == 0xD9) break;
    previous = b;
    if (buf.size() == buf.capacity()) {
      if (plat_file_write(out, buf.data(), static_cast<int>(buf.size())) != static_cast<int>(buf.size())) return false;
      buf.clear();
    }
  }
  return plat_file_write(out, buf.data(), static_cast<int>(buf.size())) == static_cast<int>(buf.size());
}

}  // namespace

int tiff_decode_jpeg_streams(TiffRead& r) {
  const tiff_fields& f = r.fields;
  std::vector<uint8_t> tables;
  StreamReader in(r.fd);
  if (f.jpeg_tables_count >= 4 && f.jpeg_tables_count <= kMaxTables) {
    tables.resize(f.jpeg_tables_count);
    in.seek(r.base + f.jpeg_tables_offset);
    in.read(tables.data(), tables.size());
    // The tables stream is SOI, tables, EOI: the strip's stream continues it after the tables.
    if (tables[tables.size() - 2] == 0xFF && tables.back() == 0xD9) tables.resize(tables.size() - 2);
  }
  uint64_t budget = 2 * tiff_stream_size(r.fd) + 65536;
  return tiff_walk_strips(r, [&](const TiffStrip& strip) {
    in.seek(stream_seek(r.fd, 0, 1));
    if (r.plane_fd >= 0) plat_file_close(r.plane_fd);
    temp_file_remove(r.plane_path);
    r.plane_fd = temp_file_open(r.plane_path, sizeof r.plane_path, 0);
    if (r.plane_fd < 0) return kErrCreate;
    const int n = static_cast<int>(tables.size());
    if (plat_file_write(r.plane_fd, tables.data(), n) != n || !copy_stream(in, r.plane_fd, !tables.empty(), &budget) ||
        plat_file_seek(r.plane_fd, 0, 0) != 0) {
      return kErrWrite;
    }
    StripSink sink{&r, strip.first_row, strip.rows};
    bool was = jpeg_rgb_samples(f.photometric == 2);
    int rc = jpeg_read(0, strip_line, &sink, strip_header, r.plane_fd);
    jpeg_rgb_samples(was);
    return rc < 0 && !sink.done ? rc : 0;
  });
}

}  // namespace imgkit
