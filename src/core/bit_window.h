// The bit window every entropy decoder reads codes through: a 64-bit accumulator over a block
// of input bytes that a source refills, so that codes straddling two blocks (GIF sub-blocks,
// TIFF strips read piecewise, fax pages streamed block by block) come out whole and memory
// does not grow with the data.
//
// Two bit orders: most significant bit first (TIFF LZW, CCITT fax) and least significant bit
// first (GIF LZW). Past the end of the data the window yields zero bits and counts them, so a
// decoder never reads outside its input and learns that it ran out through exhausted().
//
// Speed: everything but the block refill is inline, and the window is a small value type, so
// a decoder's hot loop works on a local copy (held in registers: stores into an output buffer
// cannot alias it) and writes it back when it leaves. While the block holds 8 more bytes, a
// refill is one 8-byte load with no test on the bit count.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/byte_order.h"

namespace imgkit {

// Fills up to `room` bytes at `dst` with the next input bytes; 0 means the data have ended.
using BitSourceFn = size_t (*)(void* context, uint8_t* dst, size_t room);

// Where a window's bytes come from: the block buffer (the caller owns it) and the source that
// fills it. Kept apart from the window, which holds only what every code needs, so that a
// decoder's copy of the window fits in a few registers.
struct BitInput {
  BitInput() = default;
  BitInput(uint8_t* block_, size_t block_size_, BitSourceFn source_, void* context_)
      : block(block_), block_size(block_size_), source(source_), context(context_) {}
  uint8_t* block = nullptr;
  size_t block_size = 0;
  BitSourceFn source = nullptr;
  void* context = nullptr;
  int64_t padding = 0;  // zero bits added past the data
  bool ended = false;
};

enum class BitOrder { kMsbFirst, kLsbFirst };

// What every bit window is to the decoder that reads it: a 64-bit accumulator holding the next
// bits() bits, at the top (MSB first) or the bottom (LSB first), with the operations that take
// codes out of it. The windows differ only in how they refill it (Window::ensure): the plain
// one from a block of bytes, the JPEG one with its rules for 0xFF bytes. A small value type,
// for a decoder's hot loop to work on a local copy.
template <BitOrder Order, class Window>
class BitAccumulator {
 public:
  // The next n bits (1 to the window's kMaxPeek) without consuming them; the caller has made
  // sure they are held (refill or ensure).
  uint32_t peek(int n) const {
    if constexpr (Order == BitOrder::kMsbFirst) return static_cast<uint32_t>(acc_ >> (64 - n));
    return static_cast<uint32_t>(acc_ & ((uint64_t{1} << n) - 1));
  }
  void skip(int n) {
    if constexpr (Order == BitOrder::kMsbFirst) {
      acc_ <<= n;
    } else {
      acc_ >>= n;
    }
    bits_ -= n;
  }
  uint32_t get(int n) {
    static_cast<Window*>(this)->ensure(n);
    uint32_t v = peek(n);
    skip(n);
    return v;
  }
  // The accumulator as it is: the next bits from the top (MSB first) or the bottom (LSB
  // first), valid for bits() of them; for counting a run of zero bits in one step, or for a
  // loop that takes many single bits from a copy and skips them at once.
  uint64_t window() const { return acc_; }
  int bits() const { return bits_; }

 protected:
  void put_byte(uint64_t byte) {
    if constexpr (Order == BitOrder::kMsbFirst) {
      acc_ |= byte << (56 - bits_);
    } else {
      acc_ |= byte << bits_;
    }
    bits_ += 8;
  }

  uint64_t acc_ = 0;
  int bits_ = 0;
};

template <BitOrder Order>
class BitWindow : public BitAccumulator<Order, BitWindow<Order>> {
  using Base = BitAccumulator<Order, BitWindow<Order>>;
  using Base::acc_;
  using Base::bits_;
  using Base::put_byte;

 public:
  using Base::skip;
  // The longest code peek() serves after refill(): a bulk refill leaves 56 to 63 bits.
  static constexpr int kMaxPeek = 56;

  BitWindow() = default;
  explicit BitWindow(BitInput* input) : input_(input) {}

  // Tops the accumulator up to at least kMaxPeek bits; past the data, with zero bits.
  [[gnu::always_inline]] void refill() {
    if (end_ - pos_ >= 8) {
      load_bulk();
      return;
    }
    refill_slowly();
  }
  // Tops up as refill() does; false when fewer than n bits of the data remain. Only the slow
  // path near the end of a block can find that, so the common path carries no test.
  [[gnu::always_inline]] bool refill_holds(int n) {
    if (end_ - pos_ >= 8) {
      load_bulk();
      return true;
    }
    refill_slowly();
    return holds(n);
  }
  // At least n bits of the data (not the zero bits past them) are held.
  bool holds(int n) const { return bits_ - input_->padding >= n; }
  // Refills only when fewer than n bits are held.
  [[gnu::always_inline]] void ensure(int n) {
    if (bits_ < n) refill();
  }

  // Whether bits past the end of the data were consumed. The zero bits added past the data sit
  // behind every real one, so fewer are left than were added exactly when some were used.
  bool exhausted() const { return bits_ < input_->padding; }
  // The source has no more bytes and none are left in the block.
  bool drained() const { return input_->ended && pos_ == end_; }
  // Whole bytes are loaded, so the bits left of the current byte are bits() mod 8.
  void align_to_byte() { skip(bits_ & 7); }

 private:
  [[gnu::always_inline]] void load_bulk() {
    // Whole bytes up to 56 bits or more; the part of the next byte loaded below them is the
    // input's next bits, so loading that byte again later changes nothing.
    if constexpr (Order == BitOrder::kMsbFirst) {
      acc_ |= load_u64be(pos_) >> bits_;
    } else {
      acc_ |= load_u64le(pos_) << bits_;
    }
    pos_ += (63 - bits_) >> 3;
    bits_ |= 56;
  }
  // The slow path stays out of line, and takes the window's fields by value rather than the
  // window's address: a call that took the address would let every store of a decoder's
  // output alias the window, and its copy in registers would be reloaded after each store.
  struct Fields {
    const uint8_t* pos;
    const uint8_t* end;
    uint64_t acc;
    int bits;
  };
  void refill_slowly() {
    Fields f = refill_fields(input_, Fields{pos_, end_, acc_, bits_});
    pos_ = f.pos;
    end_ = f.end;
    acc_ = f.acc;
    bits_ = f.bits;
  }
  [[gnu::noinline]] static Fields refill_fields(BitInput* input, Fields f) {
    BitWindow w(input);
    w.pos_ = f.pos;
    w.end_ = f.end;
    w.acc_ = f.acc;
    w.bits_ = f.bits;
    while (w.bits_ < kMaxPeek) {
      if (w.pos_ == w.end_ && !w.next_block()) {
        w.bits_ += 8;  // a zero byte past the data
        input->padding += 8;
        continue;
      }
      if (w.end_ - w.pos_ >= 8) {
        w.load_bulk();
        break;
      }
      w.put_byte(*w.pos_++);
    }
    return Fields{w.pos_, w.end_, w.acc_, w.bits_};
  }
  bool next_block() {
    BitInput& in = *input_;
    if (in.ended || !in.source) return false;
    size_t n = in.source(in.context, in.block, in.block_size);
    if (n == 0) {
      in.ended = true;
      return false;
    }
    pos_ = in.block;
    end_ = in.block + n;
    return true;
  }

  BitInput* input_ = nullptr;
  const uint8_t* pos_ = nullptr;
  const uint8_t* end_ = nullptr;
};

using MsbBitWindow = BitWindow<BitOrder::kMsbFirst>;
using LsbBitWindow = BitWindow<BitOrder::kLsbFirst>;

}  // namespace imgkit
