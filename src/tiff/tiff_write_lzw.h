// TIFF LZW compression of one strip: codes most significant bit first, Clear first, the code
// width growing when the next code reaches 512, 1024 and 2048, a Clear when code 4079 has been
// assigned, and at the end the width bumped once more when the next code is one below the
// limit (so that a decoder which widens a code early reads the End of Information right).
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/bit_writer.h"

namespace imgkit {

class TiffLzwEncoder {
 public:
  // Bytes go to write(sink, data, n), which returns false when it cannot take them all.
  using Sink = bool (*)(void* sink, const uint8_t* data, size_t n);

  // The string table comes from the caller: table_bytes() bytes, 8-byte aligned.
  static constexpr size_t table_bytes() { return sizeof(uint32_t) * (2 * kBuckets + 1); }
  TiffLzwEncoder(void* table, Sink write, void* sink);

  bool start();                              // a strip begins: Clear
  bool add(const uint8_t* bytes, size_t n);  // the strip's bytes, in pieces of any size
  bool finish();                             // End of Information and the last byte
  uint64_t bytes_out() const { return bytes_out_; }

 private:
  // Every string of two bytes or more is one 32-bit entry, prefix << 20 | byte << 12 | code,
  // in one of the two lanes of bucket prefix ^ (a 13-bit hash of byte). The 8192 buckets
  // (64 KiB) hold a table's 3822 strings sparsely enough that a miss seldom finds its bucket
  // full (about 2 % of bytes on photographs; 4096 buckets in 32 KiB, 7 %, cost more in
  // mispredicted probes than the larger table loses in cache misses).
  static constexpr uint32_t kBuckets = 8192;
  // Input bytes a run takes at most: each gives a code at most, and a run may end in a Clear.
  static constexpr size_t kRunBytes = 1024;
  // Each code is stored as eight bytes at out_n_; the slack keeps that store inside.
  static constexpr size_t kOutBytes = 4096, kOutSlack = 8;
  static constexpr size_t kRunOut = (kRunBytes + 1) * 12 / 8 + 1;  // a run's output at most

  void clear_table();
  const uint8_t* encode_run(const uint8_t* p, const uint8_t* end);
  void put_codes(const uint16_t* codes, size_t n);
  bool put(uint32_t code);
  bool flush_bytes();

  uint32_t* buckets_;  // two lanes a bucket, then a scrap lane that hits write to
  Sink write_;
  void* sink_;
  int width_ = 9;
  uint32_t next_code_ = 258;
  uint32_t limit_ = 512;
  int32_t prefix_ = -1;  // none before the first byte
  BitWriter<BitOrder::kMsbFirst> bits_;  // its position is set at out_ + out_n_ for each run
  uint16_t codes_[kRunBytes + 1];  // a run's codes, each width << 12 | code
  uint8_t out_[kOutBytes + kOutSlack];
  size_t out_n_ = 0;
  uint64_t bytes_out_ = 0;
};

}  // namespace imgkit
