// The bit window of JPEG entropy-coded data: a 64-bit accumulator, most significant bit first,
// over a block of input that is refilled from a stream, with the JPEG rules for 0xFF bytes. An
// FF 00 pair is one data byte FF (byte stuffing); FF bytes before another FF are fill; FF
// followed by anything else is a marker, where the data end. Past a marker, or past the end of
// the stream, the window yields zero bits and counts them, so a decoder never reads outside its
// input and learns that it ran out through exhausted().
//
// It is a variant of the shared bit window: the accumulator and the operations that take codes
// out of it (peek, skip, get, window) are BitAccumulator's; what differs is the input: the block keeps kAhead bytes after the read position between refills, so that
// a marker's code byte is always in it when its FF is, and the decoder can find, inspect and
// step over markers (restart markers inside a scan, the segments between scans) at their
// positions in the stream.
//
// Speed: the window is a small value type; a decoder's hot loop works on a local copy, which
// the compiler keeps in registers, and writes it back when it leaves.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "core/bit_window.h"
#include "core/byte_order.h"
#include "core/byte_reader.h"

namespace imgkit {

class JpegBitWindow : public BitAccumulator<BitOrder::kMsbFirst, JpegBitWindow> {
 public:
  // The longest code peek() serves after refill().
  static constexpr int kMaxPeek = 56;
  // A block of 64 coefficients takes at most 64 codes of 16 + 15 bits, doubled by stuffing:
  // 496 bytes. Topping the block up to this many bytes ahead before each block means the bit
  // input meets the end of what was read only at the end of the stream.
  static constexpr int kAhead = 1024;
  // Size of the block the caller provides.
  static constexpr size_t block_size() { return kReadBlockSize + kAhead; }

  JpegBitWindow(StreamReader& in, uint8_t* block) : in_(&in), buf_(block), base_(in.tell()) {}

  // The first block: false when it reads nothing.
  bool start() {
    valid_ = static_cast<int>(in_->read_some(buf_, kReadBlockSize));
    eof_ = valid_ < static_cast<int>(kReadBlockSize);
    return valid_ > 0;
  }

  // Keeps kAhead bytes after the read position (fewer only at the end of the stream). Called
  // between blocks, never inside one.
  void top_up() {
    if (eof_ || valid_ - pos_ >= kAhead) return;
    const int keep_from = pos_;
    std::memmove(buf_, buf_ + keep_from, static_cast<size_t>(valid_ - keep_from));
    valid_ -= keep_from;
    pos_ = 0;
    marker_at_ -= keep_from;
    marker_end_ -= keep_from;
    base_ += keep_from;
    int want = static_cast<int>(block_size()) - valid_;
    int got = static_cast<int>(in_->read_some(buf_ + valid_, static_cast<size_t>(want)));
    if (got < want) eof_ = true;
    valid_ += got;
  }

  // Tops the accumulator up to at least kMaxPeek bits.
  [[gnu::always_inline]] void refill() {
    while (bits_ <= kMaxPeek) {
      // A pending marker holds the read position at its FF, which this test sees.
      if (pos_ + 8 <= valid_) {
        uint64_t w = load_u64be(buf_ + pos_);
        uint64_t inv = ~w;  // an FF byte of w is a zero byte of inv
        if (((inv - 0x0101010101010101ull) & ~inv & 0x8080808080808080ull) == 0) {
          int n = (64 - bits_) >> 3;
          acc_ |= (w >> bits_) & (~uint64_t{0} << (64 - bits_ - 8 * n));
          bits_ += 8 * n;
          pos_ += n;
          return;
        }
      }
      put_byte(next_byte());
    }
  }
  // Refills only when fewer than n bits are held.
  [[gnu::always_inline]] void ensure(int n) {
    if (bits_ < n) refill();
  }

  // Whether bits past the end of the data were consumed. The zero bits added past the data sit
  // behind every real one, so fewer are left than were added exactly when some were used.
  bool exhausted() const { return bits_ < padding_; }
  // Zero bytes handed out past the end of the data since the window started.
  int64_t bytes_past_end() const { return past_end_; }

  // The bits held are dropped (the padding of a segment that ends at a restart marker).
  void drop_bits() {
    acc_ = 0;
    bits_ = 0;
    padding_ = 0;
  }

  // Moves to the next marker, passing over data and fill bytes; returns its code (0xD0 ...),
  // or 0 when the stream ends first. Call after drop_bits().
  int find_marker() {
    for (;;) {
      if (marker_ != 0) return marker_;
      if (!scan_for_marker()) return 0;
    }
  }
  // Steps over the marker find_marker() returned; the data go on after it.
  void take_marker() {
    pos_ = marker_end_;
    marker_ = 0;
  }
  // Stream position of the marker that ended the data, and whether there is one.
  bool has_marker() const { return marker_ != 0; }
  int64_t marker_position() const { return base_ + marker_at_; }

 private:
  // The next data byte, or a zero byte past the data.
  int next_byte() {
    if (marker_ == 0 && pos_ < valid_) {
      uint8_t c = buf_[pos_];
      if (c != 0xFF) {
        ++pos_;
        return c;
      }
      int q = pos_ + 1;
      while (q < valid_ && buf_[q] == 0xFF) ++q;
      if (q < valid_ && buf_[q] == 0x00) {
        pos_ = q + 1;
        return 0xFF;
      }
      if (q < valid_) {
        marker_ = buf_[q];
        marker_at_ = pos_;
        marker_end_ = q + 1;
      } else {
        pos_ = valid_;  // a run of FF up to the end of the stream
      }
    }
    padding_ += 8;
    ++past_end_;
    return 0;
  }

  // Looks for FF xx (xx neither 00 nor FF) from the read position on, reading further blocks
  // as it goes; true when one was found (marker_ set).
  bool scan_for_marker() {
    for (;;) {
      while (pos_ + 1 < valid_) {
        if (buf_[pos_] != 0xFF) {
          ++pos_;
          continue;
        }
        int q = pos_ + 1;
        while (q < valid_ && buf_[q] == 0xFF) ++q;
        if (q == valid_) break;  // the code byte is in the next block
        if (buf_[q] == 0x00) {
          pos_ = q + 1;
          continue;
        }
        marker_ = buf_[q];
        marker_at_ = pos_;
        marker_end_ = q + 1;
        return true;
      }
      if (eof_) {
        pos_ = valid_;
        return false;
      }
      int before = valid_ - pos_;
      top_up_for_scan();
      if (valid_ - pos_ <= before && eof_) {
        pos_ = valid_;
        return false;
      }
    }
  }
  void top_up_for_scan() {
    // A run of FF bytes longer than the block is read past: only its last FF matters.
    if (pos_ == 0 && valid_ == static_cast<int>(block_size())) pos_ = valid_ - 1;
    const int keep_from = pos_;
    std::memmove(buf_, buf_ + keep_from, static_cast<size_t>(valid_ - keep_from));
    valid_ -= keep_from;
    pos_ = 0;
    base_ += keep_from;
    int want = static_cast<int>(block_size()) - valid_;
    int got = static_cast<int>(in_->read_some(buf_ + valid_, static_cast<size_t>(want)));
    if (got < want) eof_ = true;
    valid_ += got;
  }

  StreamReader* in_;
  uint8_t* buf_;
  int64_t base_;     // stream position of buf_[0]
  int valid_ = 0;    // bytes of the block that hold stream data
  int pos_ = 0;      // next byte to load
  bool eof_ = false;
  int64_t padding_ = 0;  // zero bits added past the data, still counted against bits_
  int64_t past_end_ = 0;
  int marker_ = 0;     // code of the marker where the data stopped, 0 while they go on
  int marker_at_ = 0;  // its first FF in the block
  int marker_end_ = 0; // the byte after its code
};

}  // namespace imgkit
