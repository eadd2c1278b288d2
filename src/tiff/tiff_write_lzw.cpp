#include "tiff/tiff_write_lzw.h"

#include <cstring>

namespace imgkit {

namespace {
constexpr uint32_t kClear = 256;
constexpr uint32_t kEndOfInformation = 257;
constexpr uint32_t kFirstCode = 258;
constexpr int kMaxWidth = 12;
// The table is cleared once code 4079 is assigned, well before 12 bits run out.
constexpr uint32_t kLastLimit = 4080;
constexpr uint32_t kGenerations = 1u << 12;
constexpr uint32_t kGenerationMask = 0xFFFu << 20;

uint32_t limit_for(int width) {
  uint32_t limit = 1u << width;
  return limit == (1u << kMaxWidth) ? kLastLimit : limit;
}

inline uint32_t slot_of(uint32_t prefix_and_byte) {
  return (prefix_and_byte * 2654435761u) >> (32 - 14);  // 14 bits: kSlots
}
}  // namespace

TiffLzwEncoder::TiffLzwEncoder(void* table, Sink write, void* sink)
    : slots_(static_cast<Slot*>(table)), write_(write), sink_(sink) {
  std::memset(slots_, 0, table_bytes());
}

void TiffLzwEncoder::clear_table() {
  // A new generation empties the table without touching it; only when the generations run out
  // is it wiped.
  if (++generation_ == kGenerations) {
    std::memset(slots_, 0, table_bytes());
    generation_ = 1;
  }
  next_code_ = kFirstCode;
  width_ = 9;
  limit_ = limit_for(width_);
}

bool TiffLzwEncoder::flush_bytes() {
  if (out_n_ == 0) return true;
  bool ok = write_(sink_, out_, out_n_);
  bytes_out_ += out_n_;
  out_n_ = 0;
  return ok;
}

bool TiffLzwEncoder::put(uint32_t code) {
  bits_ = bits_ << width_ | code;
  count_ += width_;
  while (count_ >= 8) {
    count_ -= 8;
    out_[out_n_++] = static_cast<uint8_t>(bits_ >> count_);
  }
  if (out_n_ + 8 > sizeof out_) return flush_bytes();
  return true;
}

bool TiffLzwEncoder::start() {
  clear_table();
  prefix_ = -1;
  return put(kClear);
}

bool TiffLzwEncoder::add(const uint8_t* bytes, size_t n) {
  size_t i = 0;
  if (prefix_ < 0 && n > 0) prefix_ = bytes[i++];
  // The loop keeps the whole state in locals: the table's stores could otherwise alias every
  // member and force it through memory at each byte.
  Slot* const slots = slots_;
  uint32_t* const roots = reinterpret_cast<uint32_t*>(slots_ + kSlots);
  uint32_t gen = generation_ << 20;
  uint32_t prefix = static_cast<uint32_t>(prefix_);
  uint32_t next = next_code_, limit = limit_;
  int width = width_, count = count_;
  uint64_t bits = bits_;
  size_t out_n = out_n_;
  auto emit = [&](uint32_t code) {
    bits = bits << width | code;
    count += width;
    while (count >= 8) {
      count -= 8;
      out_[out_n++] = static_cast<uint8_t>(bits >> count);
    }
  };
  auto save = [&] {
    next_code_ = next, limit_ = limit, width_ = width, count_ = count, bits_ = bits, out_n_ = out_n;
    prefix_ = static_cast<int32_t>(prefix);
  };
  for (; i < n; ++i) {
    const uint32_t c = bytes[i];
    // Where prefix + c is, or goes: strings of one byte and their successors in a direct
    // table, longer ones in the hash table.
    if (prefix < 256) {
      uint32_t& entry = roots[prefix << 8 | c];
      if (entry >> 16 == gen >> 20) {
        prefix = entry & 0xFFFF;
        continue;
      }
      entry = gen >> 20 << 16 | next;
    } else {
      const uint32_t key = gen | prefix << 8 | c;
      uint32_t s = slot_of(key & 0xFFFFF);
      // A slot of an earlier generation is empty: within a generation nothing is removed, so
      // a probe never passes a slot that was empty when its key went in.
      uint32_t k;
      while (((k = slots[s].key) & kGenerationMask) == gen && k != key) s = (s + 1) & (kSlots - 1);
      if (k == key) {
        prefix = slots[s].code;
        continue;
      }
      slots[s].key = key;
      slots[s].code = static_cast<uint16_t>(next);
    }
    emit(prefix);
    if (++next == limit) {
      if (width < kMaxWidth) {
        ++width;
        limit = limit_for(width);
      } else {
        emit(kClear);
        save();
        clear_table();
        next = next_code_, limit = limit_, width = width_;
        gen = generation_ << 20;
      }
    }
    prefix = c;
    if (out_n + 8 > sizeof out_) {
      save();
      if (!flush_bytes()) return false;
      out_n = 0;
    }
  }
  save();
  return true;
}

bool TiffLzwEncoder::finish() {
  if (prefix_ >= 0 && !put(static_cast<uint32_t>(prefix_))) return false;
  if (prefix_ >= 0 && next_code_ == limit_ - 1 && width_ < kMaxWidth) ++width_;
  if (!put(kEndOfInformation)) return false;
  if (count_ > 0) {
    out_[out_n_++] = static_cast<uint8_t>(bits_ << (8 - count_));
    count_ = 0;
  }
  return flush_bytes();
}

}  // namespace imgkit
