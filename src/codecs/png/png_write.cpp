// PNG writer (save code 44): 1-, 4- and 8-bit images as palette PNGs, or grey when the palette
// is the grey ramp of that depth; 24-bit images as RGB. pHYs carries the resolution. Each row of
// an 8- or 24-bit image takes the filter whose output has the smallest sum of magnitudes, the
// usual heuristic; palette and sub-byte rows go unfiltered, where filters rarely pay. The rows
// of the whole image are deflated in one call.
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "codecs/png/png.h"
#include "coding/deflate_block.h"
#include "core/byte_order.h"
#include "core/dib.h"
#include "core/errors.h"
#include "core/stream.h"
#include "core/work_buffer.h"

namespace imgkit {

namespace {

// libdeflate's levels that keep files no larger than zlib's default level gives them (as
// libpng writes them, with its filtered strategy where rows are filtered): filtered rows of
// photographs need the slower parsing of level 10 for that, and it still takes less time than
// zlib; unfiltered palette rows get there at level 7.
constexpr int kFilteredLevel = 10;
constexpr int kUnfilteredLevel = 7;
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

// The filtered rows of the whole image, deflated in one call when all are there and written
// as IDAT chunks.
class IdatStream {
 public:
  IdatStream(ChunkWriter& out, int level) : out_(out), level_(level) {}
  int start(uint64_t bytes) { return rows_.allocate(bytes) ? kOk : kErrMemory; }
  int put(const uint8_t* data, size_t n, bool last) {
    if (n > rows_.size() - used_) return kErrMemory;  // more rows than the image has
    std::memcpy(rows_.data() + used_, data, n);
    used_ += n;
    return last ? finish() : kOk;
  }

 private:
  int finish() {
    BlockDeflater deflater(level_);
    if (!deflater) return kErrMemory;
    WorkBuffer<uint8_t> packed;
    if (!packed.allocate(deflater.bound(used_))) return kErrMemory;
    const size_t n = deflater.deflate(rows_.data(), used_, packed.data(), packed.size());
    if (n == 0) return kErrMemory;
    rows_ = WorkBuffer<uint8_t>();
    for (size_t at = 0; at < n; at += kIdatBytes) {
      if (!out_.write("IDAT", packed.data() + at, std::min(kIdatBytes, n - at))) return kErrWrite;
    }
    return kOk;
  }

  ChunkWriter& out_;
  int level_;
  WorkBuffer<uint8_t> rows_;
  size_t used_ = 0;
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
  IdatStream idat(out, choose_filter ? kFilteredLevel : kUnfilteredLevel);
  if (int r = idat.start(uint64_t{length + 1} * static_cast<uint64_t>(h->biHeight)); r < 0) return r;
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
