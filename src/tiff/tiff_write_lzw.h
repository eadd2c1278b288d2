// TIFF LZW compression of one strip: codes most significant bit first, Clear first, the code
// width growing when the next code reaches 512, 1024 and 2048, a Clear when code 4079 has been
// assigned, and at the end the width bumped once more when the next code is one below the
// limit (so that a decoder which widens a code early reads the End of Information right).
#pragma once

#include <cstddef>
#include <cstdint>

namespace imgkit {

class TiffLzwEncoder {
 public:
  // Bytes go to write(sink, data, n), which returns false when it cannot take them all.
  using Sink = bool (*)(void* sink, const uint8_t* data, size_t n);

  // The tables come from the caller: table_bytes() bytes, 8-byte aligned (a hash table of
  // strings of two bytes or more, then a direct table of one-byte prefixes and their bytes).
  static constexpr size_t table_bytes() { return sizeof(Slot) * kSlots + sizeof(uint32_t) * 65536; }
  TiffLzwEncoder(void* table, Sink write, void* sink);

  bool start();                              // a strip begins: Clear
  bool add(const uint8_t* bytes, size_t n);  // the strip's bytes, in pieces of any size
  bool finish();                             // End of Information and the last byte
  uint64_t bytes_out() const { return bytes_out_; }

 private:
  static constexpr uint32_t kSlots = 16384;  // a power of two four times the codes of a table
  struct Slot {
    uint32_t key;  // generation << 20 | prefix << 8 | byte; generation 0 is empty
    uint16_t code;
    uint16_t unused;
  };

  void clear_table();
  bool put(uint32_t code);
  bool flush_bytes();

  Slot* slots_;
  Sink write_;
  void* sink_;
  uint32_t generation_ = 0;
  int width_ = 9;
  uint32_t next_code_ = 258;
  uint32_t limit_ = 512;
  int32_t prefix_ = -1;  // none before the first byte
  uint64_t bits_ = 0;
  int count_ = 0;  // bits pending in bits_
  uint8_t out_[4096];
  size_t out_n_ = 0;
  uint64_t bytes_out_ = 0;
};

}  // namespace imgkit
