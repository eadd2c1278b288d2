// Inflating a Deflate stream a window at a time, for image data too large to hold inflated
// whole: the compressed bytes are pulled from a source as the decoder needs them and the
// inflated bytes are handed out in contiguous runs from a window that keeps the 32 KB of
// history back-references reach into. Memory stays at the window's size whatever the stream's.
//
// The verdicts follow zlib's: a bad header, an unknown block type, a stored length whose
// complement is wrong, an over-subscribed or (but for a single one-bit code) incomplete code,
// a missing end-of-block code, a code or distance that means nothing or reaches before the
// stream's start are all damage, and so is a zlib stream whose Adler-32 is wrong, but only once
// the caller asks for bytes past its end: a caller that stops when it has what it wants never
// learns of a wrong checksum, as with a streamed inflate that is told the size.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/work_buffer.h"

namespace imgkit {

class StreamInflater {
 public:
  // Fills up to `cap` bytes at `dst` with the next compressed bytes: how many, 0 at the end.
  using Pull = size_t (*)(void* context, uint8_t* dst, size_t cap);
  enum Status { kReady = 0, kEnded = 1, kShort = 2, kCorrupt = 3, kNoMemory = 4 };

  // `zlib_header`: the stream starts with the two-byte zlib header (else it is raw Deflate).
  // `run` is the longest run next() must hand out in one piece.
  bool start(bool zlib_header, size_t run, Pull pull, void* context);

  // Points *data at the next n (at most `run`) inflated bytes, valid until the next call.
  // kReady when they are there; otherwise why not: the final block ended first (kEnded), the
  // compressed data ran out first (kShort), they are damaged (kCorrupt). Bytes before the
  // point of damage are handed out first, as far as they make whole runs.
  Status next(size_t n, const uint8_t** data);

  // Inflates to the end of the final block, handing nothing out: whether the stream is sound
  // (kEnded) or why not. For the block walk of raw streams, together with the two positions.
  Status skip_to_end();

  // In bits from the start of the stream: where the last block header read starts, and where
  // the last end-of-block code read ends.
  uint64_t last_block_header_bit() const { return block_bit_; }
  uint64_t last_block_end_bit() const { return end_bit_; }
  // Bits of the compressed stream decoded so far.
  uint64_t bits_read() const;

 private:
  enum class Stage { kZlibHeader, kBlockHeader, kStored, kHuffman, kTrailer, kDone };
  struct Table;

  Status fill(uint8_t* limit);
  Status read_block_header();
  Status read_dynamic_tables();
  Status huffman(uint8_t* limit);
  Status stored(uint8_t* limit);
  void refill_slow();  // past the source's end, zeros: overrun() tells when a decode used them
  bool overrun() const { return padding_ * 8 > bitcount_; }
  void top_up_input();
  void sum_output() {
    if (zlib_) adler_ = checksum(adler_, summed_, static_cast<size_t>(out_ - summed_));
    summed_ = out_;
  }
  static uint32_t checksum(uint32_t adler, const uint8_t* p, size_t n);
  void consume(unsigned n) {
    bitbuf_ >>= n;
    bitcount_ -= n;
  }

  Pull pull_ = nullptr;
  void* context_ = nullptr;
  WorkBuffer<uint8_t> in_buf_, window_;
  WorkBuffer<uint32_t> tables_;
  uint32_t* litlen_ = nullptr;
  uint32_t* dist_ = nullptr;
  const uint8_t* in_next_ = nullptr;
  const uint8_t* in_end_ = nullptr;
  bool source_done_ = false;
  uint64_t in_discarded_ = 0;  // bytes of input moved out of the buffer, for positions
  uint64_t bitbuf_ = 0;
  unsigned bitcount_ = 0;
  uint64_t padding_ = 0;  // zero bytes put in after the source ended
  Stage stage_ = Stage::kZlibHeader;
  bool final_ = false;
  uint32_t stored_left_ = 0;
  uint32_t match_left_ = 0, match_dist_ = 0;
  Status error_ = kReady;
  uint8_t* out_ = nullptr;       // where the next inflated byte goes
  uint8_t* read_ = nullptr;      // the next byte to hand out
  size_t run_ = 0;
  bool zlib_ = false;
  uint32_t adler_ = 1;
  uint8_t* summed_ = nullptr;  // output before this is in adler_
  uint64_t block_bit_ = 0, end_bit_ = 0;
};

}  // namespace imgkit
