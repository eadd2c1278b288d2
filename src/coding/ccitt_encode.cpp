// CCITT fax encoders. A fetched row is turned into its list of changing elements (where the
// colour changes, the first being the end of the first white run) by finding the changes of a
// 64-bit word at a time; both encoders then work on those lists only, so a row costs in
// proportion to its changes, and Group 4 finds b1 and b2 by walking the previous row's list.
#include "coding/ccitt_encode.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <new>
#include <span>

#include "coding/bit_reversal.h"
#include "core/byte_order.h"
#include "core/errors.h"
#include "core/stream.h"
#include "tiff/fax_decode.h"
#include "tiff/fax_tables.h"

namespace imgkit {

namespace {

// Coded bytes are gathered in a block of this size and written when it is nearly full; the
// codes of one row can take far more than that (up to 13 bits a pixel), so a row may be
// written in several pieces.
constexpr size_t kOutputBlock = 16384;
// Room kept free at the end of the block: one 32-bit store and the last bytes of a row.
constexpr size_t kOutputSlack = 16;
// Make-up codes go up to 2560; longer runs repeat the longest.
constexpr uint32_t kLongestMakeUp = 2560;

struct Code {
  uint32_t bits;
  int length;
};

// Codes of one colour: terminating codes by run (0 to 63), make-up codes by run / 64 (1 to 40).
struct ColourCodes {
  std::array<Code, 64> terminating{};
  std::array<Code, kLongestMakeUp / 64 + 1> make_up{};
};

ColourCodes codes_of(std::span<const fax::RunCode> list) {
  ColourCodes c;
  for (const fax::RunCode& r : list) {
    Code code{r.bits, r.length};
    if (r.run < 64) c.terminating[r.run] = code;
    else c.make_up[r.run / 64] = code;
  }
  return c;
}

// T.4 Table 4, by a1 - b1 + 3 for the vertical modes.
constexpr Code kVertical[7] = {{2, 7}, {2, 6}, {2, 3}, {1, 1}, {3, 3}, {3, 6}, {3, 7}};
constexpr Code kPass = {1, 4};
constexpr Code kHorizontal = {1, 3};
constexpr Code kEol = {fax::kEolBits, fax::kEolLength};

// The coded bits, most significant first, gathered in a 64-bit window and stored four bytes at
// a time into the output block. A write that falls short is remembered and ends the encoding
// at the next row; until then the block is reused, so nothing runs past it.
class CodeSink {
 public:
  CodeSink(int fd, uint8_t* block, bool reversed)
      : fd_(fd), start_(block), pos_(block), limit_(block + kOutputBlock - kOutputSlack),
        reversed_(reversed) {}

  [[gnu::always_inline]] void put(Code c) {
    window_ |= uint64_t{c.bits} << (64 - used_ - c.length);
    used_ += c.length;
    if (used_ >= 32) {
      store_u32be(pos_, static_cast<uint32_t>(window_ >> 32));
      pos_ += 4;
      window_ <<= 32;
      used_ -= 32;
      if (pos_ >= limit_) [[unlikely]] write_block();
    }
  }
  void zeros(int n) {
    for (; n > 16; n -= 16) put({0, 16});
    if (n > 0) put({0, n});
  }
  // Bits coded so far, modulo 16: where the stream is within its current 16-bit word. Blocks
  // are written in multiples of four bytes, except after byte_align, which only the
  // modified Huffman rows use (and they have no words to keep).
  int bits_in_word() const { return static_cast<int>(((pos_ - start_) * 8 + used_) & 15); }

  // An EOL of the Group 3 stream: a new word, even when the current one is still empty, so
  // that fill bits always come first, holding 0x0001.
  void word_aligned_eol() {
    zeros(16 - bits_in_word());
    put({0, 4});
    put(kEol);
  }
  // Pads to a byte boundary and stores the whole bytes still in the window.
  void byte_align() {
    used_ = (used_ + 7) & ~7;
    while (used_ > 0) {
      *pos_++ = static_cast<uint8_t>(window_ >> 56);
      window_ <<= 8;
      used_ -= 8;
    }
    if (pos_ >= limit_) write_block();
  }
  // Stores the complete 16-bit words still in the window; the bits of a last incomplete word
  // are dropped.
  void complete_words() {
    used_ -= bits_in_word();
    byte_align();
  }
  // Writes what is left, padded to a byte; 0 or -9 (also for a short write earlier on).
  int finish() {
    byte_align();
    write_block();
    return failed_ ? kErrWrite : kOk;
  }
  bool failed() const { return failed_; }

 private:
  void write_block() {
    auto n = static_cast<int>(pos_ - start_);
    if (reversed_) {
      for (uint8_t* p = start_; p < pos_; ++p) *p = kReversedBits[*p];
    }
    if (!failed_ && n > 0 && stream_write(fd_, start_, n) != n) failed_ = true;
    pos_ = start_;
  }

  int fd_;
  uint8_t* start_;
  uint8_t* pos_;
  uint8_t* limit_;
  bool reversed_;
  bool failed_ = false;
  uint64_t window_ = 0;  // the next used_ bits, most significant first
  int used_ = 0;
};

// The luminance the 1-bit reductions use, for telling which palette entry is the lighter.
int lightness(const IMG_RGBQUAD& q) { return 30 * q.rgbRed + 59 * q.rgbGreen + 11 * q.rgbBlue; }

// One encoding: the image's rows, their change lists and the coded output.
class FaxEncoder {
 public:
  FaxEncoder(int fd, const IMG_BITMAPINFOHEADER* header, IMG_FETCH_CALLBACK fetch, void* context)
      : fd_(fd), header_(header), fetch_(fetch), context_(context) {}
  ~FaxEncoder() { tracked_free(memory_); }
  FaxEncoder(const FaxEncoder&) = delete;
  FaxEncoder& operator=(const FaxEncoder&) = delete;

  int open(bool reversed);
  int run_length(bool byte_aligned_rows);
  int group4();

 private:
  int fetch_changes(int32_t y, uint32_t* list);
  void put_run(bool white, uint32_t run);

  int fd_;
  const IMG_BITMAPINFOHEADER* header_;
  IMG_FETCH_CALLBACK fetch_;
  void* context_;
  uint32_t width_ = 0;
  int32_t height_ = 0;
  uint32_t packed_bytes_ = 0;
  uint32_t word_count_ = 0;
  uint64_t complement_ = 0;  // all ones when palette entry 0 is the white one
  void* memory_ = nullptr;
  uint8_t* row_ = nullptr;
  uint32_t* ref_ = nullptr;  // previous row's changes (Group 4 reference line)
  uint32_t* cur_ = nullptr;  // this row's changes (coding line)
  CodeSink* sink_ = nullptr;
  ColourCodes white_, black_;
};

int FaxEncoder::open(bool reversed) {
  if (header_->biBitCount != 1) return kErrDepth;
  if (header_->biWidth < 1 || static_cast<uint32_t>(header_->biWidth) > kFaxMaxWidth ||
      header_->biHeight < 1) {
    return kErrBadHeader;
  }
  width_ = static_cast<uint32_t>(header_->biWidth);
  height_ = header_->biHeight;
  packed_bytes_ = (width_ + 7) / 8;
  word_count_ = (width_ + 63) / 64;
  const auto* palette = reinterpret_cast<const IMG_RGBQUAD*>(header_ + 1);
  if (lightness(palette[0]) > lightness(palette[1])) complement_ = ~uint64_t{0};

  // The row is read a word at a time, so it has room for whole words past the packed bytes.
  size_t row_bytes = size_t{word_count_} * 8 + 8;
  // A row changes colour at most width times; four terminators follow.
  size_t list_bytes = (size_t{width_} + 8) * sizeof(uint32_t);
  size_t total = row_bytes + 2 * list_bytes + sizeof(CodeSink) + alignof(CodeSink) + kOutputBlock;
  memory_ = tracked_alloc(total);
  if (!memory_) return kErrMemory;
  auto* p = static_cast<uint8_t*>(memory_);
  ref_ = reinterpret_cast<uint32_t*>(p);
  cur_ = reinterpret_cast<uint32_t*>(p + list_bytes);
  row_ = p + 2 * list_bytes;
  uint8_t* sink_at = row_ + row_bytes;
  sink_at += (alignof(CodeSink) - reinterpret_cast<uintptr_t>(sink_at) % alignof(CodeSink)) %
             alignof(CodeSink);
  sink_ = new (sink_at) CodeSink(fd_, sink_at + sizeof(CodeSink), reversed);
  white_ = codes_of(fax::white_codes());
  black_ = codes_of(fax::black_codes());
  return kOk;
}

// Fetches row y and lists its changes: the positions x where pixel x differs from pixel
// x - 1, the pixel before the row counting as white, then the terminators width, width,
// width + 1, width + 1 that end every search for b1 and b2.
int FaxEncoder::fetch_changes(int32_t y, uint32_t* list) {
  int r = fetch_(context_, row_, y, static_cast<int>(packed_bytes_));
  if (r < 0) return r;
  uint32_t n = 0;
  uint64_t before = 1;  // the pixel before the word, 1 = white
  for (uint32_t i = 0; i < word_count_; ++i) {
    uint64_t w = load_u64be(row_ + 8 * size_t{i}) ^ complement_;
    uint64_t changes = w ^ (w >> 1 | before << 63);
    before = w & 1;
    const uint32_t base = i * 64;
    while (changes) {
      int z = std::countl_zero(changes);
      if (base + static_cast<uint32_t>(z) >= width_) break;  // bits past the row's end
      list[n++] = base + static_cast<uint32_t>(z);
      changes &= ~(uint64_t{1} << 63 >> z);
    }
  }
  list[n] = width_;
  list[n + 1] = width_;
  list[n + 2] = width_ + 1;
  list[n + 3] = width_ + 1;
  return kOk;
}

void FaxEncoder::put_run(bool white, uint32_t run) {
  const ColourCodes& c = white ? white_ : black_;
  while (run >= 64) {
    uint32_t m = std::min(run / 64, kLongestMakeUp / 64);
    sink_->put(c.make_up[m]);
    run -= m * 64;
  }
  sink_->put(c.terminating[run]);
}

int FaxEncoder::run_length(bool byte_aligned_rows) {
  if (!byte_aligned_rows) sink_->word_aligned_eol();
  for (int32_t y = 0; y < height_; ++y) {
    int r = fetch_changes(y, cur_);
    if (r < 0) return r;
    uint32_t a0 = 0;
    bool white = true;
    for (const uint32_t* c = cur_; *c < width_; ++c) {
      put_run(white, *c - a0);
      a0 = *c;
      white = !white;
    }
    put_run(white, width_ - a0);
    if (byte_aligned_rows) {
      sink_->byte_align();
    } else {
      int eols = y + 1 == height_ ? 5 : 1;
      for (int i = 0; i < eols; ++i) sink_->word_aligned_eol();
    }
    if (sink_->failed()) return kErrWrite;
  }
  if (!byte_aligned_rows) sink_->zeros(16);
  return sink_->finish();
}

// T.6 coding of each row against the one above (all white above the first). Entries of the
// change lists alternate: even ones are changes to black, odd ones changes to white. b1 is
// the first change on the reference line right of a0 to the colour opposite a0's, so it is
// searched in steps of two from the entry of the right parity; at the start of the row a0
// stands before pixel 0 and a change at 0 counts.
int FaxEncoder::group4() {
  std::fill(ref_, ref_ + 4, width_);
  ref_[2] = ref_[3] = width_ + 1;
  const uint32_t w = width_;
  for (int32_t y = 0; y < height_; ++y) {
    int r = fetch_changes(y, cur_);
    if (r < 0) return r;
    const uint32_t* ref = ref_;
    const uint32_t* a1p = cur_;  // a1: the first change on the coding line right of a0
    uint32_t a0 = 0;
    size_t bi = 0;
    bool white = true, row_start = true;
    while (a0 < w) {
      if (!row_start) {
        while (ref[bi] <= a0) bi += 2;
      }
      row_start = false;
      const uint32_t b1 = ref[bi], b2 = std::min(ref[bi + 1], w), a1 = *a1p;
      if (b2 < a1) {
        sink_->put(kPass);
        a0 = b2;
        bi += 2;
        continue;
      }
      const int64_t d = int64_t{a1} - b1;
      if (d >= -3 && d <= 3) {
        sink_->put(kVertical[d + 3]);
        a0 = a1;
        ++a1p;
        white = !white;
        bi = bi > 0 ? bi - 1 : 1;
        continue;
      }
      const uint32_t a2 = a1p[1];
      sink_->put(kHorizontal);
      put_run(white, a1 - a0);
      put_run(!white, a2 - a1);
      a0 = a2;
      a1p += 2;
    }
    if (sink_->failed()) return kErrWrite;
    std::swap(ref_, cur_);
  }
  for (int i = 0; i < 4; ++i) sink_->put(kEol);
  sink_->complete_words();
  return sink_->finish();
}

}  // namespace

int ccitt_encode_runlength(int fd, const IMG_BITMAPINFOHEADER* header, IMG_FETCH_CALLBACK fetch,
                           void* context, FaxBitOrder order, int compression) {
  if (compression != 2 && compression != 3) return kErrBadHeader;
  FaxEncoder e(fd, header, fetch, context);
  bool reversed = compression == 3 && order == FaxBitOrder::kLsbFirst;
  int r = e.open(reversed);
  return r < 0 ? r : e.run_length(compression == 2);
}

int ccitt_encode_g4(int fd, const IMG_BITMAPINFOHEADER* header, IMG_FETCH_CALLBACK fetch,
                    void* context, FaxBitOrder order) {
  FaxEncoder e(fd, header, fetch, context);
  int r = e.open(order == FaxBitOrder::kLsbFirst);
  return r < 0 ? r : e.group4();
}

}  // namespace imgkit
