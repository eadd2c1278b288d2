// The one rule for a reader's or writer's large working buffer (rows, strips, tables sized by
// the file): its size is reckoned in 64 bits and checked, it comes from the tracked table (from
// the heap when the table's blocks are all held), it is zero-filled, and a buffer that cannot
// be had is a null pointer that the caller turns into kErrMemory. Nothing throws; the owner's
// scope gives it back, and the dispatch's tracked_free_all catches what a scope did not reach.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <type_traits>
#include <utility>

#include "core/stream.h"

namespace imgkit {

// count * size, or 0 when the product does not fit a size_t.
inline size_t checked_bytes(uint64_t count, uint64_t size) {
  if (size != 0 && count > SIZE_MAX / size) return 0;
  return static_cast<size_t>(count * size);
}

template <class T>
class WorkBuffer {
  static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_default_constructible_v<T>,
                "working buffers hold plain values; zero bytes are their initial state");

 public:
  WorkBuffer() = default;
  explicit WorkBuffer(uint64_t count) { allocate(count); }
  ~WorkBuffer() { release(); }
  WorkBuffer(const WorkBuffer&) = delete;
  WorkBuffer& operator=(const WorkBuffer&) = delete;
  WorkBuffer(WorkBuffer&& o) noexcept { take(o); }
  WorkBuffer& operator=(WorkBuffer&& o) noexcept {
    if (this != &o) {
      release();
      take(o);
    }
    return *this;
  }

  // Replaces the contents with `count` zeroed elements; false (and empty) when the size does
  // not fit or the memory is not there.
  bool allocate(uint64_t count) {
    release();
    size_t bytes = checked_bytes(count, sizeof(T));
    if (bytes == 0 && count != 0) return false;
    if (bytes == 0) bytes = sizeof(T);  // a real, distinct block even for nothing
    void* p = tracked_alloc(bytes);
    tracked_ = p != nullptr;
    if (!p) p = std::calloc(bytes, 1);
    if (!p) return false;
    p_ = static_cast<T*>(p);
    count_ = static_cast<size_t>(count);
    return true;
  }

  T* data() const { return p_; }
  T* get() const { return p_; }
  size_t size() const { return count_; }
  T& operator[](size_t i) const { return p_[i]; }
  explicit operator bool() const { return p_ != nullptr; }

 private:
  void release() {
    if (tracked_) {
      tracked_free(p_);
    } else {
      std::free(p_);
    }
    p_ = nullptr;
    count_ = 0;
    tracked_ = false;
  }
  void take(WorkBuffer& o) {
    p_ = std::exchange(o.p_, nullptr);
    count_ = std::exchange(o.count_, 0);
    tracked_ = std::exchange(o.tracked_, false);
  }

  T* p_ = nullptr;
  size_t count_ = 0;
  bool tracked_ = false;
};

}  // namespace imgkit
