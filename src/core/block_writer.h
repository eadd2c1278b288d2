// Output gathered into blocks before it reaches the stream: a writer that produces a row at a
// time would otherwise make one write call per row, which for a file costs a system call and
// for a wide picture thousands of them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/stream.h"

namespace imgkit {

class BlockWriter {
 public:
  explicit BlockWriter(int fd, size_t block = size_t{1} << 18) : fd_(fd), block_(block) {}

  // Room for n bytes at the end of the block, written out first when they would not fit. The
  // bytes count once commit(n) says they are filled. Null when an earlier write failed.
  uint8_t* room(size_t n) {
    if (failed_) return nullptr;
    if (used_ + n > buffer_.size()) {
      if (!flush()) return nullptr;
      if (n > buffer_.size()) buffer_.resize(n > block_ ? n : block_);
    }
    return buffer_.data() + used_;
  }
  void commit(size_t n) { used_ += n; }

  // Writes what is gathered; false (and every later call fails) when the stream took less.
  bool flush() {
    if (failed_) return false;
    if (used_ > 0 && !stream_write_all(fd_, buffer_.data(), used_)) failed_ = true;
    used_ = 0;
    return !failed_;
  }

 private:
  int fd_;
  size_t block_;
  std::vector<uint8_t> buffer_;
  size_t used_ = 0;
  bool failed_ = false;
};

}  // namespace imgkit
