// Bit-level readers over bytes in memory: one most-significant-bit first (fax, TIFF LZW,
// JPEG entropy data once unstuffed), one least-significant-bit first (GIF LZW). Past the end
// they deliver zero bits and report exhausted(), so a decoder can never read outside its data.
#pragma once

#include <cstddef>
#include <cstdint>

namespace imgkit {

class MsbBitReader {
 public:
  MsbBitReader(const uint8_t* data, size_t size) : data_(data), size_(size) {}

  // The next n bits (1..32) without consuming them.
  uint32_t peek(int n) {
    fill(n);
    return static_cast<uint32_t>(acc_ >> (64 - n));
  }
  void skip(int n) {
    fill(n);
    acc_ <<= n;
    count_ -= n;
    consumed_ += static_cast<uint64_t>(n);
  }
  uint32_t get(int n) {
    uint32_t v = peek(n);
    skip(n);
    return v;
  }
  // Moves to the next byte boundary of the input.
  void align_to_byte() { skip(static_cast<int>((8 - consumed_ % 8) % 8)); }
  uint64_t bits_consumed() const { return consumed_; }
  bool exhausted() const { return consumed_ > static_cast<uint64_t>(size_) * 8; }
  size_t bytes_left() const {
    uint64_t used = (consumed_ + 7) / 8;
    return used >= size_ ? 0 : size_ - static_cast<size_t>(used);
  }

 private:
  void fill(int n) {
    while (count_ < n) {
      uint64_t byte = next_ < size_ ? data_[next_] : 0;
      ++next_;
      acc_ |= byte << (56 - count_);
      count_ += 8;
    }
  }
  const uint8_t* data_;
  size_t size_;
  size_t next_ = 0;  // next byte to load
  uint64_t acc_ = 0; // bits left-aligned
  int count_ = 0;    // valid bits in acc_
  uint64_t consumed_ = 0;
};

class LsbBitReader {
 public:
  LsbBitReader(const uint8_t* data, size_t size) : data_(data), size_(size) {}

  uint32_t peek(int n) {
    fill(n);
    return static_cast<uint32_t>(acc_ & ((uint64_t{1} << n) - 1));
  }
  void skip(int n) {
    fill(n);
    acc_ >>= n;
    count_ -= n;
    consumed_ += static_cast<uint64_t>(n);
  }
  uint32_t get(int n) {
    uint32_t v = peek(n);
    skip(n);
    return v;
  }
  uint64_t bits_consumed() const { return consumed_; }
  bool exhausted() const { return consumed_ > static_cast<uint64_t>(size_) * 8; }

 private:
  void fill(int n) {
    while (count_ < n) {
      uint64_t byte = next_ < size_ ? data_[next_] : 0;
      ++next_;
      acc_ |= byte << count_;
      count_ += 8;
    }
  }
  const uint8_t* data_;
  size_t size_;
  size_t next_ = 0;
  uint64_t acc_ = 0;
  int count_ = 0;
  uint64_t consumed_ = 0;
};

}  // namespace imgkit
