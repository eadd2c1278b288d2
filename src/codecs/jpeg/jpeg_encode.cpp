// Baseline JFIF encoder. The shape is fixed: the T.81 Annex K example tables (quantisation
// scaled by the process-wide quality), colour always 4:2:2 (two luminance blocks per MCU, the
// chroma of each left pixel of a pair kept), grey as one component, no restart intervals.
//
// Where the stream would otherwise be unreadable the encoder departs from the plainest form of
// this shape: quantised values beyond what the Annex K tables can code (AC sizes above 10, DC
// differences above 11, reached at high qualities by strong edges) are clamped, a grey
// palette's indices are mapped through the palette (not taken as levels), the padding columns
// of the last MCU repeat the last pixel, and a height the frame header cannot hold is refused.
#include "codecs/jpeg/jpeg_encode.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "codecs/jpeg/jpeg_encode_colour.h"
#include "coding/jpeg_fdct.h"
#include "coding/jpeg_huffman_encode.h"
#include "core/byte_order.h"
#include "core/dib.h"
#include "core/errors.h"
#include "core/settings.h"
#include "core/stream.h"

namespace imgkit {

namespace {

// T.81 Tables K.1 and K.2, natural order.
constexpr uint8_t kLuminanceBase[64] = {
    16, 11, 10, 16, 24,  40,  51,  61,  12, 12, 14, 19, 26,  58,  60,  55,
    14, 13, 16, 24, 40,  57,  69,  56,  14, 17, 22, 29, 51,  87,  80,  62,
    18, 22, 37, 56, 68,  109, 103, 77,  24, 35, 55, 64, 81,  104, 113, 92,
    49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99,
};
constexpr uint8_t kChrominanceBase[64] = {
    17, 18, 24, 47, 99, 99, 99, 99, 18, 21, 26, 66, 99, 99, 99, 99,
    24, 26, 56, 99, 99, 99, 99, 99, 47, 66, 99, 99, 99, 99, 99, 99,
    99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,
    99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,
};

constexpr size_t kOutputBlock = 10000;  // bytes per write of entropy-coded data
// Blocks transformed before they are coded in one run: eight colour MCUs.
constexpr size_t kRunBlocks = 32;
// Room for a run of blocks beyond what is pending short of a write, and for the bit writer's
// last word.
constexpr size_t kOutputBuffer = kOutputBlock + kRunBlocks * kJpegMaxBlockBytes + 64;
// The working buffers were sized to stay below a 16-bit allocation: the padded width times the
// components, plus 100, must be below this (21712 colour pixels, 65176 grey).
constexpr uint64_t kLineLimit = 65280;
constexpr int32_t kMaxHeight = 0xFFFF;  // the frame header's 16-bit field
constexpr uint16_t kDefaultDensity = 96;
constexpr int kBlockRows = 8;

constexpr uint8_t kSoi[2] = {0xFF, 0xD8};
constexpr uint8_t kEoi[2] = {0xFF, 0xD9};
constexpr uint8_t kMarkerApp0 = 0xE0, kMarkerDqt = 0xDB, kMarkerSof0 = 0xC0, kMarkerDht = 0xC4,
                  kMarkerSos = 0xDA;

struct Component {
  const int16_t* plane;
  size_t stride;           // samples per plane row
  int blocks;              // horizontal blocks per MCU (H)
  int table;               // 0 luminance, 1 chrominance
  int16_t predictor = 0;
};

// One save: what it writes, its tables, its working memory and its position.
struct Encoder {
  int fd;
  IMG_FETCH_CALLBACK fetch;
  void* context;
  int32_t width, height;
  int bits;
  bool colour;
  bool identity_grey;  // grey palette 0, 1, ..., 255: the indices are the levels
  const IMG_RGBQUAD* palette;
  uint32_t padded_width;  // P: a multiple of the MCU width
  uint32_t fetch_bytes;

  uint8_t quant_table[2][64];
  JpegQuantiser quantiser[2];
  JpegCodeTable dc[2], ac[2];
  Component components[3];
  int component_count;

  // Y, Cb, Cr of every palette index (8-bit input).
  int16_t index_y[256], index_cb[256], index_cr[256];

  int16_t* y_plane;    // 8 rows of P samples
  int16_t* cb_plane;   // 8 rows of P / 2 samples: the kept left sample of each pair
  int16_t* cr_plane;
  uint8_t* row;        // the fetched row
  uint8_t* output;     // kOutputBuffer bytes
  StuffingBitWriter out;
  uint32_t written = 0;
};

bool palette_is_grey(const IMG_RGBQUAD* palette) {
  for (int i = 0; i < 256; ++i) {
    if (palette[i].rgbRed != palette[i].rgbGreen || palette[i].rgbRed != palette[i].rgbBlue) return false;
  }
  return true;
}


int write_bytes(Encoder* e, const uint8_t* data, size_t n) {
  if (stream_write(e->fd, data, static_cast<int>(n)) != static_cast<int>(n)) return kErrWrite;
  e->written += static_cast<uint32_t>(n);
  return kOk;
}

// A marker segment: marker, 16-bit length (counting itself), payload.
int write_segment(Encoder* e, uint8_t marker, const uint8_t* payload, size_t n) {
  uint8_t segment[4 + 2 * 65 + 16 + 162];
  segment[0] = 0xFF;
  segment[1] = marker;
  store_u16be(segment + 2, static_cast<uint16_t>(n + 2));
  std::memcpy(segment + 4, payload, n);
  return write_bytes(e, segment, n + 4);
}

int write_headers(Encoder* e, const IMG_BITMAPINFOHEADER* h) {
  if (int r = write_bytes(e, kSoi, sizeof kSoi)) return r;

  // Densities are copied without unit conversion: the library carries dots per inch.
  uint8_t app0[14] = {'J', 'F', 'I', 'F', 0, 1, 0, 1};
  bool has_resolution = h->biXPelsPerMeter != 0;
  store_u16be(app0 + 8, has_resolution ? static_cast<uint16_t>(h->biXPelsPerMeter) : kDefaultDensity);
  store_u16be(app0 + 10, has_resolution ? static_cast<uint16_t>(h->biYPelsPerMeter) : kDefaultDensity);
  if (int r = write_segment(e, kMarkerApp0, app0, sizeof app0)) return r;

  // Both tables, also for grey images.
  uint8_t dqt[2 * 65];
  for (int t = 0; t < 2; ++t) {
    dqt[65 * t] = static_cast<uint8_t>(t);
    for (int k = 0; k < 64; ++k) dqt[65 * t + 1 + k] = e->quant_table[t][kJpegZigzag[k]];
  }
  if (int r = write_segment(e, kMarkerDqt, dqt, sizeof dqt)) return r;

  uint8_t sof[6 + 9] = {8};
  store_u16be(sof + 1, static_cast<uint16_t>(e->height));
  store_u16be(sof + 3, static_cast<uint16_t>(e->width));
  sof[5] = static_cast<uint8_t>(e->component_count);
  for (int c = 0; c < e->component_count; ++c) {
    sof[6 + 3 * c] = static_cast<uint8_t>(c + 1);
    sof[7 + 3 * c] = static_cast<uint8_t>(e->components[c].blocks << 4 | 1);
    sof[8 + 3 * c] = static_cast<uint8_t>(e->components[c].table);
  }
  if (int r = write_segment(e, kMarkerSof0, sof, 6 + 3 * static_cast<size_t>(e->component_count))) return r;

  struct TableRow {
    uint8_t class_and_id;
    const JpegHuffmanSpec* spec;
  };
  const TableRow tables[4] = {{0x00, &kJpegDcLuminance}, {0x10, &kJpegAcLuminance},
                              {0x01, &kJpegDcChrominance}, {0x11, &kJpegAcChrominance}};
  for (int t = 0; t < (e->colour ? 4 : 2); ++t) {
    const JpegHuffmanSpec& spec = *tables[t].spec;
    uint8_t dht[1 + 16 + 162];
    dht[0] = tables[t].class_and_id;
    std::memcpy(dht + 1, spec.counts, 16);
    std::memcpy(dht + 17, spec.symbols, static_cast<size_t>(spec.symbol_count));
    if (int r = write_segment(e, kMarkerDht, dht, 17 + static_cast<size_t>(spec.symbol_count))) return r;
  }

  uint8_t sos[1 + 6 + 3];
  size_t n = 0;
  sos[n++] = static_cast<uint8_t>(e->component_count);
  for (int c = 0; c < e->component_count; ++c) {
    sos[n++] = static_cast<uint8_t>(c + 1);
    sos[n++] = static_cast<uint8_t>(e->components[c].table * 0x11);
  }
  sos[n++] = 0;
  sos[n++] = 63;
  sos[n++] = 0;
  return write_segment(e, kMarkerSos, sos, n);
}

// Converts the fetched row into plane row r over the padded width; padding columns repeat the
// last pixel.
void convert_row(Encoder* e, int r) {
  const uint32_t P = e->padded_width;
  int16_t* y = e->y_plane + size_t{P} * r;
  const int32_t w = e->width;
  if (!e->colour) {
    if (e->identity_grey) {
      for (int32_t x = 0; x < w; ++x) y[x] = static_cast<int16_t>(e->row[x] - 128);
    } else {
      for (int32_t x = 0; x < w; ++x) y[x] = e->index_y[e->row[x]];
    }
    std::fill(y + w, y + P, y[w - 1]);
    return;
  }
  int16_t* cb = e->cb_plane + size_t{P / 2} * r;
  int16_t* cr = e->cr_plane + size_t{P / 2} * r;
  if (e->bits == 8) {
    for (int32_t x = 0; x < w; ++x) y[x] = e->index_y[e->row[x]];
    for (int32_t x = 0; x < w; x += 2) {
      cb[x / 2] = e->index_cb[e->row[x]];
      cr[x / 2] = e->index_cr[e->row[x]];
    }
  } else {
    jpeg_convert_bgr_row(e->row, w, y, cb, cr);
  }
  std::fill(y + w, y + P, y[w - 1]);
  // The chroma of the last pixel, for pairs that start in the padding.
  int16_t last_cb, last_cr;
  if (e->bits == 8) {
    last_cb = e->index_cb[e->row[w - 1]];
    last_cr = e->index_cr[e->row[w - 1]];
  } else {
    const uint8_t* p = e->row + 3 * size_t(w - 1);
    last_cb = jpeg_blue_difference(p[0], p[1], p[2]);
    last_cr = jpeg_red_difference(p[0], p[1], p[2]);
  }
  std::fill(cb + (w + 1) / 2, cb + P / 2, last_cb);
  std::fill(cr + (w + 1) / 2, cr + P / 2, last_cr);
}

void copy_plane_row(int16_t* plane, size_t stride, int from, int to) {
  if (plane) std::memcpy(plane + stride * to, plane + stride * from, stride * sizeof(int16_t));
}

int flush_output(Encoder* e) {
  size_t pending = static_cast<size_t>(e->out.position() - e->output);
  size_t done = 0;
  for (; pending - done >= kOutputBlock; done += kOutputBlock) {
    if (int r = write_bytes(e, e->output + done, kOutputBlock)) return r;
  }
  if (done == 0) return kOk;
  std::memmove(e->output, e->output + done, pending - done);
  e->out.set_position(e->output + (pending - done));
  return kOk;
}

// The blocks are transformed in pairs (the two luminance blocks of a colour MCU, then its two
// colour differences; grey blocks two at a time) into a run, which is then coded in one call.
int encode_mcu_row(Encoder* e) {
  alignas(32) int16_t coefficients[kRunBlocks][64];
  uint64_t nonzero[kRunBlocks];
  JpegBlockJob jobs[kRunBlocks];
  auto job = [e, &coefficients, &nonzero, &jobs](size_t i, Component& comp) {
    jobs[i] = JpegBlockJob{coefficients[i], nonzero[i], &comp.predictor, &e->dc[comp.table], &e->ac[comp.table]};
  };
  auto code = [e, &jobs](size_t count) {
    jpeg_encode_blocks(jobs, count, &e->out);
    return flush_output(e);
  };
  if (!e->colour) {
    Component& y = e->components[0];
    const uint32_t blocks = e->padded_width / 8;
    uint32_t b = 0;
    while (b < blocks) {
      size_t n = 0;
      for (; n + 2 <= kRunBlocks && b + 2 <= blocks; n += 2, b += 2) {
        const int16_t* first = y.plane + 8 * size_t{b};
        jpeg_fdct_quantise_pair(first, first + 8, y.stride, e->quantiser[0],
                                coefficients + n, nonzero + n);
      }
      if (n < kRunBlocks && b < blocks) {
        nonzero[n] = jpeg_fdct_quantise(y.plane + 8 * size_t{b}, y.stride, e->quantiser[0], coefficients[n]);
        ++n, ++b;
      }
      for (size_t i = 0; i < n; ++i) job(i, y);
      if (int r = code(n)) return r;
    }
    return kOk;
  }
  Component &y = e->components[0], &cb = e->components[1], &cr = e->components[2];
  const uint32_t mcus = e->padded_width / 16;
  uint32_t mcu = 0;
  while (mcu < mcus) {
    size_t n = 0;
    for (; n + 4 <= kRunBlocks && mcu < mcus; n += 4, ++mcu) {
      const int16_t* luminance = y.plane + 16 * size_t{mcu};
      jpeg_fdct_quantise_pair(luminance, luminance + 8, y.stride, e->quantiser[0],
                              coefficients + n, nonzero + n);
      jpeg_fdct_quantise_pair(cb.plane + 8 * size_t{mcu}, cr.plane + 8 * size_t{mcu}, cb.stride, e->quantiser[1],
                              coefficients + n + 2, nonzero + n + 2);
      job(n, y);
      job(n + 1, y);
      job(n + 2, cb);
      job(n + 3, cr);
    }
    if (int r = code(n)) return r;
  }
  return kOk;
}

int encode_image(Encoder* e) {
  const uint32_t P = e->padded_width;
  for (int32_t top = 0; top < e->height; top += kBlockRows) {
    for (int r = 0; r < kBlockRows; ++r) {
      int32_t line = top + r;
      if (line < e->height) {
        int result = e->fetch(e->context, e->row, line, static_cast<int>(e->fetch_bytes));
        if (result < 0) return result;
        convert_row(e, r);
      } else {
        // Past the last row the MCU row is filled with copies of it.
        copy_plane_row(e->y_plane, P, r - 1, r);
        copy_plane_row(e->cb_plane, P / 2, r - 1, r);
        copy_plane_row(e->cr_plane, P / 2, r - 1, r);
      }
    }
    if (int r = encode_mcu_row(e)) return r;
  }
  jpeg_finish_bits(&e->out);
  size_t pending = static_cast<size_t>(e->out.position() - e->output);
  if (int r = write_bytes(e, e->output, pending)) return r;
  return write_bytes(e, kEoi, sizeof kEoi);
}

void prepare_palette(Encoder* e) {
  e->identity_grey = !e->colour;
  for (int i = 0; i < 256; ++i) {
    const IMG_RGBQUAD& c = e->palette[i];
    if (e->colour) {
      e->index_y[i] = jpeg_luminance(c.rgbBlue, c.rgbGreen, c.rgbRed);
      e->index_cb[i] = jpeg_blue_difference(c.rgbBlue, c.rgbGreen, c.rgbRed);
      e->index_cr[i] = jpeg_red_difference(c.rgbBlue, c.rgbGreen, c.rgbRed);
    } else {
      e->index_y[i] = static_cast<int16_t>(c.rgbRed - 128);
      e->identity_grey = e->identity_grey && c.rgbRed == i;
    }
  }
}

}  // namespace

void jpeg_quality_tables(int32_t quality, uint8_t luminance[64], uint8_t chrominance[64]) {
  quality = std::clamp(quality, int32_t{1}, int32_t{100});
  int32_t scale = quality < 50 ? 5000 / quality : 200 - 2 * quality;
  for (int i = 0; i < 64; ++i) {
    luminance[i] = static_cast<uint8_t>(std::clamp((kLuminanceBase[i] * scale + 50) / 100, 1, 255));
    chrominance[i] = static_cast<uint8_t>(std::clamp((kChrominanceBase[i] * scale + 50) / 100, 1, 255));
  }
}

bool jpeg_writes_grey(const IMG_BITMAPINFOHEADER* header) {
  return header->biBitCount == 8 && palette_is_grey(palette_of(header));
}

int jpeg_encode_limits(const IMG_BITMAPINFOHEADER* header) {
  if (header->biWidth < 1 || header->biHeight < 1 || header->biHeight > kMaxHeight) return kErrBadHeader;
  const bool colour = !jpeg_writes_grey(header);
  const uint64_t mcu_width = colour ? 16 : 8;
  const uint64_t padded = (static_cast<uint64_t>(header->biWidth) + mcu_width - 1) / mcu_width * mcu_width;
  return padded * (colour ? 3 : 1) + 100 >= kLineLimit ? kErrMemory : kOk;
}

int jpeg_encode(int fd, const IMG_BITMAPINFOHEADER* header, IMG_FETCH_CALLBACK fetch,
                void* context, uint32_t* stream_bytes) {
  if (stream_bytes) *stream_bytes = 0;
  const int bits = header->biBitCount;
  if (bits != 8 && bits != 24) return kErrDepth;
  if (int r = jpeg_encode_limits(header)) return r;

  auto* e = static_cast<Encoder*>(tracked_alloc(sizeof(Encoder)));
  if (!e) return kErrMemory;
  new (e) Encoder{};
  e->fd = fd;
  e->fetch = fetch;
  e->context = context;
  e->width = header->biWidth;
  e->height = header->biHeight;
  e->bits = bits;
  e->palette = palette_of(header);
  e->colour = !jpeg_writes_grey(header);
  const int h1 = e->colour ? 2 : 1;
  const int components = e->colour ? 3 : 1;
  const uint64_t mcu_width = 8 * static_cast<uint64_t>(h1);
  const uint64_t padded = (static_cast<uint64_t>(e->width) + mcu_width - 1) / mcu_width * mcu_width;
  if (padded * components + 100 >= kLineLimit) return kErrMemory;
  e->padded_width = static_cast<uint32_t>(padded);
  e->fetch_bytes = row_size(e->width, bits);

  const size_t plane_bytes = size_t{kBlockRows} * padded * sizeof(int16_t);
  const size_t chroma_bytes = e->colour ? plane_bytes / 2 : 0;
  // The colour conversion may read 16 bytes past a row.
  const size_t row_bytes = (std::max<size_t>(e->fetch_bytes, 3 * padded) + 16 + 15) / 16 * 16;
  auto* block = static_cast<uint8_t*>(tracked_alloc(plane_bytes + 2 * chroma_bytes + row_bytes + kOutputBuffer));
  if (!block) return kErrMemory;
  e->y_plane = reinterpret_cast<int16_t*>(block);
  e->cb_plane = e->colour ? reinterpret_cast<int16_t*>(block + plane_bytes) : nullptr;
  e->cr_plane = e->colour ? reinterpret_cast<int16_t*>(block + plane_bytes + chroma_bytes) : nullptr;
  e->row = block + plane_bytes + 2 * chroma_bytes;
  e->output = e->row + row_bytes;
  e->out.set_position(e->output);

  jpeg_quality_tables(settings().jpeg_quality, e->quant_table[0], e->quant_table[1]);
  for (int t = 0; t < 2; ++t) jpeg_quantiser_init(e->quant_table[t], &e->quantiser[t]);
  jpeg_derive_codes(kJpegDcLuminance, &e->dc[0]);
  jpeg_derive_codes(kJpegAcLuminance, &e->ac[0]);
  jpeg_derive_codes(kJpegDcChrominance, &e->dc[1]);
  jpeg_derive_codes(kJpegAcChrominance, &e->ac[1]);

  e->component_count = components;
  e->components[0] = Component{e->y_plane, padded, h1, 0};
  if (e->colour) {
    e->components[1] = Component{e->cb_plane, padded / 2, 1, 1};
    e->components[2] = Component{e->cr_plane, padded / 2, 1, 1};
  }
  if (bits == 8) prepare_palette(e);

  int r = write_headers(e, header);
  if (r == kOk) r = encode_image(e);
  if (stream_bytes) *stream_bytes = e->written;
  return r;
}

int jpeg_write(int fd, const IMG_BITMAPINFOHEADER* header, IMG_FETCH_CALLBACK fetch, void* context) {
  return jpeg_encode(fd, header, fetch, context, nullptr);
}

}  // namespace imgkit
