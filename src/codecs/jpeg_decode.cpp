// Baseline JPEG/JFIF decoder: one interleaved Huffman-coded scan of 8-bit samples, the first
// component's sampling factors fixing the MCU, a fixed-point separable IDCT, chroma upsampling
// by replication and table-driven YCbCr conversion. Every arithmetic step is fixed, so there is
// one correct output; the speed-ups below (look-ahead Huffman tables that settle codes as the
// bit-by-bit procedure does, DC-only blocks, the transform and colour conversion in vector
// lanes wide enough never to saturate) reproduce it bit for bit.
//
// Leniency: a truncated stream decodes as if zero bytes followed the file, so it still gives a
// deterministic picture; a missing restart marker is passed over with the old predictors. Data
// that would make the decoder index outside its tables (undefined tables, codes that match
// nothing, oversized table or scan headers, bad sampling factors) is refused.
#include "codecs/jpeg_decode.h"

#include <algorithm>
#include <cstring>
#include <vector>
#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

#include "core/byte_reader.h"
#include "core/decode.h"
#include "core/dib.h"
#include "core/errors.h"
#include "core/stream.h"

namespace imgkit {

namespace {

constexpr int kSoiSearchPositions = 1001;
constexpr int kRestartSearchPositions = 50;
// The entropy input is read in blocks of the shared read-block size. A block of 64 coefficients
// takes at most 64 codes of 16 + 15 bits, doubled by byte stuffing: 496 bytes. Keeping more
// than that ahead of the read position before each block means the bit input never reaches
// the end of what was read except at the end of the file.
constexpr int kInputAhead = 1024;
// Bytes kept before the read position when the block is refilled: the bit accumulator may hold
// up to 8 data bytes (16 with stuffing) that the restart search must still see.
constexpr int kInputHistory = 64;
constexpr int kInputSize = static_cast<int>(kReadBlockSize) + kInputAhead + kInputHistory;
constexpr int kLookaheadBits = 10;

constexpr uint8_t kZigzag[64] = {
    0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  12, 19, 26, 33, 40, 48,
    41, 34, 27, 20, 13, 6,  7,  14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23,
    30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

// The coefficient block is kept transposed (horizontal frequency major): the first transform
// pass then reads each of its eight inputs as one contiguous run of eight rows.
constexpr int transposed(int natural) { return (natural & 7) * 8 + (natural >> 3); }
struct ZigzagTable {
  uint8_t v[64];
};
constexpr ZigzagTable make_zigzag_transposed() {
  ZigzagTable t{};
  for (int k = 0; k < 64; ++k) t.v[k] = static_cast<uint8_t>(transposed(kZigzag[k]));
  return t;
}
constexpr ZigzagTable kZigzagTransposed = make_zigzag_transposed();

enum Marker : uint16_t {
  kSof0 = 0xFFC0, kSof1 = 0xFFC1, kDht = 0xFFC4, kSoi = 0xFFD8, kSos = 0xFFDA, kDqt = 0xFFDB,
  kDri = 0xFFDD, kApp0 = 0xFFE0,
};

struct HuffmanTable {
  bool defined = false;
  uint8_t bits[17] = {};      // code counts by length, 1..16
  uint8_t huffval[256] = {};
  int32_t maxcode[18] = {};   // -1 for a length with no codes; 16 and 17 forced to 32767
  int32_t mincode[17] = {};
  int32_t first[17] = {};     // index of the first symbol of each length
  // Codes of up to kLookaheadBits bits resolved at once: length << 8 | symbol; 0 when the
  // code is longer; kLookaheadBad when the code the procedure settles on names no symbol.
  uint16_t lookahead[1 << kLookaheadBits] = {};
  // For AC use: codes whose symbol has a non-zero size and whose extra bits also fit in the
  // look-ahead: value << 16 | run << 4 | bits taken, the value extended but not dequantised.
  int32_t coefficient[1 << kLookaheadBits] = {};
};
constexpr uint16_t kLookaheadBad = 0xFFFF;

struct FrameComponent {
  int h = 0, v = 0;
  int quant_selector = 0;
};

// Tables persist from one stream to the next (a stream may rely on tables an earlier one
// defined); the frame and the restart interval are cleared at every start.
struct JpegState {
  uint16_t quant[4][64] = {};  // zigzag order, as stored
  HuffmanTable dc[3], ac[3];
  int precision = 0;
  int16_t height = 0, width = 0;
  int components = 0;  // 0 until a frame header is seen
  FrameComponent frame[4];
  uint16_t restart_interval = 0;
  int32_t dpi_x = 0, dpi_y = 0;
};
JpegState g_jpeg;

// ---- Marker segments ----------------------------------------------------------------------

// The marker walk goes to p + 2 + L after each segment, which lies behind what was read when a
// length is below 2 or a table runs past its segment; a hostile file can chain such steps every
// few bytes. The shared stream reader drops its block on every backward seek, so the segments
// are read through this window, which keeps the bytes it has read and steps back inside them.
class SegmentReader {
 public:
  explicit SegmentReader(StreamReader& in) : in_(in), base_(in.tell()) {}

  bool ok() const { return ok_; }
  int64_t tell() const { return base_ + static_cast<int64_t>(pos_); }
  bool seek(int64_t p) {
    if (p >= base_ && p <= base_ + static_cast<int64_t>(buf_.size())) {
      pos_ = static_cast<size_t>(p - base_);
      return true;
    }
    buf_.clear();
    pos_ = 0;
    base_ = p;
    bool moved = p > in_.tell() ? in_.skip(static_cast<size_t>(p - in_.tell())) : in_.seek(p);
    if (!moved) ok_ = false;
    return moved;
  }
  bool read(void* dst, size_t n) {
    if (pos_ > kKeep * 4) {  // what lies far behind is never stepped back to
      size_t drop = pos_ - kKeep;
      buf_.erase(buf_.begin(), buf_.begin() + static_cast<long>(drop));
      base_ += static_cast<int64_t>(drop);
      pos_ -= drop;
    }
    while (buf_.size() - pos_ < n) {
      size_t have = buf_.size();
      buf_.resize(have + kChunk);
      size_t got = in_.read_some(buf_.data() + have, kChunk);
      buf_.resize(have + got);
      if (got == 0) break;
    }
    size_t take = std::min(n, buf_.size() - pos_);
    std::memcpy(dst, buf_.data() + pos_, take);
    std::memset(static_cast<uint8_t*>(dst) + take, 0, n - take);
    pos_ += take;
    if (take < n) ok_ = false;
    return take == n;
  }
  uint8_t u8() { uint8_t b[1]; read(b, 1); return b[0]; }
  uint16_t u16be() { uint8_t b[2]; read(b, 2); return static_cast<uint16_t>(b[0] << 8 | b[1]); }
  // Leaves the stream reader at this reader's position, for the reads that follow the walk.
  bool hand_back() { return in_.tell() == tell() || in_.seek(tell()); }

 private:
  static constexpr size_t kKeep = 1024;  // more than any step back (a table overruns by < 300)
  static constexpr size_t kChunk = 512;
  StreamReader& in_;
  std::vector<uint8_t> buf_;  // stream bytes from base_ on
  int64_t base_;
  size_t pos_ = 0;
  bool ok_ = true;
};

// ---- Tables -------------------------------------------------------------------------------

// T.81 EXTEND of an s-bit magnitude (s >= 1).
inline int32_t extend(uint32_t v, int s) {
  return v < (1u << (s - 1)) ? static_cast<int32_t>(v) + 1 - (1 << s) : static_cast<int32_t>(v);
}

bool build_huffman(HuffmanTable* t) {
  int32_t code = 0;
  int index = 0;
  for (int l = 1; l <= 16; ++l) {
    t->first[l] = index;
    t->mincode[l] = code;
    if (t->bits[l] == 0) {
      t->maxcode[l] = -1;
    } else {
      code += t->bits[l];
      index += t->bits[l];
      t->maxcode[l] = code - 1;
    }
    code <<= 1;
  }
  t->maxcode[16] = t->maxcode[17] = 32767;
  for (int pattern = 0; pattern < (1 << kLookaheadBits); ++pattern) {
    uint16_t entry = 0;
    for (int l = 1; l <= kLookaheadBits; ++l) {
      int32_t c = pattern >> (kLookaheadBits - l);
      if (c > t->maxcode[l]) continue;
      int32_t off = c - t->mincode[l];
      entry = off >= 0 && off < t->bits[l] ? static_cast<uint16_t>(l << 8 | t->huffval[t->first[l] + off])
                                           : kLookaheadBad;
      break;
    }
    t->lookahead[pattern] = entry;
    t->coefficient[pattern] = 0;
    int length = entry >> 8, size = entry & 15;
    if (entry != 0 && entry != kLookaheadBad && size != 0 && length + size <= kLookaheadBits) {
      uint32_t v = static_cast<uint32_t>(pattern >> (kLookaheadBits - length - size)) & ((1u << size) - 1);
      int32_t value = extend(v, size);
      t->coefficient[pattern] = static_cast<int32_t>(static_cast<uint32_t>(value) << 16) | (entry & 0xF0) | (length + size);
    }
  }
  t->defined = true;
  return true;
}

int read_dqt(SegmentReader& in, int length) {
  int remaining = length - 2;
  int slot = 0;
  while (remaining >= 1) {
    uint8_t pq_tq = in.u8();
    int pq = pq_tq >> 4, tq = pq_tq & 15;
    if (tq <= 3) slot = tq;
    uint16_t* q = g_jpeg.quant[slot];
    if (pq == 0) {
      for (int i = 0; i < 64; ++i) q[i] = in.u8();
      remaining -= 65;
    } else if (pq == 1) {
      for (int i = 0; i < 64; ++i) q[i] = in.u16be();
      remaining -= 129;
    } else {
      return kErrBadHeader;
    }
    if (!in.ok()) return kErrBadHeader;
  }
  return kOk;
}

int read_dht(SegmentReader& in, int length) {
  int remaining = length - 2;
  HuffmanTable* t = &g_jpeg.dc[0];
  while (remaining > 0) {
    uint8_t class_id = in.u8();
    if (class_id <= 2) t = &g_jpeg.dc[class_id];
    else if (class_id >= 0x10 && class_id <= 0x12) t = &g_jpeg.ac[class_id - 0x10];
    int count = 0;
    for (int l = 1; l <= 16; ++l) {
      t->bits[l] = in.u8();
      count += t->bits[l];
    }
    // A table is at most 256 symbols: more would overrun it, and no code set needs them.
    if (count > 256) {
      t->defined = false;
      return kErrBadHeader;
    }
    in.read(t->huffval, static_cast<size_t>(count));
    if (!in.ok()) {
      t->defined = false;
      return kErrBadHeader;
    }
    build_huffman(t);
    remaining -= 17 + count;
  }
  return kOk;
}

// ---- Entropy input ------------------------------------------------------------------------

// The entropy-coded data need the position of the byte being read as well as the bits: the
// restart search starts at that byte, and stuffed FF 00 pairs are skipped as the byte after an
// FF is reached. The shared bit readers know neither, so the input is kept here: a block buffer
// refilled from the stream and a 64-bit accumulator loaded eight bytes at a time where they
// hold no FF.
class EntropyInput {
 public:
  EntropyInput(StreamReader& in, uint8_t* buffer) : in_(in), buf_(buffer) {}

  // The first block: false when it reads nothing.
  bool start() {
    valid_ = static_cast<int>(in_.read_some(buf_, kReadBlockSize));
    if (valid_ < static_cast<int>(kReadBlockSize)) eof_ = true;
    std::memset(buf_ + valid_, 0, static_cast<size_t>(kInputSize - valid_));
    return valid_ > 0;
  }

  // Keeps at least kInputAhead bytes after the load position (zeros past the end of the file).
  void refill() {
    if (eof_ || valid_ - pos_ >= kInputAhead) return;
    int keep_from = pos_ - kInputHistory;
    if (keep_from <= 0) return;  // only when the block is smaller than the look-ahead: not ours
    std::memmove(buf_, buf_ + keep_from, static_cast<size_t>(valid_ - keep_from));
    valid_ -= keep_from;
    pos_ -= keep_from;
    int want = kInputSize - kInputAhead - valid_;  // fill up to the block size
    if (want > 0) {
      int got = static_cast<int>(in_.read_some(buf_ + valid_, static_cast<size_t>(want)));
      if (got < want) eof_ = true;
      valid_ += got;
    }
    std::memset(buf_ + valid_, 0, static_cast<size_t>(kInputSize - valid_));
  }

  void fill() {
    while (bits_ <= 56) {
      if (pos_ + 8 <= valid_) {
        uint64_t w;
        std::memcpy(&w, buf_ + pos_, 8);
        w = __builtin_bswap64(w);
        uint64_t inv = ~w;  // an FF byte of w is a zero byte of inv
        if (((inv - 0x0101010101010101ull) & ~inv & 0x8080808080808080ull) == 0) {
          int n = (64 - bits_) >> 3;
          acc_ |= (w >> bits_) & (~uint64_t{0} << (64 - bits_ - 8 * n));
          bits_ += 8 * n;
          pos_ += n;
          return;
        }
      }
      uint64_t b = 0;
      if (pos_ < valid_) {
        b = buf_[pos_++];
        if (b == 0xFF && pos_ < valid_ && buf_[pos_] == 0) ++pos_;
      } else {
        ++phantom_;
      }
      acc_ |= b << (56 - bits_);
      bits_ += 8;
    }
  }
  // Callers fill() first: a symbol and its extra bits take at most 31 bits.
  uint32_t peek(int n) const { return static_cast<uint32_t>(acc_ >> (64 - n)); }
  void skip(int n) { acc_ <<= n; bits_ -= n; }
  int bits() const { return bits_; }
  uint32_t get(int n) {
    uint32_t v = peek(n);
    skip(n);
    return v;
  }

  // At a restart boundary: looks for FF D0..D7 at the byte the next bit belongs to and the 49
  // positions after it. Found: the input continues after the marker at a byte boundary.
  bool find_restart_marker() {
    // The unread bits are the tail of the last ceil(bits / 8) data bytes loaded. Walking back,
    // a 00 after an FF is a stuffing byte: every FF loaded is data, so no 00 after one is.
    int back = (bits_ + 7) / 8;
    int p = pos_;
    back -= back < phantom_ ? back : phantom_;  // zeros loaded past the end sit at pos_
    for (; back > 0; --back) {
      --p;
      if (buf_[p] == 0 && p > 0 && buf_[p - 1] == 0xFF) --p;
    }
    for (int i = 0; i < kRestartSearchPositions; ++i, ++p) {
      if (byte_at(p) == 0xFF && byte_at(p + 1) >= 0xD0 && byte_at(p + 1) <= 0xD7) {
        pos_ = p + 2;
        acc_ = 0;
        bits_ = 0;
        phantom_ = 0;
        return true;
      }
    }
    return false;
  }

 private:
  int byte_at(int p) const { return p < valid_ ? buf_[p] : 0; }

  StreamReader& in_;
  uint8_t* buf_;
  int valid_ = 0;  // bytes of the buffer that hold stream data
  int pos_ = 0;    // next byte to load into the accumulator
  bool eof_ = false;
  uint64_t acc_ = 0;  // unread bits, left-aligned
  int bits_ = 0;
  int phantom_ = 0;  // zero bytes loaded past the end of the data
};

// Decodes one symbol; -1 when the code names no symbol of the table.
inline int decode_symbol(EntropyInput& in, const HuffmanTable& t) {
  uint16_t e = t.lookahead[in.peek(kLookaheadBits)];
  if (e != 0) {
    if (e == kLookaheadBad) return -1;
    in.skip(e >> 8);
    return e & 0xFF;
  }
  // The code register is 16 bits wide and compared as a signed value: a code that has not
  // matched by 15 bits is taken as a 16-bit code whatever its top bit.
  uint32_t bits16 = in.peek(16);
  int l = kLookaheadBits + 1;
  int32_t code = 0;
  for (; l < 16; ++l) {
    code = static_cast<int32_t>(bits16 >> (16 - l));
    if (code <= t.maxcode[l]) break;
  }
  if (l == 16) code = static_cast<int32_t>(bits16);
  int32_t off = code - t.mincode[l];
  if (off < 0 || off >= t.bits[l]) return -1;
  in.skip(l);
  return t.huffval[t.first[l] + off];
}

struct ScanComponent {
  int16_t predictor = 0;
  int8_t* plane = nullptr;
  int stride = 0;  // padded width x H / H1
  const uint16_t* quant = nullptr;
  int h = 1, v = 1;
  const HuffmanTable* dc = nullptr;
  const HuffmanTable* ac = nullptr;
  int column = 0;  // block column base of the current MCU
};

// Rows of a block that hold non-zero coefficients, one bit per natural row; kDcOnly when the
// only coefficient coded is DC (the whole block is then one value).
constexpr int kDcOnly = 0x100;

// Decodes one block into transposed coefficients; returns its row mask, or a negative code.
int decode_block(EntropyInput& in, ScanComponent& c, int16_t coef[64]) {
  for (int i = 0; i < 64; i += 8) std::memset(coef + i, 0, 16);  // vector stores, not a string store
  in.fill();
  int s = decode_symbol(in, *c.dc);
  if (s < 0) return kErrBadHeader;
  s &= 15;
  int32_t diff = s == 0 ? 0 : extend(in.get(s), s);
  c.predictor = static_cast<int16_t>(c.predictor + diff);
  coef[0] = static_cast<int16_t>(c.predictor * c.quant[0]);
  int rows = 0;
  const HuffmanTable& ac = *c.ac;
  for (int k = 1; k < 64; ++k) {
    if (in.bits() < 32) in.fill();
    int32_t fast = ac.coefficient[in.peek(kLookaheadBits)];
    if (fast != 0) {
      k += (fast >> 4) & 15;
      if (k > 63) return kErrBadHeader;
      in.skip(fast & 15);
      int16_t v = static_cast<int16_t>((fast >> 16) * c.quant[k]);
      coef[kZigzagTransposed.v[k]] = v;
      if (v != 0) rows |= 1 << (kZigzag[k] >> 3);
      continue;
    }
    int sym = decode_symbol(in, ac);
    if (sym < 0) return kErrBadHeader;
    if (sym == 0) break;
    k += sym >> 4;
    if (k > 63) return kErrBadHeader;
    int size = sym & 15;
    if (size != 0) {
      int16_t v = static_cast<int16_t>(extend(in.get(size), size) * c.quant[k]);
      coef[kZigzagTransposed.v[k]] = v;
      if (v != 0) rows |= 1 << (kZigzag[k] >> 3);
    }
  }
  return rows == 0 ? kDcOnly | (coef[0] != 0) : rows | (coef[0] != 0);
}

// ---- Inverse transform --------------------------------------------------------------------

inline int32_t mul(int32_t k, int32_t x) { return (k * x) >> 10; }

// One pass: twice the T.81 one-dimensional IDCT of x[0..7], with products in fractions of 1024.
inline void idct_1d(const int32_t x[8], int32_t out[8]) {
  int32_t a0 = mul(724, x[0]), a4 = mul(724, x[4]);
  int32_t s = a0 + a4, d = a0 - a4;
  int32_t t = mul(724, x[2] + x[6]);
  int32_t P = mul(553, x[2] + t), Q = mul(1338, x[2] - t);
  int32_t e0 = s + P, e3 = s - P, e1 = d + Q, e2 = d - Q;
  int32_t t35 = mul(724, x[3] + x[5]);
  int32_t n = x[1] + t35, m = x[1] - t35;
  int32_t g = x[1] + x[3];
  int32_t a = mul(724, g + x[5] + x[7]);
  int32_t U = mul(553, g + a), V = mul(1338, g - a);
  int32_t W1 = mul(522, n + U), W2 = mul(2624, n - U);
  int32_t R1 = mul(616, m + V), R2 = mul(922, m - V);
  out[0] = e0 + W1;
  out[1] = e1 + R1;
  out[2] = e2 + R2;
  out[3] = e3 + W2;
  out[4] = e3 - W2;
  out[5] = e2 - R2;
  out[6] = e1 - R1;
  out[7] = e0 - W1;
}

inline int8_t final_sample(int32_t v) {
  v >>= 2;
  return static_cast<int8_t>(v < -127 ? -127 : v > 127 ? 127 : v);
}

// With every input but x0 zero, all eight outputs of a pass are 724 * x0 >> 10: rows and
// columns of that shape (most of them in photographs) are done without the full pass.
void idct_scalar(const int16_t coef[64], int rows, int8_t* out, int stride) {
  int16_t work[64];  // pass-one outputs, work row j at 8 j, wrapped to 16 bits
  bool only_first_column = true;
  for (int i = 0; i < 8; ++i) {
    int32_t x[8], o[8];
    bool ac = false;
    for (int j = 0; j < 8; ++j) {
      x[j] = coef[8 * j + i];
      ac |= j != 0 && x[j] != 0;
    }
    if (!(rows & (1 << i))) {
      for (int j = 0; j < 8; ++j) work[8 * j + i] = 0;
      continue;
    }
    if (!ac) {
      int16_t v = static_cast<int16_t>(mul(724, x[0]));
      for (int j = 0; j < 8; ++j) work[8 * j + i] = v;
      if (i != 0 && v != 0) only_first_column = false;
      continue;
    }
    idct_1d(x, o);
    for (int j = 0; j < 8; ++j) work[8 * j + i] = static_cast<int16_t>(o[j]);
    if (i != 0) only_first_column = false;
  }
  for (int i = 0; i < 8; ++i) {
    const int16_t* w = work + 8 * i;
    // Output j of work row i is plane row j, column i.
    if (only_first_column || (w[1] | w[2] | w[3] | w[4] | w[5] | w[6] | w[7]) == 0) {
      int8_t v = final_sample(mul(724, w[0]));
      for (int j = 0; j < 8; ++j) out[j * stride + i] = v;
      continue;
    }
    int32_t x[8], o[8];
    for (int j = 0; j < 8; ++j) x[j] = w[j];
    idct_1d(x, o);
    for (int j = 0; j < 8; ++j) out[j * stride + i] = final_sample(o[j]);
  }
}

#if defined(__x86_64__) || defined(__i386__)
#define IMGKIT_JPEG_AVX2 1
// Both passes eight rows at a time in 32-bit lanes: every sum and product of the scalar pass
// fits in 32 bits, so the lanes compute exactly what it does. Pass-one outputs are wrapped to
// 16 bits (shift left and back), as they are stored as 16-bit values.
#define IMGKIT_AVX2_INLINE __attribute__((target("avx2"), always_inline)) inline
IMGKIT_AVX2_INLINE __m256i mul_avx2(int k, __m256i x) {
  return _mm256_srai_epi32(_mm256_mullo_epi32(_mm256_set1_epi32(k), x), 10);
}

IMGKIT_AVX2_INLINE void idct_pass_avx2(const __m256i* x, __m256i* o) {
  __m256i a0 = mul_avx2(724, x[0]), a4 = mul_avx2(724, x[4]);
  __m256i s = _mm256_add_epi32(a0, a4), d = _mm256_sub_epi32(a0, a4);
  __m256i t = mul_avx2(724, _mm256_add_epi32(x[2], x[6]));
  __m256i P = mul_avx2(553, _mm256_add_epi32(x[2], t)), Q = mul_avx2(1338, _mm256_sub_epi32(x[2], t));
  __m256i e0 = _mm256_add_epi32(s, P), e3 = _mm256_sub_epi32(s, P);
  __m256i e1 = _mm256_add_epi32(d, Q), e2 = _mm256_sub_epi32(d, Q);
  __m256i t35 = mul_avx2(724, _mm256_add_epi32(x[3], x[5]));
  __m256i n = _mm256_add_epi32(x[1], t35), m = _mm256_sub_epi32(x[1], t35);
  __m256i g = _mm256_add_epi32(x[1], x[3]);
  __m256i a = mul_avx2(724, _mm256_add_epi32(_mm256_add_epi32(g, x[5]), x[7]));
  __m256i U = mul_avx2(553, _mm256_add_epi32(g, a)), V = mul_avx2(1338, _mm256_sub_epi32(g, a));
  __m256i W1 = mul_avx2(522, _mm256_add_epi32(n, U)), W2 = mul_avx2(2624, _mm256_sub_epi32(n, U));
  __m256i R1 = mul_avx2(616, _mm256_add_epi32(m, V)), R2 = mul_avx2(922, _mm256_sub_epi32(m, V));
  o[0] = _mm256_add_epi32(e0, W1);
  o[1] = _mm256_add_epi32(e1, R1);
  o[2] = _mm256_add_epi32(e2, R2);
  o[3] = _mm256_add_epi32(e3, W2);
  o[4] = _mm256_sub_epi32(e3, W2);
  o[5] = _mm256_sub_epi32(e2, R2);
  o[6] = _mm256_sub_epi32(e1, R1);
  o[7] = _mm256_sub_epi32(e0, W1);
}

__attribute__((target("avx2"))) void idct_avx2(const int16_t coef[64], int8_t* out, int stride) {
  __m256i x[8], o[8];
  for (int u = 0; u < 8; ++u)
    x[u] = _mm256_cvtepi16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(coef + 8 * u)));
  idct_pass_avx2(x, o);  // o[j], lane i: work row j, column i
  for (int j = 0; j < 8; ++j) o[j] = _mm256_srai_epi32(_mm256_slli_epi32(o[j], 16), 16);
  // Transpose, so that lane i of x[v] is input v of work row i.
  __m256i t0 = _mm256_unpacklo_epi32(o[0], o[1]), t1 = _mm256_unpackhi_epi32(o[0], o[1]);
  __m256i t2 = _mm256_unpacklo_epi32(o[2], o[3]), t3 = _mm256_unpackhi_epi32(o[2], o[3]);
  __m256i t4 = _mm256_unpacklo_epi32(o[4], o[5]), t5 = _mm256_unpackhi_epi32(o[4], o[5]);
  __m256i t6 = _mm256_unpacklo_epi32(o[6], o[7]), t7 = _mm256_unpackhi_epi32(o[6], o[7]);
  __m256i u0 = _mm256_unpacklo_epi64(t0, t2), u1 = _mm256_unpackhi_epi64(t0, t2);
  __m256i u2 = _mm256_unpacklo_epi64(t1, t3), u3 = _mm256_unpackhi_epi64(t1, t3);
  __m256i u4 = _mm256_unpacklo_epi64(t4, t6), u5 = _mm256_unpackhi_epi64(t4, t6);
  __m256i u6 = _mm256_unpacklo_epi64(t5, t7), u7 = _mm256_unpackhi_epi64(t5, t7);
  x[0] = _mm256_permute2x128_si256(u0, u4, 0x20);
  x[1] = _mm256_permute2x128_si256(u1, u5, 0x20);
  x[2] = _mm256_permute2x128_si256(u2, u6, 0x20);
  x[3] = _mm256_permute2x128_si256(u3, u7, 0x20);
  x[4] = _mm256_permute2x128_si256(u0, u4, 0x31);
  x[5] = _mm256_permute2x128_si256(u1, u5, 0x31);
  x[6] = _mm256_permute2x128_si256(u2, u6, 0x31);
  x[7] = _mm256_permute2x128_si256(u3, u7, 0x31);
  idct_pass_avx2(x, o);  // o[k], lane i: plane row k, column i
  const __m256i lo = _mm256_set1_epi32(-127), hi = _mm256_set1_epi32(127);
  for (int k = 0; k < 8; ++k) {
    __m256i v = _mm256_min_epi32(_mm256_max_epi32(_mm256_srai_epi32(o[k], 2), lo), hi);
    __m128i w = _mm_packs_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + k * stride), _mm_packs_epi16(w, w));
  }
}

bool g_use_avx2 = __builtin_cpu_supports("avx2");
#endif

void idct_block(const int16_t coef[64], int rows, int8_t* out, int stride) {
  if (rows & kDcOnly) {
    int8_t v = final_sample(mul(724, static_cast<int16_t>(mul(724, coef[0]))));
    for (int j = 0; j < 8; ++j) std::memset(out + j * stride, static_cast<uint8_t>(v), 8);
    return;
  }
#ifdef IMGKIT_JPEG_AVX2
  if (g_use_avx2) return idct_avx2(coef, out, stride);
#endif
  idct_scalar(coef, rows, out, stride);
}

// ---- Colour -------------------------------------------------------------------------------

constexpr int16_t trunc_product(int b, double k) {
  int c = b < 128 ? b : b - 256;
  return static_cast<int16_t>(c * k);  // truncates toward zero
}

constexpr JpegColourTables make_colour_tables() {
  JpegColourTables t{};
  for (int b = 0; b < 256; ++b) {
    t.cr_to_red[b] = trunc_product(b, 1.402);
    t.cb_to_green[b] = trunc_product(b, 0.34414);
    t.cr_to_green[b] = trunc_product(b, 0.71414);
    t.cb_to_blue[b] = trunc_product(b, 1.772);
  }
  return t;
}

struct ClampTable {
  uint8_t v[768];
};
constexpr ClampTable make_clamp() {
  ClampTable t{};
  for (int i = 0; i < 768; ++i) {
    int x = i - 384 + 128;
    t.v[i] = static_cast<uint8_t>(x < 0 ? 0 : x > 255 ? 255 : x);
  }
  return t;
}
constexpr ClampTable kClamp = make_clamp();
const uint8_t* const kClampAt0 = kClamp.v + 384;

inline uint8_t limit(int x) { return static_cast<uint8_t>(x < 0 ? 0 : x > 255 ? 255 : x); }

struct OutputGeometry {
  int components;
  int h1, v1;
  int columns;  // pixels computed per row: enough to fill the DIB row size
  int row_bytes;
};

// The colour terms of one chroma row, replicated to every pixel column: blue and red are added
// to Y, green subtracted. Rebuilt when the chroma row changes (V1 = 2 rows share one).
struct ChromaTerms {
  int16_t* blue = nullptr;
  int16_t* green = nullptr;
  int16_t* red = nullptr;
  int row = -1;  // chroma row the terms hold, -1 after a new MCU row
};

void build_terms(const OutputGeometry& g, const uint8_t* cb, const uint8_t* cr, ChromaTerms* t) {
  const JpegColourTables& c = kJpegColour;
  for (int cx = 0; cx * g.h1 < g.columns; ++cx) {
    int b = cb[cx], r = cr[cx];
    int16_t blue = c.cb_to_blue[b], green = static_cast<int16_t>(c.cb_to_green[b] + c.cr_to_green[r]),
            red = c.cr_to_red[r];
    for (int i = 0; i < g.h1; ++i) {
      t->blue[cx * g.h1 + i] = blue;
      t->green[cx * g.h1 + i] = green;
      t->red[cx * g.h1 + i] = red;
    }
  }
}

#ifdef IMGKIT_JPEG_AVX2
// trunc(c * k) for every c in -128..127 equals sign(c) * (|c| * M >> 14) with these M (each
// was checked against the table for all 256 values), so eight chroma samples are turned into
// terms with one high multiply each: (4 |c|) * M >> 16.
constexpr int16_t kCrToRedM = 22970, kCbToGreenM = 5638, kCrToGreenM = 11697, kCbToBlueM = 29032;

IMGKIT_AVX2_INLINE __m128i truncated_product(__m128i c, __m128i four_abs, int16_t m) {
  return _mm_sign_epi16(_mm_mulhi_epu16(four_abs, _mm_set1_epi16(m)), c);
}

template <int H1>
IMGKIT_AVX2_INLINE void store_replicated(int16_t* p, __m128i v) {
  if constexpr (H1 == 1) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
  } else {
    __m128i lo = _mm_unpacklo_epi16(v, v), hi = _mm_unpackhi_epi16(v, v);
    store_replicated<H1 / 2>(p, lo);
    store_replicated<H1 / 2>(p + 8 * H1 / 2, hi);
  }
}

template <int H1>
__attribute__((target("avx2"))) void build_terms_avx2(const uint8_t* cb, const uint8_t* cr, int chroma_columns,
                                                      ChromaTerms* t) {
  for (int cx = 0; cx < chroma_columns; cx += 8) {
    __m128i b = _mm_cvtepi8_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(cb + cx)));
    __m128i r = _mm_cvtepi8_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(cr + cx)));
    __m128i b4 = _mm_slli_epi16(_mm_abs_epi16(b), 2), r4 = _mm_slli_epi16(_mm_abs_epi16(r), 2);
    store_replicated<H1>(t->blue + cx * H1, truncated_product(b, b4, kCbToBlueM));
    store_replicated<H1>(t->red + cx * H1, truncated_product(r, r4, kCrToRedM));
    store_replicated<H1>(t->green + cx * H1, _mm_add_epi16(truncated_product(b, b4, kCbToGreenM),
                                                          truncated_product(r, r4, kCrToGreenM)));
  }
}
#endif

void convert_ycc_scalar(const int8_t* y, const ChromaTerms& t, int columns, uint8_t* out) {
  for (int x = 0; x < columns; ++x) {
    int yy = y[x];
    out[3 * x] = kClampAt0[yy + t.blue[x]];
    out[3 * x + 1] = kClampAt0[yy - t.green[x]];
    out[3 * x + 2] = kClampAt0[yy + t.red[x]];
  }
}

#ifdef IMGKIT_JPEG_AVX2
// Byte shuffles that interleave 16 blue, 16 green and 16 red bytes into 48 bytes of pixels.
struct InterleaveMasks {
  alignas(16) int8_t m[3][3][16];  // [output vector][channel][byte]
};
constexpr InterleaveMasks make_interleave() {
  InterleaveMasks t{};
  for (int v = 0; v < 3; ++v)
    for (int ch = 0; ch < 3; ++ch)
      for (int i = 0; i < 16; ++i) {
        int o = 16 * v + i;
        t.m[v][ch][i] = static_cast<int8_t>(o % 3 == ch ? o / 3 : -128);
      }
  return t;
}
constexpr InterleaveMasks kInterleave = make_interleave();

// Sixteen pixels at a time: Y + 128 + term in 16-bit lanes, then an unsigned saturating pack,
// which is exactly the clamp table's limiting.
__attribute__((target("avx2"))) void convert_ycc_avx2(const int8_t* y, const ChromaTerms& t, int columns,
                                                      uint8_t* out) {
  const __m128i bias = _mm_set1_epi16(128);
  for (int x = 0; x < columns; x += 16) {
    __m128i y8 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(y + x));
    __m128i ylo = _mm_add_epi16(_mm_cvtepi8_epi16(y8), bias);
    __m128i yhi = _mm_add_epi16(_mm_cvtepi8_epi16(_mm_srli_si128(y8, 8)), bias);
    auto term = [&](const int16_t* p, int half) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + x + 8 * half)); };
    __m128i ch[3];
    ch[0] = _mm_packus_epi16(_mm_add_epi16(ylo, term(t.blue, 0)), _mm_add_epi16(yhi, term(t.blue, 1)));
    ch[1] = _mm_packus_epi16(_mm_sub_epi16(ylo, term(t.green, 0)), _mm_sub_epi16(yhi, term(t.green, 1)));
    ch[2] = _mm_packus_epi16(_mm_add_epi16(ylo, term(t.red, 0)), _mm_add_epi16(yhi, term(t.red, 1)));
    for (int v = 0; v < 3; ++v) {
      __m128i o = _mm_setzero_si128();
      for (int c = 0; c < 3; ++c)
        o = _mm_or_si128(o, _mm_shuffle_epi8(ch[c], _mm_load_si128(reinterpret_cast<const __m128i*>(kInterleave.m[v][c]))));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 3 * x + 16 * v), o);
    }
  }
}
#endif

bool g_rgb_samples = false;

// Samples stored as red, green, blue: level shift only, the second and third components
// replicated like chroma when they are subsampled.
void copy_rgb_row(const OutputGeometry& g, const int8_t* red, const int8_t* green, const int8_t* blue, uint8_t* out) {
  for (int x = 0; x < g.columns; ++x) {
    out[3 * x] = static_cast<uint8_t>(blue[x / g.h1] + 128);
    out[3 * x + 1] = static_cast<uint8_t>(green[x / g.h1] + 128);
    out[3 * x + 2] = static_cast<uint8_t>(red[x] + 128);
  }
}

void convert_row(const OutputGeometry& g, const ScanComponent* comp, int r, ChromaTerms* terms, uint8_t* out) {
  const int8_t* y = comp[0].plane + r * comp[0].stride;
  if (g.components == 1) {
    for (int x = 0; x < g.row_bytes; ++x) out[x] = static_cast<uint8_t>(y[x] + 128);
    return;
  }
  int cr_row = r / g.v1;
  const uint8_t* cb = reinterpret_cast<const uint8_t*>(comp[1].plane + cr_row * comp[1].stride);
  const uint8_t* cr = reinterpret_cast<const uint8_t*>(comp[2].plane + cr_row * comp[2].stride);
  if (g.components == 3 && g_rgb_samples) {
    return copy_rgb_row(g, y, reinterpret_cast<const int8_t*>(cb), reinterpret_cast<const int8_t*>(cr), out);
  }
  if (g.components == 3) {
    if (terms->row != cr_row) {
      terms->row = cr_row;
#ifdef IMGKIT_JPEG_AVX2
      if (g_use_avx2) {
        int chroma_columns = (g.columns + g.h1 - 1) / g.h1;
        switch (g.h1) {
          case 1: build_terms_avx2<1>(cb, cr, chroma_columns, terms); break;
          case 2: build_terms_avx2<2>(cb, cr, chroma_columns, terms); break;
          default: build_terms_avx2<4>(cb, cr, chroma_columns, terms); break;
        }
      } else {
        build_terms(g, cb, cr, terms);
      }
#else
      build_terms(g, cb, cr, terms);
#endif
    }
    // Columns past g.columns are computed too, inside the planes' and the line buffer's slack;
    // the bytes delivered are the same.
#ifdef IMGKIT_JPEG_AVX2
    if (g_use_avx2) return convert_ycc_avx2(y, *terms, g.columns, out);
#endif
    return convert_ycc_scalar(y, *terms, g.columns, out);
  }
  // Four components: the fourth sample minus what the three-component formula gives, limited.
  const JpegColourTables& t = kJpegColour;
  const int8_t* k = comp[3].plane + r * comp[3].stride;
  for (int x = 0; x < g.columns; ++x) {
    int b = cb[x / g.h1], rr = cr[x / g.h1];
    int d = k[x] - y[x];
    out[3 * x] = limit(d - t.cb_to_blue[b]);
    out[3 * x + 1] = limit(d + t.cb_to_green[b] + t.cr_to_green[rr]);
    out[3 * x + 2] = limit(d - t.cr_to_red[rr]);
  }
}

// ---- Decode -------------------------------------------------------------------------------

// Frees the tracked blocks of one decode when it ends, however it ends.
struct TrackedBlocks {
  void* blocks[7] = {};
  int n = 0;
  void* take(size_t size) {
    void* p = tracked_alloc(size);
    if (p) blocks[n++] = p;
    return p;
  }
  ~TrackedBlocks() {
    for (int i = 0; i < n; ++i) tracked_free(blocks[i]);
  }
};

// Offset of the byte after the SOI marker, or a negative code.
int64_t find_soi(StreamReader& in, uint32_t start) {
  uint8_t window[kSoiSearchPositions + 1];
  if (!in.seek(start)) return kErrRead;
  size_t got = in.read_some(window, sizeof window);
  if (got < 2) return kErrRead;
  for (size_t i = 0; i + 1 < got; ++i) {
    if (window[i] == 0xFF && window[i + 1] == 0xD8) return static_cast<int64_t>(start) + static_cast<int64_t>(i) + 2;
  }
  return kErrBadHeader;
}

// Walks the segments up to SOS; returns the SOS length field, or a negative code.
int walk_markers(SegmentReader& in, int64_t p) {
  for (;;) {
    if (p != in.tell() && !in.seek(p)) return kErrBadHeader;
    uint16_t marker = in.u16be();
    uint16_t length = in.u16be();
    if (!in.ok()) return kErrBadHeader;
    int r = kOk;
    switch (marker) {
      case kSof0:
      case kSof1: {
        g_jpeg.precision = in.u8();
        uint8_t f[17];
        in.read(f, sizeof f);  // triples past the component count are read and not used
        g_jpeg.height = static_cast<int16_t>(f[0] << 8 | f[1]);
        g_jpeg.width = static_cast<int16_t>(f[2] << 8 | f[3]);
        g_jpeg.components = f[4];
        for (int k = 0; k < 4; ++k) {
          g_jpeg.frame[k].h = f[6 + 3 * k] >> 4;
          g_jpeg.frame[k].v = f[6 + 3 * k] & 15;
          g_jpeg.frame[k].quant_selector = f[7 + 3 * k];
        }
        break;
      }
      case kDqt: r = read_dqt(in, length); break;
      case kDht: r = read_dht(in, length); break;
      case kDri: g_jpeg.restart_interval = in.u16be(); break;
      case kApp0: {
        uint8_t a[14];
        in.read(a, sizeof a);
        // The densities go into the header whatever the unit byte says.
        if (a[0] == 'J' && a[1] == 'F') {
          g_jpeg.dpi_x = a[8] << 8 | a[9];
          g_jpeg.dpi_y = a[10] << 8 | a[11];
        }
        break;
      }
      case kSos: return length;
      default: break;  // other frame types (progressive, arithmetic, lossless) never set a frame
    }
    if (r < 0) return r;
    // The stream's own reads past its end are sticky zeros; a later failed length read ends it.
    p += 2 + static_cast<int64_t>(length);
  }
}

bool sampling_supported() {
  const FrameComponent* f = g_jpeg.frame;
  if (!(f[0].h == 1 || f[0].h == 2 || f[0].h == 4) || !(f[0].v == 1 || f[0].v == 2)) return false;
  for (int k = 1; k < g_jpeg.components; ++k) {
    // A fourth component is read at full resolution, so it must be sampled as the first.
    bool ok = k == 3 ? f[k].h == f[0].h && f[k].v == f[0].v : f[k].h == 1 && f[k].v == 1;
    if (!ok) return false;
  }
  return true;
}

}  // namespace

const JpegColourTables kJpegColour = make_colour_tables();

uint8_t jpeg_clamp(int x) { return x < -384 || x > 383 ? limit(x + 128) : kClampAt0[x]; }

void jpeg_idct_block(const int16_t coefficients[64], int8_t* out, int stride) {
  int16_t t[64];
  for (int i = 0; i < 64; ++i) t[transposed(i)] = coefficients[i];
  idct_block(t, 0xFF, out, stride);
}

bool jpeg_rgb_samples(bool on) {
  bool was = g_rgb_samples;
  g_rgb_samples = on;
  return was;
}

bool jpeg_use_simd(bool on) {
#ifdef IMGKIT_JPEG_AVX2
  bool was = g_use_avx2;
  g_use_avx2 = on && __builtin_cpu_supports("avx2");
  return was;
#else
  (void)on;
  return false;
#endif
}

int jpeg_read(uint32_t start, IMG_LINE_CALLBACK line, void* user, IMG_HEADER_CALLBACK header, int fd) {
  if (start_is_page(start)) return kErrPage;  // a JPEG stream holds one image
  g_jpeg.components = 0;
  g_jpeg.precision = 0;
  g_jpeg.width = g_jpeg.height = 0;
  g_jpeg.restart_interval = 0;
  g_jpeg.dpi_x = g_jpeg.dpi_y = 0;
  for (FrameComponent& f : g_jpeg.frame) f = FrameComponent{};

  StreamReader in(fd);
  int64_t after_soi = find_soi(in, start);
  if (after_soi < 0) return static_cast<int>(after_soi);
  int sos_length;
  {
    SegmentReader segments(in);
    sos_length = walk_markers(segments, after_soi);
    if (sos_length < 0) return sos_length;
    if (!segments.hand_back()) return kErrRead;
  }

  const int nf = g_jpeg.components;
  if (nf != 1 && nf != 3 && nf != 4) return kErrFormat;
  // 12-bit samples come in SOF1 frames too; they would decode as garbage.
  if (g_jpeg.precision != 8) return kErrFormat;
  if (!sampling_supported()) return kErrFormat;
  const int width = g_jpeg.width, height = g_jpeg.height;
  if (width < 1 || height < 1) return kErrBadHeader;
  const int h1 = g_jpeg.frame[0].h, v1 = g_jpeg.frame[0].v;
  const int bits = nf == 1 ? 8 : 24;

  IMG_IMAGEHEADER image;
  std::memset(&image, 0, sizeof image);
  header_init(&image.bmi, width, height, bits, g_jpeg.dpi_x, g_jpeg.dpi_y);
  if (bits == 8) default_palette(&image.bmi, "tiff");
  int r = header(&image.bmi, user);
  if (r < 0) return r;

  // Widths are below 32768, so every size here is far inside 32 bits. The planes hold one MCU
  // row and are zeroed, so a component the scan never codes shows zeros. Planes are not held
  // under 65280 bytes, a segment limit that refused 4:2:0 pictures wider than 4064 pixels and
  // 4:4:4 ones wider than 8128; the widest plane is 2 x 32768 x 8 bytes.
  const int padded = (width + 8 * h1 - 1) / (8 * h1) * (8 * h1);
  const int row_bytes = static_cast<int>(row_size(width, bits));
  const size_t plane_size = static_cast<size_t>(v1) * padded * 8 + 200;
  TrackedBlocks blocks;
  int8_t* planes[4];
  for (int8_t*& plane : planes) {
    plane = static_cast<int8_t*>(blocks.take(plane_size));
    if (!plane) return kErrMemory;
  }
  auto* out = static_cast<uint8_t*>(blocks.take(static_cast<size_t>(v1) * row_bytes * 3 + 200));
  auto* input = static_cast<uint8_t*>(blocks.take(kInputSize));
  // Colour terms for every column of a row, and a vector's width of slack.
  auto* term_block = static_cast<int16_t*>(blocks.take(3 * (static_cast<size_t>(padded) + 32) * sizeof(int16_t)));
  if (!out || !input || !term_block) return kErrMemory;
  ChromaTerms terms{term_block, term_block + padded + 32, term_block + 2 * (padded + 32)};

  // Scan header: Ns, Ns selector pairs, spectral selection and approximation.
  uint8_t sos[1 + 2 * 4 + 3] = {};
  const int sos_bytes = sos_length - 2;
  if (sos_bytes < 1 || sos_bytes > static_cast<int>(sizeof sos)) return kErrBadHeader;
  if (!in.read(sos, static_cast<size_t>(sos_bytes))) return kErrRead;
  const int ns = sos[0];
  if (ns < 1 || ns > nf) return kErrBadHeader;

  ScanComponent comp[4];
  for (int k = 0; k < 4; ++k) {
    ScanComponent& c = comp[k];
    const FrameComponent& f = g_jpeg.frame[k];
    c.plane = planes[k];
    c.h = k < nf ? f.h : 1;
    c.v = k < nf ? f.v : 1;
    c.stride = padded * c.h / h1;
    c.quant = g_jpeg.quant[f.quant_selector != 0 ? 1 : 0];
    if (k >= ns) continue;
    int td = sos[2 + 2 * k] >> 4, ta = sos[2 + 2 * k] & 15;
    c.dc = &g_jpeg.dc[td != 0 ? 1 : 0];
    if (k == 2) c.ac = &g_jpeg.ac[ta == 0 ? 0 : ta == 2 ? 2 : 1];
    else c.ac = &g_jpeg.ac[ta != 0 ? 1 : 0];
    if (!c.dc->defined || !c.ac->defined) return kErrBadHeader;
  }

  EntropyInput bitin(in, input);
  if (!bitin.start()) return kErrRead;

  const OutputGeometry geometry{nf, h1, v1, nf == 1 ? row_bytes : (row_bytes + 2) / 3, row_bytes};
  const int mcus_per_row = padded / (8 * h1);
  const int restart_interval = g_jpeg.restart_interval;
  int since_restart = 0;
  int delivered = 0;
  alignas(16) int16_t coef[64];
  while (delivered < height) {
    for (int k = 0; k < ns; ++k) comp[k].column = 0;
    for (int mx = 0; mx < mcus_per_row; ++mx) {
      for (int k = 0; k < ns; ++k) {
        ScanComponent& c = comp[k];
        for (int bv = 0; bv < c.v; ++bv) {
          for (int bh = 0; bh < c.h; ++bh) {
            int rows = decode_block(bitin, c, coef);
            if (rows < 0) return rows;
            idct_block(coef, rows, c.plane + 8 * bv * c.stride + c.column + 8 * bh, c.stride);
            bitin.refill();
          }
        }
        c.column += 8 * c.h;
      }
      if (restart_interval != 0 && ++since_restart == restart_interval) {
        since_restart = 0;
        if (bitin.find_restart_marker()) {
          for (ScanComponent& c : comp) c.predictor = 0;
        }
      }
    }
    terms.row = -1;
    for (int row = 0; row < 8 * v1 && delivered < height; ++row, ++delivered) {
      convert_row(geometry, comp, row, &terms, out);
      r = line(out, user, delivered, row_bytes);
      if (r < 0) return r;
    }
  }
  return kOk;
}

}  // namespace imgkit
