// The variable-length LZW coder of GIF image data: codes of root size + 1 up to 12 bits,
// packed least significant bit first, with a clear code and an end code after the roots.
#pragma once

#include <cstddef>
#include <cstdint>

namespace imgkit {

constexpr int kLzwMaxBits = 12;
constexpr int kLzwMaxCodes = 1 << kLzwMaxBits;
// No string is longer than the number of codes that can extend it.
constexpr size_t kLzwMaxString = kLzwMaxCodes;
// Strings are stored and written in segments of this many pixels.
constexpr size_t kLzwSegment = 8;
// Room the decoder may use beyond the pixels asked for: the rest of the last string, and the
// unused part of the segment that ends it.
constexpr size_t kLzwDecodeSlack = kLzwMaxString + kLzwSegment;

// Decoder. Payload bytes (the data sub-blocks with their length bytes removed) come from a
// source that fills up to `capacity` bytes and returns 0 when the data end.
class GifLzwDecoder {
 public:
  using Source = size_t (*)(void* context, uint8_t* buffer, size_t capacity);

  // Reads the first code, which must be the clear code; false when it is not (or is missing).
  bool start(int root_bits, Source source, void* context);

  // Decodes whole strings into `out` until at least `want` pixels are there or the image ends;
  // returns the count. `out` must have room for want + kLzwDecodeSlack pixels.
  size_t decode(uint8_t* out, size_t want);

  // The end code came, or the data stopped or went wrong: nothing more will be decoded.
  bool finished() const { return finished_; }

 private:
  static constexpr uint32_t kNoCode = 0xFFFFFFFFu;
  static constexpr size_t kInputSize = 16384;

  uint32_t next_code();
  bool fill_bits();
  void reset();

  // A string is kept as its last segment of 1 to 8 pixels and a link to the code of the
  // string before that segment, so that writing it takes one 8-byte store per 8 pixels
  // rather than one load and store per pixel.
  uint8_t segment_[kLzwMaxCodes][kLzwSegment];
  uint16_t link_[kLzwMaxCodes];
  uint16_t length_[kLzwMaxCodes];
  uint8_t first_[kLzwMaxCodes];  // first pixel, so a new entry needs no walk of the chain

  uint32_t clear_ = 0, end_ = 0, first_free_ = 0, free_ = 0;
  uint32_t prev_ = 0;
  int root_bits_ = 0, width_ = 0;
  uint32_t limit_ = 0;
  bool after_clear_ = true;
  bool finished_ = false;

  Source source_ = nullptr;
  void* source_context_ = nullptr;
  bool source_done_ = false;
  uint64_t bits_ = 0;  // unread bits, least significant first
  int bit_count_ = 0;
  size_t in_pos_ = 0, in_len_ = 0;
  uint8_t input_[kInputSize + 8];
};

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
  uint64_t bits_ = 0;
  int bit_count_ = 0;
  uint8_t block_[256];
  uint32_t block_len_ = 0;
  uint8_t output_[kOutputSize];
  size_t output_len_ = 0;
};

}  // namespace imgkit
