// PNG writer (save code 44): 1-, 4- and 8-bit images as palette PNGs, or grey when the palette
// is the grey ramp of that depth; 24-bit images as RGB. pHYs carries the resolution. Rows of an
// 8- or 24-bit image are filtered band by band the way a trial deflate of the rows before found
// smallest (each row by the smallest sum of magnitudes, the usual heuristic, or all by one
// filter); palette and sub-byte rows go unfiltered, where filters rarely pay. The rows are
// deflated a couple of megabytes at a time, so that memory stays bounded.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <memory>
#include <new>
#include <vector>

#include "codecs/png/png.h"
#include <libdeflate.h>

#include "codecs/png/deflate_literals.h"
#include "codecs/png/inflate_stream.h"
#include "core/byte_order.h"
#include "core/dib.h"
#include "core/errors.h"
#include "core/stream.h"
#include "core/work_buffer.h"

namespace imgkit {

namespace {

// libdeflate's levels that keep files no larger than zlib's default level gives them (as
// libpng writes them, with its filtered strategy where rows are filtered). Unfiltered palette
// rows get there at level 7. For filtered rows it depends on the picture, and the wrong choice
// costs dearly either way: grain that leaves the filtered rows near noise needs the slower
// parsing of level 10 (level 6 is 2 % larger than zlib), while on a smooth photograph level 10
// takes twenty times as long as level 6 (6000 x 4000 from a JPEG at quality 90: 15.8 s against
// 0.84 s; zlib 2.4 s) and level 7 is enough (5.08 MB, zlib 5.23 MB, level 6 5.37 MB); in
// between (quality 98) level 6 already is (16.38 MB, zlib 16.47 MB). With the filters chosen by
// trial (FilterTrial below) smooth pieces get there at level 5 (6.41 MB from quality 90 against
// zlib's 6.42 MB, in 0.6 s), and so do the pieces that level 6 leaves at a quarter of their
// size, a photograph under fine grain: 6000 x 4000 from a blurred grainy JPEG at quality 90,
// 19.47 MB at level 5 against zlib's 20.76 MB and level 6's 19.18 MB, in 1.75 s against 2.4 s;
// the same grain at quality 98, 18.33 MB against zlib's 21.57 MB. So each piece of filtered
// rows is sized up first: a sample deflated at level 6 picks the level by its ratio.
constexpr int kUnfilteredLevel = 7;
constexpr int kSampleLevel = 6;
constexpr size_t kSampleBytes = 131072;
struct LevelByRatio {
  double below;  // a sample deflated to less than this fraction of its size
  int level;
};
constexpr LevelByRatio kFilteredLevels[] = {{0.35, 5}, {2.0, 10}};
// Where grain leaves next to no matches, the literals alone under codes fitted to them come
// smaller than level 6 and than zlib's default, which drops short matches on filtered rows
// (6000 x 4000 grainy photo: 35.56 MB against zlib's 35.71 MB and level 10's 35.44 MB, in
// 0.4 s against 3.3 s). Where they come less than 2 % below the level-6 sample, the matches
// still count and level 10 keeps the file below zlib's.
constexpr int kGrainLevel = 10;
constexpr double kLiteralsGain = 0.98;
constexpr int kAdaptive = 0;
constexpr int kByMeasure = -1;  // each row filtered by the measure's choice  // the level argument asking for the choice above
constexpr size_t kIdatBytes = 65536;

class ChunkWriter {
 public:
  explicit ChunkWriter(int fd) : fd_(fd) {}
  bool write(const char* type, const uint8_t* data, size_t n) {
    uint8_t head[8];
    store_u32be(head, static_cast<uint32_t>(n));
    std::memcpy(head + 4, type, 4);
    uint32_t crc = libdeflate_crc32(0, head + 4, 4);
    if (n) crc = libdeflate_crc32(crc, data, n);
    uint8_t tail[4];
    store_u32be(tail, static_cast<uint32_t>(crc));
    return put(head, 8) && (n == 0 || put(data, n)) && put(tail, 4);
  }

 private:
  bool put(const uint8_t* p, size_t n) { return stream_write(fd_, p, static_cast<int>(n)) == static_cast<int>(n); }
  int fd_;
};

class Compressor {
 public:
  explicit Compressor(int level) : c_(libdeflate_alloc_compressor(level)), level_(level) {}
  ~Compressor() {
    if (c_) libdeflate_free_compressor(c_);
  }
  Compressor(const Compressor&) = delete;
  Compressor& operator=(const Compressor&) = delete;
  explicit operator bool() const { return c_ != nullptr; }
  libdeflate_compressor* get() const { return c_; }
  int level() const { return level_; }

 private:
  libdeflate_compressor* c_;
  int level_;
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

// The filtered rows as one zlib stream over IDAT chunks, deflated a piece at a time so that
// memory stays bounded: each piece is compressed on its own into raw Deflate blocks (the last
// with BFINAL set), then joined to the next as a sync flush would, by clearing that BFINAL and
// ending the piece with an empty stored block, which brings the stream to a byte boundary.
// Finding the last block header needs a walk over the piece's blocks. The Adler-32 runs over all
// the rows; an image of one piece comes out as one libdeflate call would make it.
class IdatStream {
 public:
  // `level`: libdeflate's, or kAdaptive for a choice per piece.
  IdatStream(ChunkWriter& out, int level) : out_(out), level_(level) {}
  int start(uint64_t bytes) {
    const size_t piece = static_cast<size_t>(std::min<uint64_t>(bytes, kPieceBytes));
    Compressor* c = compressor(level_ == kAdaptive ? kSampleLevel : level_);
    const size_t bound = std::max(libdeflate_deflate_compress_bound(c->get(), piece), deflate_literals_bound(piece));
    if (!c || !rows_.allocate(piece) || !packed_.allocate(uint64_t{bound} + 16) ||
        !pending_.allocate(kIdatBytes)) {
      return kErrMemory;
    }
    // The level hint as libdeflate gives it; a hint only, so the adaptive choice claims the most.
    static const uint8_t kZlibHeader[2][2] = {{0x78, 0x9C}, {0x78, 0xDA}};
    return emit(kZlibHeader[level_ == kAdaptive || level_ >= 8], 2);
  }
  int put(const uint8_t* data, size_t n, bool last) {
    while (n) {
      const size_t take = std::min(n, rows_.size() - used_);
      std::memcpy(rows_.data() + used_, data, take);
      used_ += take;
      data += take;
      n -= take;
      if (used_ == rows_.size() && (n || !last)) {
        if (int r = compress_piece(false); r < 0) return r;
      }
    }
    return last ? finish() : kOk;
  }

 private:
  static constexpr size_t kPieceBytes = size_t{1} << 21;

  int finish() {
    if (int r = compress_piece(true); r < 0) return r;
    uint8_t adler[4];
    store_u32be(adler, adler_);
    if (int r = emit(adler, 4); r < 0) return r;
    return pending_used_ == 0 || out_.write("IDAT", pending_.data(), pending_used_) ? kOk : kErrWrite;
  }

  int compress_piece(bool last) {
    adler_ = static_cast<uint32_t>(libdeflate_adler32(adler_, rows_.data(), used_));
    int level = level_;
    bool literals = false;
    if (level == kAdaptive) {
      // The sample's output goes where the piece's will.
      const size_t sample = std::min(used_, kSampleBytes);
      Compressor* c = compressor(kSampleLevel);
      if (!c) return kErrMemory;
      const size_t packed = libdeflate_deflate_compress(c->get(), rows_.data(), sample, packed_.data(), packed_.size() - 16);
      const double ratio = packed ? static_cast<double>(packed) / static_cast<double>(sample) : 1.0;
      level = kFilteredLevels[std::size(kFilteredLevels) - 1].level;
      for (const LevelByRatio& l : kFilteredLevels) {
        if (ratio < l.below) {
          level = l.level;
          break;
        }
      }
      // Grain: the literals alone, where they come well below the sample's matches.
      if (level == kGrainLevel) {
        const size_t coded = deflate_literals(rows_.data(), sample, false, packed_.data(), packed_.size());
        literals = coded && static_cast<double>(coded) <= kLiteralsGain * static_cast<double>(packed);
      }
    }
    if (literals) {
      const size_t n = deflate_literals(rows_.data(), used_, last, packed_.data(), packed_.size());
      used_ = 0;
      return n ? emit(packed_.data(), n) : kErrMemory;
    }
    Compressor* c = compressor(level);
    if (!c) return kErrMemory;
    size_t n = libdeflate_deflate_compress(c->get(), rows_.data(), used_, packed_.data(), packed_.size() - 16);
    used_ = 0;
    if (n == 0) return kErrMemory;
    if (!last) {
      // The piece's last block loses BFINAL; an empty stored block follows its end-of-block code.
      uint64_t last_header = 0, end_bit = 0;
      if (!find_last_block(packed_.data(), n, &last_header, &end_bit)) return kErrMemory;
      packed_[last_header / 8] &= static_cast<uint8_t>(~(1u << (last_header % 8)));
      // Three zero bits (not final, stored), then up to the byte boundary, then LEN 0, NLEN ~0.
      const uint64_t stored_end = end_bit + 3;
      n = static_cast<size_t>((stored_end + 7) / 8);
      packed_[end_bit / 8] &= static_cast<uint8_t>((1u << (end_bit % 8)) - 1);
      for (size_t i = static_cast<size_t>(end_bit / 8) + 1; i < n; ++i) packed_[i] = 0;
      static const uint8_t kEmpty[4] = {0, 0, 0xFF, 0xFF};
      std::memcpy(packed_.data() + n, kEmpty, 4);
      n += 4;
    }
    return emit(packed_.data(), n);
  }

  static size_t pull(void* context, uint8_t* dst, size_t cap) {
    auto* s = static_cast<Span*>(context);
    const size_t n = std::min(cap, s->n);
    std::memcpy(dst, s->p, n);
    s->p += n;
    s->n -= n;
    return n;
  }
  struct Span {
    const uint8_t* p;
    size_t n;
  };
  bool find_last_block(const uint8_t* p, size_t n, uint64_t* header, uint64_t* end) {
    Span span{p, n};
    StreamInflater walk;
    if (!walk.start(false, 1, pull, &span) || walk.skip_to_end() != StreamInflater::kEnded) return false;
    *header = walk.last_block_header_bit();
    *end = walk.last_block_end_bit();
    return true;
  }

  // Fills IDAT chunks of kIdatBytes as the stream comes.
  int emit(const uint8_t* p, size_t n) {
    while (n) {
      const size_t take = std::min(n, kIdatBytes - pending_used_);
      std::memcpy(pending_.data() + pending_used_, p, take);
      pending_used_ += take;
      p += take;
      n -= take;
      if (pending_used_ == kIdatBytes) {
        if (!out_.write("IDAT", pending_.data(), kIdatBytes)) return kErrWrite;
        pending_used_ = 0;
      }
    }
    return kOk;
  }

  ChunkWriter& out_;
  // One compressor per level in use, made when first needed (level 10's holds 9 MB).
  Compressor* compressor(int level) {
    for (std::unique_ptr<Compressor>& c : compressors_) {
      if (c && c->level() == level) return c.get();
    }
    for (std::unique_ptr<Compressor>& c : compressors_) {
      if (!c) {
        c.reset(new (std::nothrow) Compressor(level));
        if (!c || !*c) return nullptr;
        return c.get();
      }
    }
    return nullptr;
  }

  int level_;
  std::unique_ptr<Compressor> compressors_[3];
  WorkBuffer<uint8_t> rows_, packed_, pending_;
  size_t used_ = 0, pending_used_ = 0;
  uint32_t adler_ = 1;
};

// The filter of smallest sum of magnitudes into `out`; `scratch` holds as much. The filter.
uint8_t by_measure(const uint8_t* row, const uint8_t* prior, size_t length, size_t bpp, uint8_t* out, uint8_t* scratch) {
  std::memcpy(out, row, length);
  size_t best_sum = png_magnitude(out, length);
  uint8_t best = 0;
  for (int f = 1; f <= 4; ++f) {
    png_filter(f, row, prior, length, bpp, scratch);
    const size_t sum = png_magnitude(scratch, length);
    if (sum < best_sum) {
      best_sum = sum;
      best = static_cast<uint8_t>(f);
      std::memcpy(out, scratch, length);
    }
  }
  return best;
}

// The measure is a poor judge of what deflate makes of the rows: on a photograph from a JPEG,
// Up for every row comes 6 % smaller than the measure's choice (6000 x 4000, level 5: 6.40 MB
// against 6.84 MB; zlib's default with the measure 6.42 MB). So every band of rows is filtered
// the way that deflated the last few rows smallest at the fastest level: by the measure, or
// every row by Up or by Paeth.
class FilterTrial {
 public:
  FilterTrial(size_t length, size_t bpp) : length_(length), bpp_(bpp) {}
  ~FilterTrial() {
    if (c_) libdeflate_free_compressor(c_);
  }
  FilterTrial(const FilterTrial&) = delete;
  FilterTrial& operator=(const FilterTrial&) = delete;

  // The filter for row `y` (kByMeasure: each row's own), then `row` kept for later trials.
  int next(int32_t y, const uint8_t* row) {
    if (y > kRows && y % kBand == 0) decide(y);
    if (history_.empty()) history_.assign((kRows + 1) * length_, 0);
    std::memcpy(history_.data() + static_cast<size_t>(y % (kRows + 1)) * length_, row, length_);
    return mode_;
  }

 private:
  static constexpr int kRows = 4, kBand = 128, kTrialLevel = 5;
  const uint8_t* kept(int32_t y) const { return history_.data() + static_cast<size_t>(y % (kRows + 1)) * length_; }
  void decide(int32_t y) {
    if (!c_) c_ = libdeflate_alloc_compressor(kTrialLevel);
    if (!c_) return;  // no trial: the choice stands
    const size_t bytes = kRows * (length_ + 1);
    if (rows_.size() < bytes) {
      rows_.resize(bytes);
      scratch_.resize(length_);
      packed_.resize(libdeflate_deflate_compress_bound(c_, bytes));
    }
    size_t smallest = SIZE_MAX;
    for (int mode : {kByMeasure, 2, 4}) {
      for (int k = 0; k < kRows; ++k) {
        const int32_t at = y - kRows + k;
        uint8_t* out = rows_.data() + static_cast<size_t>(k) * (length_ + 1);
        if (mode == kByMeasure) {
          out[0] = by_measure(kept(at), kept(at - 1), length_, bpp_, out + 1, scratch_.data());
        } else {
          out[0] = static_cast<uint8_t>(mode);
          png_filter(mode, kept(at), kept(at - 1), length_, bpp_, out + 1);
        }
      }
      const size_t n = libdeflate_deflate_compress(c_, rows_.data(), bytes, packed_.data(), packed_.size());
      if (n && n < smallest) {
        smallest = n;
        mode_ = mode;
      }
    }
  }

  size_t length_, bpp_;
  int mode_ = kByMeasure;
  libdeflate_compressor* c_ = nullptr;
  std::vector<uint8_t> history_, rows_, scratch_, packed_;
};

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
  IdatStream idat(out, choose_filter ? kAdaptive : kUnfilteredLevel);
  FilterTrial trial(length, bpp);
  if (int r = idat.start(uint64_t{length + 1} * static_cast<uint64_t>(h->biHeight)); r < 0) return r;
  for (int32_t n = 0; n < h->biHeight; ++n) {
    if (int r = fetch(context, fetched.data(), n, static_cast<int>(dib_row)); r < 0) return r;
    if (rgb) {
      png_swap_red_blue(fetched.data(), w, row.data());
    } else {
      std::memcpy(row.data(), fetched.data(), length);
    }
    const int fixed = choose_filter ? trial.next(n, row.data()) : 0;
    if (fixed != kByMeasure) {
      best[0] = static_cast<uint8_t>(fixed);
      png_filter(fixed, row.data(), prior.data(), length, bpp, best.data() + 1);
    } else {
      best[0] = by_measure(row.data(), prior.data(), length, bpp, best.data() + 1, candidate.data());
    }
    if (int r = idat.put(best.data(), length + 1, n + 1 == h->biHeight); r < 0) return r;
    std::swap(row, prior);
  }
  return out.write("IEND", nullptr, 0) ? kOk : kErrWrite;
}

}  // namespace imgkit
