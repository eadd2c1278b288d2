// The bit writer every entropy coder writes codes through, the counterpart of BitWindow: codes
// of up to 32 bits into a byte buffer, most significant bit first (TIFF LZW, CCITT fax) or
// least significant bit first (GIF LZW).
//
// The pending bits (fewer than 8 between codes) sit in a 64-bit window that is stored whole at
// the output position after every code, which then moves on by the bytes completed: a code
// costs a few operations and no branch. So the buffer needs 8 bytes of room past the position
// before each put, and the byte at the position already holds the pending bits (a caller that
// hands out the complete bytes and starts the buffer again keeps them by moving the position
// back to the start: the next store writes them there).
//
// Speed: a small value type; a coder's hot loop works on a local copy, held in registers.
#pragma once

#include <cstdint>

#include "core/bit_window.h"
#include "core/byte_order.h"

namespace imgkit {

template <BitOrder Order>
class BitWriter {
 public:
  BitWriter() = default;
  explicit BitWriter(uint8_t* out) : pos_(out) {}

  // The low `count` bits of `bits` (count <= 32, the bits above it zero).
  [[gnu::always_inline]] void put(uint32_t bits, uint32_t count) {
    const uint32_t total = used_ + count;
    if constexpr (Order == BitOrder::kMsbFirst) {
      window_ |= uint64_t{bits} << (64 - total);
      store_u64be(pos_, window_);
      window_ <<= total & ~7u;
    } else {
      window_ |= uint64_t{bits} << used_;
      store_u64le(pos_, window_);
      window_ >>= total & ~7u;
    }
    pos_ += total >> 3;
    used_ = total & 7;
  }

  // Zero bits up to a byte boundary: every bit put is then in a complete byte before position().
  void align_to_byte() {
    if (used_ > 0) put(0, 8 - used_);
  }

  // Takes back the last `count` bits put: at most the pending ones and the byte before them.
  void take_back(uint32_t count) {
    if (count > used_) {
      // The byte before the pending bits is complete in the buffer: its bits are pending again.
      pos_ -= 1;
      used_ += 8;
      window_ = Order == BitOrder::kMsbFirst ? uint64_t{*pos_} << 56 : uint64_t{*pos_};
    }
    used_ -= count;
    if constexpr (Order == BitOrder::kMsbFirst) {
      window_ = used_ ? window_ & ~(~uint64_t{0} >> used_) : 0;
    } else {
      window_ = used_ ? window_ & ((uint64_t{1} << used_) - 1) : 0;
    }
  }

  uint8_t* position() const { return pos_; }
  void set_position(uint8_t* out) { pos_ = out; }
  uint32_t pending_bits() const { return used_; }

 private:
  uint64_t window_ = 0;  // the pending bits: at the top (MSB first) or the bottom (LSB first)
  uint32_t used_ = 0;
  uint8_t* pos_ = nullptr;
};

}  // namespace imgkit
