// PNG writer (save code 44): 1-, 4- and 8-bit images as palette PNGs, or grey when the palette
// is the grey ramp of that depth; 24-bit images as RGB. pHYs carries the resolution. Each row of
// an 8- or 24-bit image takes the filter whose output has the smallest sum of magnitudes, the
// usual heuristic, and those rows are deflated with zlib's filtered strategy; palette and
// sub-byte rows go unfiltered, where filters rarely pay, with the default strategy.
#include <zlib.h>

#include <cstring>
#include <vector>

#include "codecs/png/png.h"
#include "core/byte_order.h"
#include "core/dib.h"
#include "core/errors.h"
#include "core/stream.h"

namespace imgkit {

namespace {

constexpr int kCompressionLevel = 6;  // zlib's default: the usual balance of size and time
constexpr size_t kIdatBytes = 65536;

class ChunkWriter {
 public:
  explicit ChunkWriter(int fd) : fd_(fd) {}
  bool write(const char* type, const uint8_t* data, size_t n) {
    uint8_t head[8];
    store_u32be(head, static_cast<uint32_t>(n));
    std::memcpy(head + 4, type, 4);
    uLong crc = crc32(0, head + 4, 4);
    if (n) crc = crc32(crc, data, static_cast<uInt>(n));
    uint8_t tail[4];
    store_u32be(tail, static_cast<uint32_t>(crc));
    return put(head, 8) && (n == 0 || put(data, n)) && put(tail, 4);
  }

 private:
  bool put(const uint8_t* p, size_t n) { return stream_write(fd_, p, static_cast<int>(n)) == static_cast<int>(n); }
  int fd_;
};

// Whether the palette is the grey ramp a grey PNG of that depth stands for.
bool grey_ramp(const IMG_RGBQUAD* pal, int bits) {
  int levels = 1 << bits;
  for (int i = 0; i < levels; ++i) {
    int v = i * 255 / (levels - 1);
    if (pal[i].rgbRed != v || pal[i].rgbGreen != v || pal[i].rgbBlue != v) return false;
  }
  return true;
}

// Deflates rows into IDAT chunks.
class IdatStream {
 public:
  IdatStream(ChunkWriter& out) : out_(out), buffer_(kIdatBytes) {}
  ~IdatStream() {
    if (ready_) deflateEnd(&z_);
  }
  // Filtered rows are small differences scattered over all values: zlib's filtered strategy
  // (fewer short matches, more Huffman coding) packs them tighter, as libpng finds; rows stored
  // as they are keep the default.
  int start(bool filtered) {
    std::memset(&z_, 0, sizeof z_);
    if (deflateInit2(&z_, kCompressionLevel, Z_DEFLATED, 15, 8, filtered ? Z_FILTERED : Z_DEFAULT_STRATEGY) != Z_OK) {
      return kErrMemory;
    }
    ready_ = true;
    z_.next_out = buffer_.data();
    z_.avail_out = static_cast<uInt>(buffer_.size());
    return kOk;
  }
  int put(const uint8_t* data, size_t n, bool last) {
    z_.next_in = const_cast<uint8_t*>(data);
    z_.avail_in = static_cast<uInt>(n);
    for (;;) {
      int r = deflate(&z_, last ? Z_FINISH : Z_NO_FLUSH);
      if (r == Z_STREAM_ERROR) return kErrMemory;
      if (z_.avail_out == 0 || (last && r == Z_STREAM_END)) {
        size_t used = buffer_.size() - z_.avail_out;
        if (used && !out_.write("IDAT", buffer_.data(), used)) return kErrWrite;
        z_.next_out = buffer_.data();
        z_.avail_out = static_cast<uInt>(buffer_.size());
      }
      if (last ? r == Z_STREAM_END : z_.avail_in == 0) return kOk;
    }
  }

 private:
  ChunkWriter& out_;
  std::vector<uint8_t> buffer_;
  z_stream z_;
  bool ready_ = false;
};

size_t magnitude(const uint8_t* p, size_t n) {
  size_t sum = 0;
  for (size_t i = 0; i < n; ++i) sum += p[i] < 128 ? p[i] : 256 - p[i];
  return sum;
}

}  // namespace

int png_write(int fd, const IMG_BITMAPINFOHEADER* h, IMG_FETCH_CALLBACK fetch, void* context) {
  const int bits = h->biBitCount;
  if (!valid_bit_count(bits)) return kErrDepth;
  if (h->biWidth < 1 || h->biHeight < 1) return kErrBadHeader;
  const IMG_RGBQUAD* pal = palette_of(h);
  const bool rgb = bits == 24;
  const bool grey = !rgb && grey_ramp(pal, bits);

  ChunkWriter out(fd);
  static const uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  if (stream_write(fd, kSignature, 8) != 8) return kErrWrite;
  uint8_t ihdr[13] = {};
  store_u32be(ihdr, static_cast<uint32_t>(h->biWidth));
  store_u32be(ihdr + 4, static_cast<uint32_t>(h->biHeight));
  ihdr[8] = static_cast<uint8_t>(rgb ? 8 : bits);
  ihdr[9] = static_cast<uint8_t>(rgb ? 2 : grey ? 0 : 3);
  if (!out.write("IHDR", ihdr, sizeof ihdr)) return kErrWrite;
  if (!rgb && !grey) {
    uint8_t plte[768];
    int entries = 1 << bits;
    for (int i = 0; i < entries; ++i) {
      plte[3 * i] = pal[i].rgbRed;
      plte[3 * i + 1] = pal[i].rgbGreen;
      plte[3 * i + 2] = pal[i].rgbBlue;
    }
    if (!out.write("PLTE", plte, static_cast<size_t>(3 * entries))) return kErrWrite;
  }
  if (h->biXPelsPerMeter > 0 && h->biYPelsPerMeter > 0) {
    uint8_t phys[9];
    store_u32be(phys, static_cast<uint32_t>(h->biXPelsPerMeter / 0.0254 + 0.5));
    store_u32be(phys + 4, static_cast<uint32_t>(h->biYPelsPerMeter / 0.0254 + 0.5));
    phys[8] = 1;
    if (!out.write("pHYs", phys, sizeof phys)) return kErrWrite;
  }

  const uint32_t dib_row = row_size(h->biWidth, bits);
  const size_t w = static_cast<size_t>(h->biWidth);
  const size_t length = rgb ? 3 * w : (w * static_cast<size_t>(bits) + 7) / 8;
  const size_t bpp = rgb ? 3 : 1;
  const bool choose_filter = rgb || (grey && bits == 8);
  std::vector<uint8_t> fetched(dib_row), row(length), prior(length, 0), candidate(length + 1), best(length + 1);
  IdatStream idat(out);
  if (int r = idat.start(choose_filter); r < 0) return r;
  for (int32_t n = 0; n < h->biHeight; ++n) {
    if (int r = fetch(context, fetched.data(), n, static_cast<int>(dib_row)); r < 0) return r;
    if (rgb) {
      for (size_t x = 0; x < w; ++x) {
        row[3 * x] = fetched[3 * x + 2];
        row[3 * x + 1] = fetched[3 * x + 1];
        row[3 * x + 2] = fetched[3 * x];
      }
    } else {
      std::memcpy(row.data(), fetched.data(), length);
    }
    best[0] = 0;
    std::memcpy(best.data() + 1, row.data(), length);
    if (choose_filter) {
      size_t best_sum = magnitude(best.data() + 1, length);
      for (int f = 1; f <= 4; ++f) {
        candidate[0] = static_cast<uint8_t>(f);
        png_filter(f, row.data(), prior.data(), length, bpp, candidate.data() + 1);
        size_t sum = magnitude(candidate.data() + 1, length);
        if (sum < best_sum) {
          best_sum = sum;
          std::swap(best, candidate);
        }
      }
    }
    if (int r = idat.put(best.data(), length + 1, n + 1 == h->biHeight); r < 0) return r;
    std::swap(row, prior);
  }
  return out.write("IEND", nullptr, 0) ? kOk : kErrWrite;
}

}  // namespace imgkit
