// The variable-length LZW decoder of GIF image data and TIFF strips: codes of root size + 1 up
// to 12 bits, a Clear code and an End code after the roots. The variants differ in bit order
// (GIF and old-style TIFF least significant bit first, TIFF most significant first) and in when
// the code width grows (TIFF's "early change" one code before the table needs the extra bit).
//
// Leniency: a Clear right after a Clear only clears again; data that do not begin with Clear
// start with the table cleared, unless the variant asks for the Clear (TIFF, whose readers
// have always refused such strips). Once the table holds 4096 codes, codes stay 12 bits wide
// and nothing is added until the next Clear, as GIF decoders do with such files.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/bit_window.h"

namespace imgkit {

constexpr int kLzwMaxBits = 12;
constexpr int kLzwMaxCodes = 1 << kLzwMaxBits;
// No string is longer than the number of codes that can extend it.
constexpr size_t kLzwMaxString = kLzwMaxCodes;
// Strings are stored and written in segments of this many bytes.
constexpr size_t kLzwSegment = 8;
// Room the decoder may use beyond the bytes asked for: the rest of the last string, and the
// unused part of the segment that ends it.
constexpr size_t kLzwDecodeSlack = kLzwMaxString + kLzwSegment;

struct LzwVariant {
  int root_bits = 8;          // roots 0 .. 2^root_bits - 1; Clear and End follow them
  bool early_change = false;  // the width grows when the next code is one below the limit
  bool clear_first = false;   // data that do not begin with Clear are refused
};

// Why decoding stopped.
enum class LzwEnd {
  kNotYet,
  kEndCode,   // the End code came
  kDataEnd,   // the input ran out before an End code (a code cut off by it is no code)
  kBadCode,   // a code the table does not hold yet
  kNoClear,   // the variant wants Clear first and the data begin otherwise
};

template <BitOrder Order>
class LzwDecoder {
 public:
  // Reads the input through `source` (which returns the next bytes of the code stream, 0 at
  // its end) into blocks of at most kInputSize bytes.
  void start(const LzwVariant& variant, BitSourceFn source, void* context);

  // Decodes whole strings into `out` until at least `want` bytes are there or decoding stops;
  // returns the count. `out` must have room for want + kLzwDecodeSlack bytes.
  size_t decode(uint8_t* out, size_t want);

  bool finished() const { return end_ != LzwEnd::kNotYet; }
  LzwEnd end() const { return end_; }

  static constexpr size_t kInputSize = 16384;

 private:
  void reset();

  // A string is kept as its last segment of 1 to 8 bytes and a link to the code of the string
  // before that segment, so that writing it takes one 8-byte store per 8 bytes rather than one
  // load and store per byte.
  uint8_t segment_[kLzwMaxCodes][kLzwSegment];
  uint16_t link_[kLzwMaxCodes];
  uint16_t length_[kLzwMaxCodes];
  uint8_t first_[kLzwMaxCodes];  // first byte, so a new entry needs no walk of the chain

  LzwVariant variant_;
  uint32_t clear_ = 0, end_code_ = 0, first_free_ = 0, free_ = 0;
  uint32_t prev_ = 0;
  int width_ = 0;
  uint32_t limit_ = 0;  // the width grows when free_ + early reaches it
  bool after_clear_ = true;
  bool expect_clear_ = false;
  LzwEnd end_ = LzwEnd::kNotYet;

  BitWindow<Order> in_;
  BitInput input_;
  uint8_t block_[kInputSize];
};

extern template class LzwDecoder<BitOrder::kMsbFirst>;
extern template class LzwDecoder<BitOrder::kLsbFirst>;

}  // namespace imgkit
