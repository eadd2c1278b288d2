// GIF's LZW coder.
//
// The decoder keeps its own bit input instead of the shared span bit reader: the payload
// arrives from a stream in pieces (a chain of sub-blocks), and codes straddle the pieces, so
// the unread bits must survive each refill of the input buffer.
#include "codecs/gif_lzw.h"

#include <bit>
#include <cstring>

namespace imgkit {

namespace {

uint64_t load_le64(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, sizeof v);
  if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap64(v);
  return v;
}

}  // namespace

// ---- Decoder ------------------------------------------------------------------------------

bool GifLzwDecoder::start(int root_bits, Source source, void* context) {
  root_bits_ = root_bits;
  clear_ = 1u << root_bits;
  end_ = clear_ + 1;
  first_free_ = clear_ + 2;
  for (uint32_t i = 0; i < first_free_; ++i) {
    table_[i] = Entry{0, static_cast<uint8_t>(i), static_cast<uint8_t>(i)};
    length_[i] = 1;
  }
  source_ = source;
  source_context_ = context;
  source_done_ = false;
  bits_ = 0;
  bit_count_ = 0;
  in_pos_ = in_len_ = 0;
  finished_ = false;
  reset();
  if (next_code() != clear_) {
    finished_ = true;
    return false;
  }
  return true;
}

void GifLzwDecoder::reset() {
  width_ = root_bits_ + 1;
  limit_ = 1u << width_;
  free_ = first_free_;
  after_clear_ = true;
}

// Tops the bit buffer up as far as the input allows. Whole 8-byte loads may leave bits of the
// next bytes above bit_count_; they are the same bits the next load puts there, and a code
// never takes bits beyond bit_count_.
bool GifLzwDecoder::fill_bits() {
  while (bit_count_ < 56) {
    if (in_pos_ == in_len_) {
      if (source_done_) break;
      in_len_ = source_(source_context_, input_, kInputSize);
      in_pos_ = 0;
      if (in_len_ == 0) {
        source_done_ = true;
        break;
      }
    }
    if (in_len_ - in_pos_ >= 8) {
      bits_ |= load_le64(input_ + in_pos_) << bit_count_;
      size_t take = static_cast<size_t>(63 - bit_count_) >> 3;
      in_pos_ += take;
      bit_count_ += static_cast<int>(take * 8);
    } else {
      bits_ |= uint64_t{input_[in_pos_++]} << bit_count_;
      bit_count_ += 8;
    }
  }
  return bit_count_ > 0;
}

uint32_t GifLzwDecoder::next_code() {
  if (bit_count_ < width_) {
    fill_bits();
    // A code cut off by the end of the data is no code.
    if (bit_count_ < width_) return kNoCode;
  }
  uint32_t code = static_cast<uint32_t>(bits_) & ((1u << width_) - 1);
  bits_ >>= width_;
  bit_count_ -= width_;
  return code;
}

size_t GifLzwDecoder::decode(uint8_t* out, size_t want) {
  size_t n = 0;
  while (n < want && !finished_) {
    uint32_t code = next_code();
    if (code == kNoCode) break;
    if (after_clear_) {
      // Only a root can follow a clear: the table holds nothing else yet.
      if (code >= clear_) break;
      out[n++] = static_cast<uint8_t>(code);
      prev_ = code;
      after_clear_ = false;
      continue;
    }
    if (code == clear_) {
      reset();
      continue;
    }
    if (code == end_) break;

    uint8_t* dst = out + n;
    uint32_t len;
    uint8_t added_suffix;
    if (code < free_) {
      len = length_[code];
      uint8_t* p = dst + len;
      uint32_t c = code;
      do {
        *--p = table_[c].suffix;
        c = table_[c].prefix;
      } while (p != dst);
      added_suffix = table_[code].first;
    } else if (code == free_) {
      // The code being defined by this very step: the previous string plus its own first pixel.
      len = length_[prev_] + 1u;
      added_suffix = table_[prev_].first;
      uint8_t* p = dst + len - 1;
      *p = added_suffix;
      uint32_t c = prev_;
      do {
        *--p = table_[c].suffix;
        c = table_[c].prefix;
      } while (p != dst);
    } else {
      break;  // a code not defined yet: the data are damaged
    }
    n += len;

    if (free_ < kLzwMaxCodes) {
      table_[free_] = Entry{static_cast<uint16_t>(prev_), added_suffix, table_[prev_].first};
      length_[free_] = static_cast<uint16_t>(length_[prev_] + 1u);
      ++free_;
      // No early change: the width grows once the next code to define needs the extra bit.
      if (free_ == limit_ && width_ < kLzwMaxBits) {
        ++width_;
        limit_ <<= 1;
      }
    }
    prev_ = code;
  }
  if (n < want) finished_ = true;
  return n;
}

// ---- Encoder ------------------------------------------------------------------------------

bool GifLzwEncoder::start(int root_bits, uint16_t* table, Sink sink, void* context) {
  root_bits_ = root_bits;
  clear_ = 1u << root_bits;
  end_ = clear_ + 1;
  first_free_ = clear_ + 2;
  free_ = first_free_;
  width_ = root_bits + 1;
  limit_ = 1u << width_;
  next_ = table;
  have_prefix_ = false;
  sink_ = sink;
  sink_context_ = context;
  bits_ = 0;
  bit_count_ = 0;
  block_len_ = 0;
  output_len_ = 0;
  return put_code(clear_);
}

bool GifLzwEncoder::add(const uint8_t* pixels, size_t count) {
  if (count == 0) return true;
  const uint32_t mask = clear_ - 1;
  size_t i = 0;
  if (!have_prefix_) {
    prefix_ = pixels[0] & mask;
    have_prefix_ = true;
    i = 1;
  }
  uint32_t prefix = prefix_;
  for (; i < count; ++i) {
    uint32_t c = pixels[i] & mask;
    uint32_t key = prefix << root_bits_ | c;
    uint32_t code = next_[key];
    if (code - first_free_ < free_ - first_free_ && key_[code] == key) {
      prefix = code;
      continue;
    }
    if (!put_code(prefix)) return false;
    uint32_t added = free_++;
    next_[key] = static_cast<uint16_t>(added);
    key_[added] = key;
    prefix = c;
    // The width grows one code after the decoder's does, because the decoder defines each
    // code one step later than the encoder.
    if (added == limit_) {
      if (width_ == kLzwMaxBits) {
        if (!put_code(clear_)) return false;
        free_ = first_free_;
        width_ = root_bits_ + 1;
      } else {
        ++width_;
      }
      limit_ = 1u << width_;
      // The table restarts once code 4080 is defined, before it is full: no code above 4080
      // ever appears in the data.
      if (limit_ == kLzwMaxCodes) limit_ = kLzwMaxCodes - 16;
    }
  }
  prefix_ = prefix;
  return true;
}

bool GifLzwEncoder::finish() {
  if (have_prefix_ && !put_code(prefix_)) return false;
  // Reading the last string defines one more entry in the decoder (unless that string came
  // first after a clear); when that entry fills the current width, the decoder reads the end
  // code one bit wider, so it is written that wide.
  if (free_ != first_free_ && free_ == 1u << width_ && width_ < kLzwMaxBits) ++width_;
  if (!put_code(end_)) return false;
  if (bit_count_ > 0) {
    block_[block_len_++] = static_cast<uint8_t>(bits_);  // the unused high bits are zero
    bits_ = 0;
    bit_count_ = 0;
  }
  if (block_len_ > 0 && !cut_block()) return false;
  output_[output_len_++] = 0;  // the zero-length block ends the data
  next_ = nullptr;
  return flush_output();
}

bool GifLzwEncoder::put_code(uint32_t code) {
  if (block_len_ >= kBlockCut && !cut_block()) return false;
  bits_ |= uint64_t{code} << bit_count_;
  bit_count_ += width_;
  while (bit_count_ >= 8) {
    block_[block_len_++] = static_cast<uint8_t>(bits_);
    bits_ >>= 8;
    bit_count_ -= 8;
  }
  return true;
}

bool GifLzwEncoder::cut_block() {
  if (output_len_ + 1 + block_len_ + 1 > kOutputSize && !flush_output()) return false;
  output_[output_len_++] = static_cast<uint8_t>(block_len_);
  std::memcpy(output_ + output_len_, block_, block_len_);
  output_len_ += block_len_;
  block_len_ = 0;
  return true;
}

bool GifLzwEncoder::flush_output() {
  if (output_len_ == 0) return true;
  bool ok = sink_(sink_context_, output_, output_len_);
  output_len_ = 0;
  return ok;
}

}  // namespace imgkit
