/*
 * Wraps one libdeflate handle per object, allocated at construction and reused by each call;
 * allocation can fail and leave it null, so test the object before using it.
 */
#include "coding/deflate_block.h"

#include <libdeflate.h>

namespace imgkit {

BlockInflater::BlockInflater() : d_(libdeflate_alloc_decompressor()) {}
BlockInflater::~BlockInflater() {
  if (d_) libdeflate_free_decompressor(d_);
}

bool BlockInflater::inflate(const uint8_t* in, size_t in_n, uint8_t* out, size_t out_n) {
  size_t used = 0;
  // The null last argument asks for no output length, which makes libdeflate report a stream that
  // decodes to fewer than out_n bytes as an error.
  return libdeflate_zlib_decompress_ex(d_, in, in_n, out, out_n, &used, nullptr) == LIBDEFLATE_SUCCESS;
}

BlockDeflater::BlockDeflater(int level) : c_(libdeflate_alloc_compressor(level)) {}
BlockDeflater::~BlockDeflater() {
  if (c_) libdeflate_free_compressor(c_);
}

size_t BlockDeflater::bound(size_t n) const { return libdeflate_zlib_compress_bound(c_, n); }

size_t BlockDeflater::deflate(const uint8_t* in, size_t in_n, uint8_t* out, size_t out_cap) {
  return libdeflate_zlib_compress(c_, in, in_n, out, out_cap);
}

}  // namespace imgkit
