// The bounded readers every format uses for outside bytes.
//
// StreamReader reads a stream through a block buffer; SpanReader reads a record already in
// memory. Both are sticky: a read past the end yields zeros and clears ok(), so a parser can
// read a whole record and check once. A short read maps to kErrRead (-12) in the readers.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "core/stream.h"

namespace imgkit {

// Fixed-size fields in either byte order, on top of a reader's read(dst, n).
template <class Reader>
class FieldReads {
 public:
  uint8_t u8() { uint8_t b[1]; self().read(b, 1); return b[0]; }
  uint16_t u16le() { uint8_t b[2]; self().read(b, 2); return static_cast<uint16_t>(b[0] | b[1] << 8); }
  uint16_t u16be() { uint8_t b[2]; self().read(b, 2); return static_cast<uint16_t>(b[1] | b[0] << 8); }
  uint32_t u32le() { uint8_t b[4]; self().read(b, 4); return b[0] | b[1] << 8 | b[2] << 16 | uint32_t{b[3]} << 24; }
  uint32_t u32be() { uint8_t b[4]; self().read(b, 4); return b[3] | b[2] << 8 | b[1] << 16 | uint32_t{b[0]} << 24; }
  int16_t i16le() { return static_cast<int16_t>(u16le()); }
  int16_t i16be() { return static_cast<int16_t>(u16be()); }
  int32_t i32le() { return static_cast<int32_t>(u32le()); }
  int32_t i32be() { return static_cast<int32_t>(u32be()); }

 private:
  Reader& self() { return static_cast<Reader&>(*this); }
};

class SpanReader : public FieldReads<SpanReader> {
 public:
  SpanReader(const uint8_t* data, size_t size) : data_(data), size_(size) {}

  bool ok() const { return ok_; }
  size_t size() const { return size_; }
  size_t position() const { return pos_; }
  size_t remaining() const { return size_ - pos_; }
  const uint8_t* current() const { return data_ + pos_; }

  bool seek(size_t pos) {
    if (pos > size_) { ok_ = false; pos_ = size_; return false; }
    pos_ = pos;
    return true;
  }
  bool skip(size_t n) { return n <= remaining() ? (pos_ += n, true) : (pos_ = size_, ok_ = false); }
  bool read(void* dst, size_t n) {
    if (n > remaining()) {
      std::memset(dst, 0, n);
      pos_ = size_;
      ok_ = false;
      return false;
    }
    std::memcpy(dst, data_ + pos_, n);
    pos_ += n;
    return true;
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
  bool ok_ = true;
};

class StreamReader : public FieldReads<StreamReader> {
 public:
  explicit StreamReader(int fd, size_t block_size = kReadBlockSize)
      : fd_(fd), buf_(block_size ? block_size : 1) {
    int32_t p = stream_seek(fd_, 0, 1);
    buf_start_ = p < 0 ? 0 : p;
  }

  bool ok() const { return ok_; }
  void fail() { ok_ = false; }
  int fd() const { return fd_; }
  int64_t tell() const { return buf_start_ + static_cast<int64_t>(pos_); }

  // Moves to an absolute stream position; the buffer is dropped.
  bool seek(int64_t pos) {
    if (pos < 0 || pos > INT32_MAX) { ok_ = false; return false; }
    int32_t p = stream_seek(fd_, static_cast<int32_t>(pos), 0);
    buf_start_ = pos;
    pos_ = len_ = 0;
    eof_ = false;
    if (p != pos) { ok_ = false; return false; }
    return true;
  }
  bool skip(size_t n) {
    size_t in_buf = len_ - pos_;
    if (n <= in_buf) { pos_ += n; return true; }
    return seek(tell() + static_cast<int64_t>(n));
  }

  // Copies up to n bytes; returns the count (no failure flag).
  size_t read_some(void* dst, size_t n) {
    auto* out = static_cast<uint8_t*>(dst);
    size_t done = 0;
    while (done < n) {
      if (pos_ == len_ && !refill()) break;
      size_t take = std::min(n - done, len_ - pos_);
      std::memcpy(out + done, buf_.data() + pos_, take);
      pos_ += take;
      done += take;
    }
    return done;
  }
  // Copies exactly n bytes or zero-fills the rest and clears ok().
  bool read(void* dst, size_t n) {
    size_t got = read_some(dst, n);
    if (got == n) return true;
    std::memset(static_cast<uint8_t*>(dst) + got, 0, n - got);
    ok_ = false;
    return false;
  }
  // Next byte, or -1 at the end (no failure flag).
  int next() {
    if (pos_ == len_ && !refill()) return -1;
    return buf_[pos_++];
  }

 private:
  bool refill() {
    if (eof_) return false;
    buf_start_ += static_cast<int64_t>(len_);
    pos_ = len_ = 0;
    int n = stream_read(fd_, buf_.data(), static_cast<int>(buf_.size()));
    if (n <= 0) { eof_ = true; return false; }
    len_ = static_cast<size_t>(n);
    return true;
  }

  int fd_;
  std::vector<uint8_t> buf_;
  size_t pos_ = 0, len_ = 0;
  int64_t buf_start_ = 0;
  bool ok_ = true;
  bool eof_ = false;
};

}  // namespace imgkit
