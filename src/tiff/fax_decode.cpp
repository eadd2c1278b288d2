// CCITT fax decoders. Rows are decoded as lists of changing elements (the positions where the
// colour changes, the first being the end of the first white run) and rendered to bits only
// when complete, so a row costs in proportion to its changes, not its width.
//
// Leniency, and why: fax data come from scanners, fax modems and old archives, and a decoder
// that stops at the first bad bit loses whole pages. So a bit pattern that is no code is
// dropped one bit at a time, a row whose changes go past the width is cut at the width, and a
// row whose next change would lie left of the current one is corrupt and ends there. What is
// never tolerated is reading past the data: once the coded bytes are used up, the remaining
// rows are delivered white and the call returns 0 (a short strip is the common case of a
// truncated file, and every row of the image still arrives).
#include "tiff/fax_decode.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <optional>

#include "core/byte_reader.h"
#include "core/decode.h"
#include "core/dib.h"
#include "core/errors.h"
#include "core/settings.h"
#include "core/slots.h"
#include "core/stream.h"
#include "coding/ccitt_tables.h"

namespace imgkit {

namespace {

using namespace fax;

// Group 3 one-dimensional data end with the return to control (six EOLs); the third EOL in a
// row is enough to know it.
constexpr int kEolsEndingData = 3;
// After a Group 3 row the next EOL is looked for this many codes before the data count as
// ended, and before a Group 3 two-dimensional row two codes plus this many.
constexpr int kEolSearchAfterRow = 3000;
constexpr int kEolSearchBeforeRow = 2 + 2000;
// A run's make-up pieces are summed up to this, far past any width, so that a hostile stream
// of make-up codes cannot wrap the sum.
constexpr uint32_t kRunCap = 1u << 24;
// Room for the cut at the width and the four terminators after a row's own changes.
constexpr uint32_t kListTail = 8;

constexpr std::array<uint8_t, 256> make_bit_reversal() {
  std::array<uint8_t, 256> t{};
  for (int i = 0; i < 256; ++i) {
    int r = 0;
    for (int b = 0; b < 8; ++b) r |= ((i >> b) & 1) << (7 - b);
    t[i] = static_cast<uint8_t>(r);
  }
  return t;
}
constexpr std::array<uint8_t, 256> kBitReversal = make_bit_reversal();

// The coded bytes: the stream as it is, or segmented as IOCA Image Data stores it (a first
// segment of known length, then segments each behind the marker 0xFE 0x92 and a big-endian
// length). Reads never ask for more than the caller's room, so a long segment arrives in pieces.
class FaxSource {
 public:
  FaxSource(int fd, bool segmented, uint32_t first_segment)
      : in_(fd), segmented_(segmented), left_(first_segment) {}

  [[gnu::noinline]] size_t read(uint8_t* dst, size_t room) {
    if (!segmented_) return in_.read_some(dst, room);
    while (left_ == 0) {
      if (!next_segment()) return 0;
    }
    size_t got = in_.read_some(dst, std::min<size_t>(room, left_));
    if (got == 0) {
      done_ = true;
      left_ = 0;
    }
    left_ -= static_cast<uint32_t>(got);
    return got;
  }

 private:
  bool next_segment() {
    if (done_) return false;
    int previous = -1;
    for (;;) {
      int b = in_.next();
      if (b < 0) return done_ = true, false;
      if (previous == 0xFE && b == 0x92) break;
      previous = b;
    }
    int high = in_.next();
    int low = high < 0 ? -1 : in_.next();
    if (low < 0) return done_ = true, false;
    left_ = static_cast<uint32_t>(high << 8 | low);
    return true;
  }

  StreamReader in_;
  bool segmented_;
  bool done_ = false;
  uint32_t left_;
};

// Bit input of the decoders. The shared MsbBitReader reads a span already in memory; fax data
// are streamed block by block (memory must not grow with the page), bytes stored least
// significant bit first are turned round once per block, and the codes want a wide window, so
// the decoders keep this 64-bit accumulator of their own. Past the data it yields zero bits and
// counts them, which is how the end of the input is known. Everything but the block read is
// inline, so that a row decoder's copy of it lives in registers.
class BitInput {
 public:
  BitInput(FaxSource& source, uint8_t* block, size_t block_size, bool reversed)
      : source_(&source), block_(block), block_size_(block_size), reversed_(reversed) {}

  // At least 25 bits in the window afterwards: enough for the longest code (13 bits), and a
  // refill every few codes rather than every one.
  [[gnu::always_inline]] void fill() {
    if (bits_ >= 25) return;
    if (end_ - pos_ >= 8) {
      uint64_t v;
      std::memcpy(&v, pos_, 8);
      acc_ |= byteswap64(v) >> bits_;
      int take = (63 - bits_) >> 3;
      pos_ += take;
      bits_ += take * 8;
      return;
    }
    fill_slowly();
  }
  uint32_t peek(int n) const { return static_cast<uint32_t>(acc_ >> (64 - n)); }
  uint64_t window() const { return acc_; }
  int bits() const { return bits_; }
  void consume(int n) {
    acc_ <<= n;
    bits_ -= n;
  }
  // Whether bits past the end of the data were consumed. The zero bits added past the data sit
  // behind all real ones, so fewer bits than were added are left exactly when some were used.
  bool exhausted() const { return bits_ < padding_; }
  // Whole bytes are loaded, so the bits left in the current byte are bits_ mod 8.
  void align_to_byte() { consume(bits_ & 7); }

 private:
  static uint64_t byteswap64(uint64_t v) {
    if constexpr (std::endian::native == std::endian::little) return __builtin_bswap64(v);
    return v;
  }
  void fill_slowly() {
    while (bits_ <= 56) {
      if (pos_ == end_ && !load_block()) {
        bits_ += 8;  // a zero byte past the data
        padding_ += 8;
        continue;
      }
      acc_ |= uint64_t{*pos_++} << (56 - bits_);
      bits_ += 8;
    }
  }
  bool load_block() {
    if (ended_) return false;
    size_t n = source_->read(block_, block_size_);
    if (n == 0) {
      ended_ = true;
      return false;
    }
    if (reversed_) {
      for (size_t i = 0; i < n; ++i) block_[i] = kBitReversal[block_[i]];
    }
    pos_ = block_;
    end_ = block_ + n;
    return true;
  }

  FaxSource* source_;
  uint8_t* block_;
  size_t block_size_;
  bool reversed_;
  bool ended_ = false;
  const uint8_t* pos_ = nullptr;
  const uint8_t* end_ = nullptr;
  uint64_t acc_ = 0;  // the next bits_, most significant first
  int bits_ = 0;
  int64_t padding_ = 0;  // zero bits added past the data
};

enum class RowEnd { kDone, kDataEnd };
enum class EolSearch { kFound, kNotFound, kDataEnd };

// A run read from the data: its length, or one of these.
constexpr int32_t kRunEol = -1;
constexpr int32_t kRunDataEnd = -2;

class FaxDecoder {
 public:
  FaxDecoder(const tiff_fields& record, FaxRowFn row, void* user, FaxOutcome* outcome)
      : record_(record), width_(record.width), row_fn_(row), user_(user), outcome_(outcome) {}
  ~FaxDecoder() { tracked_free(memory_); }
  FaxDecoder(const FaxDecoder&) = delete;
  FaxDecoder& operator=(const FaxDecoder&) = delete;

  int open(int fd, bool segmented);
  int run_1d(uint32_t first_row, uint32_t row_count);
  int run_g3_2d(uint32_t first_row, uint32_t row_count, bool segmented);
  int run_g4(uint32_t first_row, uint32_t row_count);

 private:
  EolSearch find_eol(int max_codes);
  RowEnd decode_1d_row(uint32_t* line, uint32_t* count, bool count_eols);
  RowEnd decode_2d_row(const uint32_t* ref, uint32_t* line, uint32_t* count);
  void finish(uint32_t* line, uint32_t count) const;
  void start_white(uint32_t* line) const { finish(line, 0); }
  int deliver(const uint32_t* line, uint32_t index);
  int deliver_white(uint32_t index);
  int emit(uint32_t index);
  bool at_end_of_block();

  const tiff_fields& record_;
  uint32_t width_;
  FaxRowFn row_fn_;
  void* user_;
  FaxOutcome* outcome_;
  void* memory_ = nullptr;
  std::optional<FaxSource> source_;
  std::optional<BitInput> in_;
  uint32_t* ref_ = nullptr;  // reference line (two-dimensional rows)
  uint32_t* cur_ = nullptr;  // coding line
  uint32_t list_limit_ = 0;  // changes a row may hold before it counts as corrupt
  uint8_t* row_ = nullptr;
  uint64_t* words_ = nullptr;  // the row being rendered
  uint32_t word_count_ = 0;
  uint32_t data_bytes_ = 0;  // (width + 7) / 8
  uint32_t row_bytes_ = 0;   // the 1-bit DIB row size
  int eols_ = 0;             // EOLs seen since the last run (Group 3 one-dimensional)
};

int FaxDecoder::open(int fd, bool segmented) {
  if (width_ < 1 || width_ > kFaxMaxWidth) return kErrBadHeader;
  data_bytes_ = (width_ + 7) / 8;
  row_bytes_ = row_size(static_cast<int32_t>(width_), 1);
  list_limit_ = width_ + 2;  // a valid row changes at most width + 1 times
  uint64_t list_bytes = (uint64_t{list_limit_} + kListTail) * sizeof(uint32_t);
  word_count_ = (width_ + 63) / 64;
  uint64_t word_bytes = uint64_t{word_count_} * 8;  // at least the row size, rounded to 8
  uint64_t block_bytes = kReadBlockSize;
  uint64_t total = 2 * list_bytes + 2 * word_bytes + block_bytes;
  memory_ = tracked_alloc(static_cast<size_t>(total));
  if (!memory_) return kErrMemory;
  auto* p = static_cast<uint8_t*>(memory_);  // the words first, 8-byte aligned
  words_ = reinterpret_cast<uint64_t*>(p);
  row_ = p + word_bytes;
  ref_ = reinterpret_cast<uint32_t*>(p + 2 * word_bytes);
  cur_ = reinterpret_cast<uint32_t*>(p + 2 * word_bytes + list_bytes);
  uint8_t* block = p + 2 * word_bytes + 2 * list_bytes;
  source_.emplace(fd, segmented, record_.strip_byte_count);
  in_.emplace(*source_, block, static_cast<size_t>(block_bytes),
              record_.fill_order == kFillOrderLsbFirst);
  start_white(ref_);
  return 0;
}

// The next run-length code of the colour, or 0 when the data are used up. A pattern that
// starts no code loses one bit and the lookup starts again; beyond eleven zeros only EOL can
// follow, so a long stretch of zero fill is passed in one step. Past the data only zero bits
// come, which start no code, so the search ends there; a code that took some of those bits is
// caught when its row ends.
template <bool White>
inline uint16_t lookup_code(const BitInput& in) {
  return White ? kWhiteLookup[in.peek(kWhiteLookupBits)] : kBlackLookup[in.peek(kBlackLookupBits)];
}

template <bool White>
inline uint16_t read_code(BitInput& in) {
  in.fill();
  uint16_t e = lookup_code<White>(in);
  while (!e) [[unlikely]] {
    int zeros = std::min(std::countl_zero(in.window() | 1), in.bits());
    in.consume(zeros > kEolLength ? zeros - (kEolLength - 1) : 1);
    if (in.exhausted()) return 0;
    in.fill();
    e = lookup_code<White>(in);
  }
  in.consume(entry_length(e));
  return e;
}

// A run: make-up pieces (64 or more) and the terminating piece below 64 that ends it. Where a
// run is expected EOL is reported as such, unless it is to count as a piece of 4095 (inside a
// two-dimensional horizontal mode, where it simply carries the run past the width).
template <bool White>
inline int32_t read_run(BitInput& in, bool eol_is_piece) {
  uint32_t sum = 0;
  for (;;) {
    uint16_t e = read_code<White>(in);
    if (!e) return kRunDataEnd;
    uint32_t piece = entry_run(e);
    if (piece < 64) [[likely]] return static_cast<int32_t>(sum + piece);
    if (piece == kEolRun && !eol_is_piece) return kRunEol;
    sum = std::min(sum + piece, kRunCap);
  }
}

// The next run of a one-dimensional row, EOLs passed over (and counted, for Group 3: the third
// in a row ends the data like the end of the input).
template <bool White>
inline int32_t next_1d_run(BitInput& in, int& eols, bool count_eols) {
  for (;;) {
    int32_t run = read_run<White>(in, false);
    if (run >= 0) [[likely]] {
      eols = 0;
      return run;
    }
    if (run == kRunDataEnd || (count_eols && ++eols >= kEolsEndingData)) return kRunDataEnd;
  }
}

EolSearch FaxDecoder::find_eol(int max_codes) {
  for (int i = 0; i < max_codes; ++i) {
    uint16_t e = read_code<true>(*in_);
    if (!e) return EolSearch::kDataEnd;
    if (entry_run(e) == kEolRun) return EolSearch::kFound;
  }
  return EolSearch::kNotFound;
}

// The row decoders work on copies of the bit input and of the fields they use, which the
// compiler can keep in registers (stores into the line could otherwise alias them).
RowEnd FaxDecoder::decode_1d_row(uint32_t* line, uint32_t* count, bool count_eols) {
  BitInput in = *in_;
  const uint32_t w = width_, limit = list_limit_;
  int eols = eols_;
  uint32_t n = 0, a0 = 0;
  RowEnd end = RowEnd::kDone;
  // A white run and a black run per turn; endless empty runs fill the list, and the row is
  // then corrupt and ends.
  while (a0 < w && n + 2 <= limit) {
    int32_t run = next_1d_run<true>(in, eols, count_eols);
    if (run < 0) [[unlikely]] {
      end = RowEnd::kDataEnd;
      break;
    }
    a0 = std::min(a0 + static_cast<uint32_t>(run), w);
    line[n++] = a0;
    if (a0 >= w) break;
    run = next_1d_run<false>(in, eols, count_eols);
    if (run < 0) [[unlikely]] {
      end = RowEnd::kDataEnd;
      break;
    }
    a0 = std::min(a0 + static_cast<uint32_t>(run), w);
    line[n++] = a0;
  }
  *in_ = in;
  eols_ = eols;
  *count = n;
  return in.exhausted() ? RowEnd::kDataEnd : end;
}

// T.4 two-dimensional coding of one row against the reference line. b1 is the first change on
// the reference line right of a0 whose colour is opposite to a0's: with white first, those are
// the even entries when a0 is white and the odd ones when it is black, so b1 is searched in
// steps of two. At the start of the row a0 stands before pixel 0, and a change at 0 counts.
RowEnd FaxDecoder::decode_2d_row(const uint32_t* ref, uint32_t* line, uint32_t* count) {
  BitInput in = *in_;
  const uint32_t w = width_, limit = list_limit_;
  RowEnd end = RowEnd::kDone;
  uint32_t n = 0, a0 = 0;
  bool white = true, row_start = true;
  size_t bi = 0;
  while (a0 < w) {
    // The reference line ends with entries of both parities at or past the width, so this
    // stops inside it while a0 is below the width.
    if (!row_start) {
      while (ref[bi] <= a0) bi += 2;
    }
    // Past the data the zero bits read as V0, which moves a0 on, so the row still ends; it is
    // then not a row of the data.
    in.fill();
    uint8_t e = kModeLookup[in.peek(kModeLookupBits)];
    in.consume(mode_length(e));
    Mode mode = mode_of(e);
    if (mode <= kVR3) {
      int64_t a1 = int64_t{ref[bi]} + (static_cast<int>(mode) - kV0);
      if (a1 < a0 || n >= limit) break;  // a change left of a0: the row is corrupt
      a0 = static_cast<uint32_t>(std::min<int64_t>(a1, w));
      line[n++] = a0;
      white = !white;
      bi = bi > 0 ? bi - 1 : 1;  // the other parity, from the entry before b1 on
    } else if (mode == kPass) {
      a0 = ref[bi + 1];  // b2; the colour stays
      bi += 2;
    } else {
      int32_t first = white ? read_run<true>(in, true) : read_run<false>(in, true);
      int32_t second = first < 0 ? first : white ? read_run<false>(in, true) : read_run<true>(in, true);
      if (second < 0) [[unlikely]] {
        end = RowEnd::kDataEnd;
        break;
      }
      if (n + 2 > limit) break;
      uint32_t a1 = std::min(a0 + static_cast<uint32_t>(first), w);
      uint32_t a2 = std::min(a1 + static_cast<uint32_t>(second), w);
      line[n++] = a1;
      line[n++] = a2;
      a0 = a2;
    }
    row_start = false;
  }
  *in_ = in;
  *count = n;
  return in.exhausted() ? RowEnd::kDataEnd : end;
}

// Cuts the row at the width and appends the terminators that end every b1 and b2 search:
// entries of both parities at the width, then past it. Changes are kept non-decreasing and
// within the width while a row is decoded, so only trailing entries can reach the width.
void FaxDecoder::finish(uint32_t* line, uint32_t n) const {
  const uint32_t w = width_;
  while (n > 0 && line[n - 1] >= w) --n;
  line[n] = w;
  line[n + 1] = w;
  line[n + 2] = w + 1;
  line[n + 3] = w + 1;
}

// Rows are rendered in 64-bit words, pixel 0 in the top bit, and stored as bytes in the order
// the row callback wants; whole words make black runs of any length a few operations.
int FaxDecoder::emit(uint32_t index) {
  const uint64_t flip = record_.photometric == kPhotometricWhiteIsZero ? ~uint64_t{0} : 0;
  for (uint32_t i = 0; i < word_count_; ++i) {
    uint64_t v = words_[i] ^ flip;
    if constexpr (std::endian::native == std::endian::little) v = __builtin_bswap64(v);
    std::memcpy(row_ + 8 * size_t{i}, &v, 8);
  }
  std::memset(row_ + data_bytes_, 0, row_bytes_ - data_bytes_);
  return row_fn_(user_, row_, index, row_bytes_);
}

// White everywhere, then each black run [start, end) cleared.
int FaxDecoder::deliver(const uint32_t* line, uint32_t index) {
  uint64_t* words = words_;
  std::fill(words, words + word_count_, ~uint64_t{0});
  for (const uint32_t* c = line; c[0] < width_; c += 2) {
    uint32_t s = c[0], e = c[1];
    if (e <= s) continue;
    uint32_t first = s >> 6, last = (e - 1) >> 6;
    uint64_t from_start = ~uint64_t{0} >> (s & 63);
    uint64_t to_end = ~uint64_t{0} << (63 - ((e - 1) & 63));
    if (first == last) {
      words[first] &= ~(from_start & to_end);
      continue;
    }
    words[first] &= ~from_start;
    for (uint32_t i = first + 1; i < last; ++i) words[i] = 0;
    words[last] &= ~to_end;
  }
  if (outcome_) ++outcome_->rows_decoded;
  return emit(index);
}

int FaxDecoder::deliver_white(uint32_t index) {
  std::fill(words_, words_ + word_count_, ~uint64_t{0});
  return emit(index);
}

// Two-dimensional rows without EOLs (Group 4, and Group 3 segmented rows after the second)
// cannot start with EOL, which is no mode code: there it begins the end of the block (T.6
// EOFB, or a return to control).
bool FaxDecoder::at_end_of_block() {
  in_->fill();
  return in_->peek(kEolLength) == kEolBits;
}

int FaxDecoder::run_1d(uint32_t first_row, uint32_t row_count) {
  const uint32_t field = record_.compression;
  bool ended = false;
  for (uint32_t i = 0; i < row_count; ++i) {
    uint32_t index = first_row + i;
    uint32_t n = 0;
    if (!ended && decode_1d_row(cur_, &n, field == kCompressionG3) == RowEnd::kDone) {
      finish(cur_, n);
      int r = deliver(cur_, index);
      if (r < 0) return r;
      if (field == kCompressionHuffman) {
        in_->align_to_byte();
      } else if (field == kCompressionG3) {
        ++eols_;  // the EOL that ends the row, looked for now
        if (find_eol(kEolSearchAfterRow) != EolSearch::kFound) ended = true;
      }
      continue;
    }
    ended = true;
    int r = deliver_white(index);
    if (r < 0) return r;
  }
  return 0;
}

int FaxDecoder::run_g3_2d(uint32_t first_row, uint32_t row_count, bool segmented) {
  bool ended = false;
  for (uint32_t i = 0; i < row_count; ++i) {
    uint32_t index = first_row + i;
    if (index >= record_.length) break;
    if (!ended) {
      bool one_dimensional = false;
      bool tagged = !segmented || index < 2;
      if (tagged) {
        EolSearch s = find_eol(kEolSearchBeforeRow);
        if (s == EolSearch::kNotFound) return 0;  // lost sync: the strip's other rows are not delivered
        if (s == EolSearch::kFound) {
          in_->fill();
          uint32_t tag = in_->peek(1);
          in_->consume(1);
          // Segmented data carry the bit too but fix the coding by row: row 0 one-dimensional.
          one_dimensional = segmented ? index == 0 : tag == 1;
        }
        ended = s == EolSearch::kDataEnd || in_->exhausted();
      }
      if (!tagged) ended = at_end_of_block();
      uint32_t n = 0;
      if (!ended) {
        RowEnd e = one_dimensional ? decode_1d_row(cur_, &n, false) : decode_2d_row(ref_, cur_, &n);
        ended = e == RowEnd::kDataEnd;
      }
      if (!ended) {
        finish(cur_, n);
        int r = deliver(cur_, index);
        if (r < 0) return r;
        std::swap(ref_, cur_);
        continue;
      }
    }
    int r = deliver_white(index);
    if (r < 0) return r;
  }
  return 0;
}

int FaxDecoder::run_g4(uint32_t first_row, uint32_t row_count) {
  bool ended = false;
  for (uint32_t i = 0; i < row_count; ++i) {
    uint32_t index = first_row + i;
    if (index >= record_.length) break;
    if (!ended) ended = at_end_of_block();
    uint32_t n = 0;
    if (!ended && decode_2d_row(ref_, cur_, &n) == RowEnd::kDone) {
      finish(cur_, n);
      int r = deliver(cur_, index);
      if (r < 0) return r;
      std::swap(ref_, cur_);
      continue;
    }
    ended = true;
    int r = deliver_white(index);
    if (r < 0) return r;
  }
  return 0;
}

template <typename Run>
int decode_with(const tiff_fields& record, int fd, bool segmented, FaxRowFn row, void* user,
                FaxOutcome* outcome, Run run) {
  FaxDecoder d(record, row, user, outcome);
  int r = d.open(fd, segmented);
  return r < 0 ? r : run(d);
}

}  // namespace

int fax_decode_1d(const tiff_fields& record, int fd, uint32_t first_row, uint32_t row_count,
                  FaxRowFn row, void* user, FaxOutcome* outcome) {
  return decode_with(record, fd, false, row, user, outcome,
                     [&](FaxDecoder& d) { return d.run_1d(first_row, row_count); });
}

int fax_decode_g3_2d(const tiff_fields& record, int fd, uint32_t first_row, uint32_t row_count,
                     FaxRowFn row, void* user, FaxOutcome* outcome) {
  bool segmented = record.compression != kCompressionG3_2d;
  return decode_with(record, fd, segmented, row, user, outcome,
                     [&](FaxDecoder& d) { return d.run_g3_2d(first_row, row_count, segmented); });
}

int fax_decode_g4(const tiff_fields& record, int fd, uint32_t first_row, uint32_t row_count,
                  FaxRowFn row, void* user, FaxOutcome* outcome) {
  bool segmented = record.compression != kCompressionG4;
  return decode_with(record, fd, segmented, row, user, outcome,
                     [&](FaxDecoder& d) { return d.run_g4(first_row, row_count); });
}

FaxDecodeFn fax_decoder_for_compression(uint32_t compression) {
  switch (compression) {
    case kCompressionHuffman:
    case kCompressionG3: return fax_decode_1d;
    case kCompressionG3_2d: return fax_decode_g3_2d;
    case kCompressionG4: return fax_decode_g4;
    default: return nullptr;
  }
}

}  // namespace imgkit

// ---- IMG_decompress_fax: a raw fax stream into a new 1-bit bitmap handle ----------------------

namespace {

// Rows of an image whose height the caller does not know.
constexpr uint32_t kUnknownHeightRows = 2048;

int row_to_builder(void* builder, uint8_t* row, uint32_t index, uint32_t bytes) {
  return imgkit::dib_builder_line(row, builder, static_cast<int>(index), static_cast<int>(bytes));
}

// The decode ran over 2048 rows; keep the ones the data held. Line n sits in DIB row
// height - n - 1, so the rows to keep are the last ones of the bottom-up block.
int shrink_to_rows(int handle, uint32_t rows_decoded) {
  using namespace imgkit;
  if (rows_decoded == 0) return kErrRead;  // no row in the data: no image
  BitmapSlot* slot = slot_get(handle);
  auto* dib = reinterpret_cast<IMG_BITMAPINFOHEADER*>(slot->locked_dib);
  // A decode size shrank the image while it was built; its rows are scaled, not counted.
  if (static_cast<uint32_t>(slot->height) != kUnknownHeightRows) return 0;
  if (rows_decoded >= kUnknownHeightRows) return 0;
  uint8_t* rows = dib_pixels(dib);
  size_t row_bytes = slot->row_size;
  std::memmove(rows, rows + (kUnknownHeightRows - rows_decoded) * row_bytes, rows_decoded * row_bytes);
  auto height = static_cast<int32_t>(rows_decoded);
  dib->biHeight = height;
  dib->biSizeImage = static_cast<uint32_t>(rows_decoded * row_bytes);
  slot->height = height;
  slot->crop_y = 0;
  slot->crop_height = height;
  return 0;
}

}  // namespace

extern "C" IMG_API int IMG_decompress_fax(int fd, int32_t width, int32_t height, int32_t type,
                                          int32_t fill_order) {
  using namespace imgkit;
  if (width < 1 || static_cast<uint32_t>(width) > kFaxMaxWidth || height < 0) return kErrBadHeader;
  uint32_t rows = height == 0 ? kUnknownHeightRows : static_cast<uint32_t>(height);
  int handle = slot_alloc();
  if (handle < 0) return handle;

  DibBuilder builder;
  builder.handle = handle;
  builder.reduction = settings().decode_reduction;
  IMG_IMAGEHEADER header;
  header_init(&header.bmi, width, static_cast<int32_t>(rows), 1);
  default_palette(&header.bmi, "tiff");
  int r = dib_builder_header(&header.bmi, &builder);
  if (r >= 0) {
    tiff_fields record;
    record.width = static_cast<uint32_t>(width);
    record.length = rows;
    record.compression = static_cast<uint32_t>(type);
    record.photometric = kPhotometricBlackIsZero;
    record.fill_order = static_cast<uint32_t>(fill_order);
    record.strip_byte_count = 0;  // segmented input starts at its first marker
    // Type 2 is the segmented Group 3 two-dimensional coding, not modified Huffman.
    FaxDecodeFn decode = type == 4 ? fax_decode_g4 : type == 2 ? fax_decode_g3_2d : fax_decode_1d;
    FaxOutcome outcome;
    r = decode(record, fd, 0, rows, row_to_builder, &builder, &outcome);
    if (r >= 0 && height == 0) r = shrink_to_rows(handle, outcome.rows_decoded);
  }
  if (r < 0) {
    slot_free(handle);
    return r;
  }
  slot_unlock_dib(slot_get(handle));
  return handle;
}
