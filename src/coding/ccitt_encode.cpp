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
#include "core/bit_writer.h"
#include "core/byte_order.h"
#include "core/errors.h"
#include "core/stream.h"
#include "coding/ccitt_decode.h"
#include "coding/ccitt_tables.h"

namespace imgkit {

namespace {

// Coded bytes are gathered in a block of this size and written when it is nearly full; the
// codes of one row can take far more than that (up to 13 bits a pixel), so a row may be
// written in several pieces.
constexpr size_t kOutputBlock = 16384;
// Room kept free at the end of the block: the 8-byte store of every code.
constexpr size_t kOutputSlack = 16;
// Make-up codes go up to 2560; longer runs repeat the longest.
constexpr uint32_t kLongestMakeUp = 2560;
// Runs below this take one entry of a run table: a make-up code and a terminating code.
constexpr uint32_t kTabledRuns = kLongestMakeUp + 64;

struct Code {
  uint32_t bits;
  uint32_t length;
};

// The codes of every run of one colour up to kTabledRuns, each make-up and terminating code
// joined into one code of at most 25 bits.
using RunTable = std::array<Code, kTabledRuns>;

void fill_run_table(std::span<const fax::RunCode> list, RunTable& table) {
  std::array<Code, 64> terminating{};
  std::array<Code, kLongestMakeUp / 64 + 1> make_up{};
  for (const fax::RunCode& r : list) {
    Code code{r.bits, r.length};
    if (r.run < 64) terminating[r.run] = code;
    else make_up[r.run / 64] = code;
  }
  for (uint32_t run = 0; run < kTabledRuns; ++run) {
    Code t = terminating[run % 64];
    if (run < 64) {
      table[run] = t;
      continue;
    }
    Code m = make_up[run / 64];
    table[run] = Code{m.bits << t.length | t.bits, m.length + t.length};
  }
}

// T.4 Table 4, by a1 - b1 + 3 for the vertical modes.
constexpr Code kVertical[7] = {{2, 7}, {2, 6}, {2, 3}, {1, 1}, {3, 3}, {3, 6}, {3, 7}};
constexpr Code kPass = {1, 4};
constexpr Code kHorizontal = {1, 3};
constexpr Code kEol = {fax::kEolBits, fax::kEolLength};

// The coded bits, most significant first, through the shared bit writer. A write that falls
// short is remembered and ends the encoding at the next row; until then the block is reused,
// so nothing runs past it. Blocks are written in even byte counts, so the 16-bit words of the
// stream are those of the block.
class CodeSink {
 public:
  CodeSink(int fd, uint8_t* block, bool reversed)
      : fd_(fd), start_(block), limit_(block + kOutputBlock - kOutputSlack), reversed_(reversed), bits_(block) {}

  // At most 32 bits at once.
  [[gnu::always_inline]] void put(Code c) {
    bits_.put(c.bits, c.length);
    if (bits_.position() >= limit_) [[unlikely]] write_block();
  }
  void zeros(uint32_t n) {
    for (; n > 16; n -= 16) put({0, 16});
    if (n > 0) put({0, n});
  }
  // Where the stream is within its current 16-bit word.
  uint32_t bits_in_word() const {
    return static_cast<uint32_t>(((bits_.position() - start_) * 8 + bits_.pending_bits()) & 15);
  }

  // An EOL of the Group 3 stream: a new word, even when the current one is still empty, so
  // that fill bits always come first, holding 0x0001.
  void word_aligned_eol() {
    zeros(16 - bits_in_word());
    put({kEol.bits, 16});
  }
  // Pads to a byte boundary.
  void byte_align() {
    bits_.align_to_byte();
    if (bits_.position() >= limit_) [[unlikely]] write_block();
  }
  // Drops the bits of a last incomplete 16-bit word.
  void drop_incomplete_word() { bits_.take_back(bits_in_word()); }
  // Writes what is left, padded to a byte; 0 or -9 (also for a short write earlier on).
  int finish() {
    byte_align();
    write_block(true);
    return failed_ ? kErrWrite : kOk;
  }
  bool failed() const { return failed_; }

 private:
  [[gnu::noinline]] void write_block(bool last = false) {
    uint8_t* pos = bits_.position();
    auto n = static_cast<int>(pos - start_);
    if (!last) n &= ~1;
    if (reversed_) {
      for (uint8_t* p = start_; p < start_ + n; ++p) *p = kReversedBits[*p];
    }
    if (!failed_ && n > 0 && stream_write(fd_, start_, n) != n) failed_ = true;
    // An odd byte stays for the next block, with the bits of the window behind it.
    std::memmove(start_, start_ + n, static_cast<size_t>(pos - start_ - n));
    bits_.set_position(pos - n);
  }

  int fd_;
  uint8_t* start_;
  uint8_t* limit_;
  bool reversed_;
  bool failed_ = false;
  BitWriter<BitOrder::kMsbFirst> bits_;
};

// The luminance the 1-bit reductions use, for telling which palette entry is the lighter.
int lightness(const IMG_RGBQUAD& q) { return 30 * q.rgbRed + 59 * q.rgbGreen + 11 * q.rgbBlue; }

// The changes of one 64-bit word of pixels (pixel 0 in the top bit): bit 63 - k is set where
// pixel k differs from the one before it; `before` is the last pixel of the previous word.
inline uint64_t changes_in(uint64_t pixels, uint64_t before) { return pixels ^ (pixels >> 1 | before << 63); }

// What one encoding works with, made once per image.
struct EncoderTables {
  RunTable white, black;
  Code longest_make_up;  // 2560, the same for both colours
};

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
  int fetch_row(int32_t y) { return fetch_(context_, row_, y, static_cast<int>(packed_bytes_)); }
  uint64_t row_word(uint32_t i) const { return load_u64be(row_ + 8 * size_t{i}) ^ complement_; }
  template <typename At>
  void for_each_change(At at) const;
  void code_row_1d(CodeSink& sink) const;
  void list_changes(uint32_t* list) const;
  void code_row_2d(CodeSink& sink) const;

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
  uint8_t* out_block_ = nullptr;
  bool reversed_ = false;
  EncoderTables* tables_ = nullptr;
};

// A run of one colour: the longest make-up code as often as needed, then the table's code.
[[gnu::always_inline]] inline void put_run(CodeSink& sink, const RunTable& table, Code longest, uint32_t run) {
  while (run >= kTabledRuns) [[unlikely]] {
    sink.put(longest);
    run -= kLongestMakeUp;
  }
  sink.put(table[run]);
}

template <typename T>
T* carve(uint8_t*& p) {
  p += (alignof(T) - reinterpret_cast<uintptr_t>(p) % alignof(T)) % alignof(T);
  T* at = reinterpret_cast<T*>(p);
  p += sizeof(T);
  return at;
}

int FaxEncoder::open(bool reversed) {
  if (header_->biBitCount != 1) return kErrDepth;
  if (int r = ccitt_encode_limits(header_)) return r;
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
  size_t total = 2 * list_bytes + row_bytes + sizeof(EncoderTables) + 64 + kOutputBlock;
  memory_ = tracked_alloc(total);
  if (!memory_) return kErrMemory;
  auto* p = static_cast<uint8_t*>(memory_);
  ref_ = reinterpret_cast<uint32_t*>(p);
  cur_ = reinterpret_cast<uint32_t*>(p + list_bytes);
  row_ = p + 2 * list_bytes;
  p = row_ + row_bytes;
  tables_ = new (carve<EncoderTables>(p)) EncoderTables;
  out_block_ = p;
  reversed_ = reversed;
  fill_run_table(fax::white_codes(), tables_->white);
  fill_run_table(fax::black_codes(), tables_->black);
  for (const fax::RunCode& r : fax::white_codes()) {
    if (r.run == kLongestMakeUp) tables_->longest_make_up = Code{r.bits, r.length};
  }
  return kOk;
}

// Calls at(x) for every change of the fetched row in order: each x where pixel x differs from
// pixel x - 1, the pixel before the row counting as white. Changes in the padding bits past
// the width come last, at or past the width.
template <typename At>
[[gnu::always_inline]] inline void FaxEncoder::for_each_change(At at) const {
  uint64_t before = 1;
  for (uint32_t i = 0; i < word_count_; ++i) {
    uint64_t w = row_word(i);
    uint64_t changes = changes_in(w, before);
    before = w & 1;
    const uint32_t base = i * 64;
    while (changes) {
      int z = std::countl_zero(changes);
      at(base + static_cast<uint32_t>(z));
      changes ^= uint64_t{1} << 63 >> z;
    }
  }
}

// The runs of the fetched row, white first, straight from its changes.
void FaxEncoder::code_row_1d(CodeSink& sink) const {
  const RunTable* table = &tables_->white;
  const RunTable* other = &tables_->black;
  const Code longest = tables_->longest_make_up;
  const uint32_t w = width_;
  uint32_t a0 = 0;
  for_each_change([&](uint32_t x) {
    if (x >= w) return;
    put_run(sink, *table, longest, x - a0);
    std::swap(table, other);
    a0 = x;
  });
  put_run(sink, *table, longest, w - a0);
}

// Lists the fetched row's changes, then the terminators width, width, width + 1, width + 1 that
// end every search for b1 and b2.
void FaxEncoder::list_changes(uint32_t* list) const {
  uint32_t n = 0;
  for_each_change([&](uint32_t x) { list[n++] = x; });
  while (n > 0 && list[n - 1] >= width_) --n;  // changes in the padding bits
  list[n] = width_;
  list[n + 1] = width_;
  list[n + 2] = width_ + 1;
  list[n + 3] = width_ + 1;
}

int FaxEncoder::run_length(bool byte_aligned_rows) {
  CodeSink sink(fd_, out_block_, reversed_);
  if (!byte_aligned_rows) sink.word_aligned_eol();
  int result = kOk;
  for (int32_t y = 0; y < height_; ++y) {
    result = fetch_row(y);
    if (result < 0) break;
    code_row_1d(sink);
    if (byte_aligned_rows) {
      sink.byte_align();
    } else {
      int eols = y + 1 == height_ ? 5 : 1;
      for (int i = 0; i < eols; ++i) sink.word_aligned_eol();
    }
    if (sink.failed()) {
      result = kErrWrite;
      break;
    }
  }
  if (result < 0) return result;
  if (!byte_aligned_rows) sink.zeros(16);
  return sink.finish();
}

// T.6 coding of a row against the one above. Entries of the change lists alternate: even
// ones are changes to black, odd ones changes to white. b1 is the first change on the
// reference line right of a0 to the colour opposite a0's, so it is searched in steps of two
// from the entry of the right parity; at the start of the row a0 stands before pixel 0 and a
// change at 0 counts.
void FaxEncoder::code_row_2d(CodeSink& sink) const {
  const uint32_t w = width_;
  const uint32_t* ref = ref_;
  const uint32_t* a1p = cur_;  // a1: the first change on the coding line right of a0
  const RunTable* table = &tables_->white;
  const RunTable* other = &tables_->black;
  const Code longest = tables_->longest_make_up;
  uint32_t a0 = 0;
  size_t bi = 0;
  bool row_start = true;
  while (a0 < w) {
    if (!row_start) {
      while (ref[bi] <= a0) bi += 2;
    }
    row_start = false;
    const uint32_t b1 = ref[bi], b2 = std::min(ref[bi + 1], w), a1 = *a1p;
    if (b2 < a1) {
      sink.put(kPass);
      a0 = b2;
      bi += 2;
      continue;
    }
    const int64_t d = int64_t{a1} - b1;
    if (d >= -3 && d <= 3) {
      sink.put(kVertical[d + 3]);
      a0 = a1;
      ++a1p;
      std::swap(table, other);
      bi = bi > 0 ? bi - 1 : 1;
      continue;
    }
    const uint32_t a2 = a1p[1];
    sink.put(kHorizontal);
    put_run(sink, *table, longest, a1 - a0);
    put_run(sink, *other, longest, a2 - a1);
    a0 = a2;
    a1p += 2;
  }
}

int FaxEncoder::group4() {
  std::fill(ref_, ref_ + 2, width_);  // all white above the first row
  ref_[2] = ref_[3] = width_ + 1;
  CodeSink sink(fd_, out_block_, reversed_);
  for (int32_t y = 0; y < height_; ++y) {
    int r = fetch_row(y);
    if (r < 0) return r;
    list_changes(cur_);
    code_row_2d(sink);
    if (sink.failed()) return kErrWrite;
    std::swap(ref_, cur_);
  }
  for (int i = 0; i < 4; ++i) sink.put(kEol);
  sink.drop_incomplete_word();
  return sink.finish();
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

int ccitt_encode_limits(const IMG_BITMAPINFOHEADER* header) {
  return header->biWidth < 1 || static_cast<uint32_t>(header->biWidth) > kFaxMaxWidth || header->biHeight < 1
             ? kErrBadHeader
             : kOk;
}

}  // namespace imgkit
