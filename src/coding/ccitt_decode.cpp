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
#include "coding/ccitt_decode.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <optional>

#include "coding/bit_reversal.h"
#include "core/bit_window.h"
#include "core/damage.h"
#include "core/dib.h"
#include "core/byte_reader.h"
#include "core/errors.h"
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

// Fill order 2 stores each byte's first bit in its least significant place; such bytes are
// turned round once per block, as they arrive, so that the codes always read most significant
// bit first.
struct FaxBytes {
  FaxSource* source;
  bool reversed;
};

size_t read_fax_bytes(void* context, uint8_t* dst, size_t room) {
  auto* f = static_cast<FaxBytes*>(context);
  size_t n = f->source->read(dst, room);
  if (f->reversed) {
    for (size_t i = 0; i < n; ++i) dst[i] = kReversedBits[dst[i]];
  }
  return n;
}

// At least this many bits before a code is looked up: enough for the longest (13 bits), and
// a refill every few codes rather than every one.
constexpr int kCodeBits = 25;

enum class RowEnd { kDone, kDataEnd };
enum class EolSearch { kFound, kNotFound, kDataEnd };

// A run read from the data: its length, or one of these.
constexpr int32_t kRunEol = -1;
constexpr int32_t kRunDataEnd = -2;

class FaxDecoder {
 public:
  FaxDecoder(const FaxParams& params, FaxRowFn row, void* user, FaxOutcome* outcome)
      : params_(params), width_(params.width), row_fn_(row), user_(user), outcome_(outcome) {}
  ~FaxDecoder() { tracked_free(memory_); }
  FaxDecoder(const FaxDecoder&) = delete;
  FaxDecoder& operator=(const FaxDecoder&) = delete;

  int open(int fd, bool segmented);
  int run_1d(uint32_t first_row, uint32_t row_count);
  int run_g3_2d(uint32_t first_row, uint32_t row_count, bool segmented);
  int run_g4(uint32_t first_row, uint32_t row_count);

 private:
  // Passes over codes to the next EOL; *passed: how many were not fill.
  EolSearch find_eol(int max_codes, int* passed = nullptr);
  RowEnd decode_1d_row(uint32_t* line, uint32_t* count, bool count_eols);
  RowEnd decode_2d_row(const uint32_t* ref, uint32_t* line, uint32_t* count);
  void finish(uint32_t* line, uint32_t count) const;
  void start_white(uint32_t* line) const { finish(line, 0); }
  int deliver(const uint32_t* line, uint32_t index);
  int deliver_white(uint32_t index);
  int emit(uint32_t index);
  bool at_end_of_block();

  const FaxParams& params_;
  uint32_t width_;
  FaxRowFn row_fn_;
  void* user_;
  FaxOutcome* outcome_;
  void* memory_ = nullptr;
  std::optional<FaxSource> source_;
  FaxBytes bytes_{};
  BitInput input_;
  MsbBitWindow in_;
  uint32_t* ref_ = nullptr;  // reference line (two-dimensional rows)
  uint32_t* cur_ = nullptr;  // coding line
  uint32_t list_limit_ = 0;  // changes a row may hold before it counts as corrupt
  bool corrupt_row_ = false;  // the row just decoded ended on data that do not fit it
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
  source_.emplace(fd, segmented, params_.first_segment);
  bytes_ = FaxBytes{&*source_, params_.lsb_first};
  input_ = BitInput(block, static_cast<size_t>(block_bytes), read_fax_bytes, &bytes_);
  in_ = MsbBitWindow(&input_);
  start_white(ref_);
  return 0;
}

// The next run-length code of the colour, or 0 when the data are used up. A pattern that
// starts no code loses one bit and the lookup starts again; beyond eleven zeros only EOL can
// follow, so a long stretch of zero fill is passed in one step. Past the data only zero bits
// come, which start no code, so the search ends there; a code that took some of those bits is
// caught when its row ends.
template <bool White>
[[gnu::always_inline]] inline uint16_t lookup_code(const MsbBitWindow& in) {
  return White ? kWhiteLookup[in.peek(kWhiteLookupBits)] : kBlackLookup[in.peek(kBlackLookupBits)];
}

template <bool White>
[[gnu::always_inline]] inline uint16_t read_code(MsbBitWindow& in) {
  in.ensure(kCodeBits);
  uint16_t e = lookup_code<White>(in);
  while (!e) [[unlikely]] {
    int zeros = std::min(std::countl_zero(in.window() | 1), in.bits());
    in.skip(zeros > kEolLength ? zeros - (kEolLength - 1) : 1);
    if (in.exhausted()) return 0;
    in.ensure(kCodeBits);
    e = lookup_code<White>(in);
  }
  in.skip(entry_length(e));
  return e;
}

// A run: make-up pieces (64 or more) and the terminating piece below 64 that ends it. Where a
// run is expected EOL is reported as such, unless it is to count as a piece of 4095 (inside a
// two-dimensional horizontal mode, where it simply carries the run past the width).
template <bool White>
[[gnu::always_inline]] inline int32_t read_run(MsbBitWindow& in, bool eol_is_piece) {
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
[[gnu::always_inline]] inline int32_t next_1d_run(MsbBitWindow& in, int& eols, bool count_eols) {
  for (;;) {
    int32_t run = read_run<White>(in, false);
    if (run >= 0) [[likely]] {
      eols = 0;
      return run;
    }
    if (run == kRunDataEnd || (count_eols && ++eols >= kEolsEndingData)) return kRunDataEnd;
  }
}

EolSearch FaxDecoder::find_eol(int max_codes, int* passed) {
  for (int i = 0; i < max_codes; ++i) {
    if (passed) *passed = i;
    uint16_t e = read_code<true>(in_);
    if (!e) return EolSearch::kDataEnd;
    if (entry_run(e) == kEolRun) return EolSearch::kFound;
  }
  return EolSearch::kNotFound;
}

// The row decoders work on copies of the bit input and of the fields they use, which the
// compiler can keep in registers (stores into the line could otherwise alias them).
RowEnd FaxDecoder::decode_1d_row(uint32_t* line, uint32_t* count, bool count_eols) {
  MsbBitWindow in = in_;
  const uint32_t w = width_, limit = list_limit_;
  int eols = eols_;
  uint32_t n = 0, a0 = 0;
  uint32_t sum = 0;  // the last change before it was cut at the width (runs are capped: no overflow)
  RowEnd end = RowEnd::kDone;
  // A white run and a black run per turn; endless empty runs fill the list, and the row is
  // then corrupt and ends.
  while (a0 < w && n + 2 <= limit) {
    int32_t run = next_1d_run<true>(in, eols, count_eols);
    if (run < 0) [[unlikely]] {
      end = RowEnd::kDataEnd;
      break;
    }
    sum = a0 + static_cast<uint32_t>(run);
    a0 = std::min(sum, w);
    line[n++] = a0;
    if (a0 >= w) break;
    run = next_1d_run<false>(in, eols, count_eols);
    if (run < 0) [[unlikely]] {
      end = RowEnd::kDataEnd;
      break;
    }
    sum = a0 + static_cast<uint32_t>(run);
    a0 = std::min(sum, w);
    line[n++] = a0;
  }
  // Runs past the width, or a list that filled before it: the row does not fit its data.
  if (end == RowEnd::kDone && (a0 < w || sum > w)) corrupt_row_ = true;
  in_ = in;
  eols_ = eols;
  *count = n;
  return in.exhausted() ? RowEnd::kDataEnd : end;
}

// T.4 two-dimensional coding of one row against the reference line. b1 is the first change on
// the reference line right of a0 whose colour is opposite to a0's: with white first, those are
// the even entries when a0 is white and the odd ones when it is black, so b1 is searched in
// steps of two. At the start of the row a0 stands before pixel 0, and a change at 0 counts.
RowEnd FaxDecoder::decode_2d_row(const uint32_t* ref, uint32_t* line, uint32_t* count) {
  MsbBitWindow in = in_;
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
    in.ensure(kCodeBits);
    uint8_t e = kModeLookup[in.peek(kModeLookupBits)];
    in.skip(mode_length(e));
    Mode mode = mode_of(e);
    if (mode <= kVR3) {
      int64_t a1 = int64_t{ref[bi]} + (static_cast<int>(mode) - kV0);
      if (a1 < a0 || n >= limit) {  // a change left of a0: the row is corrupt
        corrupt_row_ = true;
        break;
      }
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
      if (n + 2 > limit) {
        corrupt_row_ = true;
        break;
      }
      uint32_t a1 = std::min(a0 + static_cast<uint32_t>(first), w);
      uint32_t a2 = std::min(a1 + static_cast<uint32_t>(second), w);
      line[n++] = a1;
      line[n++] = a2;
      a0 = a2;
    }
    row_start = false;
  }
  in_ = in;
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
  const uint64_t flip = params_.complement ? ~uint64_t{0} : 0;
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
  if (corrupt_row_) {
    corrupt_row_ = false;
    damage_bad_row();
  }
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
  int r = emit(index);
  // A sink may refuse the fill (the raw fax reader stops at the data's end instead).
  if (r >= 0) damage_note("the fax data end early", index, index);
  return r;
}

// Two-dimensional rows without EOLs (Group 4, and Group 3 segmented rows after the second)
// cannot start with EOL, which is no mode code: there it begins the end of the block (T.6
// EOFB, or a return to control).
bool FaxDecoder::at_end_of_block() {
  in_.ensure(kCodeBits);
  return in_.peek(kEolLength) == kEolBits;
}

int FaxDecoder::run_1d(uint32_t first_row, uint32_t row_count) {
  const FaxCoding coding = params_.coding;
  bool ended = false;
  for (uint32_t i = 0; i < row_count; ++i) {
    uint32_t index = first_row + i;
    uint32_t n = 0;
    if (!ended && decode_1d_row(cur_, &n, coding == FaxCoding::kG3OneD) == RowEnd::kDone) {
      finish(cur_, n);
      int r = deliver(cur_, index);
      if (r < 0) return r;
      if (coding == FaxCoding::kModifiedHuffman) {
        in_.align_to_byte();
      } else if (coding == FaxCoding::kG3OneD) {
        ++eols_;  // the EOL that ends the row, looked for now
        int passed = 0;
        const EolSearch s = find_eol(kEolSearchAfterRow, &passed);
        if (s != EolSearch::kFound) ended = true;
        // Codes between the row's end and its EOL: the row ran past the width. (After a strip's
        // last row they are whatever follows the strip in the file.)
        if (s == EolSearch::kFound && passed > 0 && i + 1 < row_count) damage_bad_row();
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
    if (index >= params_.rows) break;
    if (!ended) {
      bool one_dimensional = false;
      bool tagged = !segmented || index < 2;
      if (tagged) {
        EolSearch s = find_eol(kEolSearchBeforeRow);
        if (s == EolSearch::kNotFound) return 0;  // lost sync: the strip's other rows are not delivered
        if (s == EolSearch::kFound) {
          in_.ensure(kCodeBits);
          uint32_t tag = in_.peek(1);
          in_.skip(1);
          // Segmented data carry the bit too but fix the coding by row: row 0 one-dimensional.
          one_dimensional = segmented ? index == 0 : tag == 1;
        }
        ended = s == EolSearch::kDataEnd || in_.exhausted();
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
    if (index >= params_.rows) break;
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

}  // namespace

int fax_decode(const FaxParams& params, int fd, uint32_t first_row, uint32_t row_count, FaxRowFn row,
               void* user, FaxOutcome* outcome) {
  FaxDecoder d(params, row, user, outcome);
  const bool segmented = params.coding == FaxCoding::kG3TwoDSegmented || params.coding == FaxCoding::kG4Segmented;
  int r = d.open(fd, segmented);
  if (r < 0) return r;
  switch (params.coding) {
    case FaxCoding::kModifiedHuffman:
    case FaxCoding::kG3OneD:
    case FaxCoding::kOneDPlain: return d.run_1d(first_row, row_count);
    case FaxCoding::kG3TwoD:
    case FaxCoding::kG3TwoDSegmented: return d.run_g3_2d(first_row, row_count, segmented);
    case FaxCoding::kG4:
    case FaxCoding::kG4Segmented: return d.run_g4(first_row, row_count);
  }
  return kErrBadHeader;
}

}  // namespace imgkit
