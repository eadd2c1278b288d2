// The LZW encoder of GIF image data: codes of root size + 1 up to 12 bits, packed least
// significant bit first, with a clear code and an end code after the roots. (The decoder is
// the one GIF shares with TIFF, coding/lzw_decode.h.)
#pragma once

#include <cstddef>
#include <cstdint>

#include "coding/lzw_decode.h"
#include "core/bit_writer.h"

namespace imgkit {

// Encoder. Output leaves as complete data sub-blocks (length byte, then the bytes) through a
// sink that returns false when it cannot write them all.
class GifLzwEncoder {
 public:
  using Sink = bool (*)(void* context, const uint8_t* data, size_t size);

  // `table` must hold table_entries(root_bits) entries; the encoder keeps no pointer past
  // finish(). Emits the clear code.
  static size_t table_entries(int root_bits) { return size_t{kLzwMaxCodes} << root_bits; }
  bool start(int root_bits, uint16_t* table, Sink sink, void* context);

  // Pixels, each below 2^root_bits, in image order; rows follow each other without a break.
  bool add(const uint8_t* pixels, size_t count);

  // The last string, the end code, the final sub-block and the zero-length block.
  bool finish();

 private:
  static constexpr size_t kOutputSize = 32768;
  // Data sub-blocks hold at most 255 bytes; a block is cut once 2024 bits (253 bytes) wait,
  // which leaves room for the two more bytes a 12-bit code can complete.
  static constexpr uint32_t kBlockCut = 253;

  bool put_code(uint32_t code);
  bool cut_block();
  bool flush_output();

  // next_[prefix << root_bits | pixel] is the code of that string, valid only while it lies
  // in [first_free_, free_) and key_[code] names the same pair: codes handed out before a
  // clear are recognised as stale without wiping the table.
  uint16_t* next_ = nullptr;
  uint32_t key_[kLzwMaxCodes];

  int root_bits_ = 0, width_ = 0;
  uint32_t clear_ = 0, end_ = 0, first_free_ = 0, free_ = 0, limit_ = 0;
  uint32_t prefix_ = 0;
  bool have_prefix_ = false;

  Sink sink_ = nullptr;
  void* sink_context_ = nullptr;
  // Codes go straight into the sub-block being filled; its 8-byte stores need the slack.
  BitWriter<BitOrder::kLsbFirst> bits_;
  uint8_t block_[256 + 8];
  uint32_t block_len_ = 0;  // complete bytes in block_
  uint8_t output_[kOutputSize];
  size_t output_len_ = 0;
};

}  // namespace imgkit
