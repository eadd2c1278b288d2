// Deflate (zlib streams) of whole buffers in one call, for data whose decoded size is known
// in advance: whole TIFF strips, a PNG's whole image data. Streams that must be fed a piece
// at a time go through zlib instead.
#pragma once

#include <cstddef>
#include <cstdint>

struct libdeflate_decompressor;
struct libdeflate_compressor;

namespace imgkit {

class BlockInflater {
 public:
  BlockInflater();
  ~BlockInflater();
  BlockInflater(const BlockInflater&) = delete;
  BlockInflater& operator=(const BlockInflater&) = delete;
  explicit operator bool() const { return d_ != nullptr; }
  // Inflates the zlib stream at the start of `in` to exactly `out_n` bytes. True only when the
  // stream is whole, its checksum holds and it decodes to exactly that size (bytes after the
  // stream are left alone); `out` is undefined otherwise.
  bool inflate(const uint8_t* in, size_t in_n, uint8_t* out, size_t out_n);

 private:
  libdeflate_decompressor* d_;
};

class BlockDeflater {
 public:
  explicit BlockDeflater(int level);
  ~BlockDeflater();
  BlockDeflater(const BlockDeflater&) = delete;
  BlockDeflater& operator=(const BlockDeflater&) = delete;
  explicit operator bool() const { return c_ != nullptr; }
  // The most bytes a zlib stream of n bytes can take.
  size_t bound(size_t n) const;
  // The zlib stream of `in` into `out` (of at least bound(in_n) bytes): its length, 0 when it
  // did not fit.
  size_t deflate(const uint8_t* in, size_t in_n, uint8_t* out, size_t out_cap);

 private:
  libdeflate_compressor* c_;
};

// Deflate expands nothing beyond about 1032 to 1: a strip that claims more output than its
// input could give is not worth a buffer of that size.
inline bool inflate_size_plausible(uint64_t in_n, uint64_t out_n) { return out_n <= in_n * 1040 + 1024; }

}  // namespace imgkit
