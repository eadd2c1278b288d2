#include "coding/lzw_decode.h"

#include <cstring>

namespace imgkit {

template <BitOrder Order>
void LzwDecoder<Order>::start(const LzwVariant& variant, BitSourceFn source, void* context) {
  variant_ = variant;
  clear_ = 1u << variant.root_bits;
  end_code_ = clear_ + 1;
  first_free_ = clear_ + 2;
  for (uint32_t i = 0; i < first_free_; ++i) {
    store_u64le(segment_[i], i & 0xFF);
    first_[i] = static_cast<uint8_t>(i);
    link_[i] = 0;
    length_[i] = 1;
  }
  input_ = BitInput(block_, kInputSize, source, context);
  in_ = BitWindow<Order>(&input_);
  end_ = LzwEnd::kNotYet;
  expect_clear_ = variant.clear_first;
  prev_ = 0;
  reset();
}

template <BitOrder Order>
void LzwDecoder<Order>::reset() {
  width_ = variant_.root_bits + 1;
  limit_ = 1u << width_;
  free_ = first_free_;
  after_clear_ = true;
}

template <BitOrder Order>
size_t LzwDecoder<Order>::decode(uint8_t* out, size_t want) {
  if (finished()) return 0;
  // The state lives in locals for the loop: stores through `out` may alias any member, which
  // would make the compiler reload each of them after every string written.
  BitWindow<Order> in = in_;
  int width = width_;
  const uint32_t early = variant_.early_change ? 1 : 0;
  uint32_t limit = limit_, free = free_, prev = prev_;
  uint32_t grow_at = limit - early;
  bool after_clear = after_clear_;
  const uint32_t clear = clear_, end_code = end_code_;
  LzwEnd end = LzwEnd::kNotYet;

  if (expect_clear_) {
    expect_clear_ = false;
    if (!in.refill_holds(width) || in.peek(width) != clear) {
      end_ = LzwEnd::kNoClear;
      return 0;
    }
  }

  // Defines the entry `free` as the string of `prev` plus `byte`, the same few steps for
  // every string (roots included) so that no branch depends on the data. A segment is built
  // in a register and stored whole: the next code often reads the entry just defined, and a
  // load that spans several smaller stores would wait for them to retire. The link matters
  // only to strings longer than one segment.
  auto define = [&](uint8_t byte) __attribute__((always_inline)) {
    const uint32_t prev_length = length_[prev];
    const uint32_t used = prev_length % kLzwSegment;
    const uint64_t keep = (uint64_t{1} << (8 * used)) - 1;
    store_u64le(segment_[free], (load_u64le(segment_[prev]) & keep) | uint64_t{byte} << (8 * used));
    link_[free] = used != 0 ? link_[prev] : static_cast<uint16_t>(prev);
    length_[free] = static_cast<uint16_t>(prev_length + 1);
    first_[free] = first_[prev];
    ++free;
    if (free == grow_at && width < kLzwMaxBits) [[unlikely]] {
      ++width;
      limit <<= 1;
      grow_at = limit - early;
    }
  };

  size_t n = 0;
  while (n < want) {
    if (!in.refill_holds(width)) [[unlikely]] {
      end = LzwEnd::kDataEnd;
      break;
    }
    const uint32_t code = in.peek(width);
    in.skip(width);

    // One test for what is rare: Clear, End, a code beyond the table, the code after a Clear.
    if ((code - clear < 2) | (code > free) | after_clear) [[unlikely]] {
      if (code == clear) {
        width = variant_.root_bits + 1;
        limit = 1u << width;
        grow_at = limit - early;
        free = first_free_;
        after_clear = true;
        continue;
      }
      if (code == end_code) {
        end = LzwEnd::kEndCode;
        break;
      }
      // Only a root can follow a clear: the table holds nothing else yet.
      if (code > free || (after_clear && code > clear)) {
        end = LzwEnd::kBadCode;
        break;
      }
      if (after_clear) {
        out[n++] = static_cast<uint8_t>(code);
        prev = code;
        after_clear = false;
        continue;
      }
    }

    // The code being defined by this very step (code == free) is the previous string plus
    // its own first byte; defining the entry first lets it be written like any other.
    if (free < kLzwMaxCodes) define(first_[code < free ? code : prev]);

    // Segments are written from the end of the string backwards; the first one written may
    // spill up to 7 bytes past the string, into room not decoded yet.
    const uint32_t length = length_[code];
    uint8_t* const start = out + n;
    uint8_t* p = start + length - ((length - 1) % kLzwSegment + 1);
    uint32_t c = code;
    std::memcpy(p, segment_[c], kLzwSegment);
    while (p != start) {
      c = link_[c];
      p -= kLzwSegment;
      std::memcpy(p, segment_[c], kLzwSegment);
    }
    n += length;
    prev = code;
  }
  in_ = in;
  width_ = width;
  limit_ = limit;
  free_ = free;
  prev_ = prev;
  after_clear_ = after_clear;
  end_ = end;
  return n;
}

template class LzwDecoder<BitOrder::kMsbFirst>;
template class LzwDecoder<BitOrder::kLsbFirst>;

}  // namespace imgkit
