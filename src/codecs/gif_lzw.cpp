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
    std::memset(segment_[i], 0, kLzwSegment);
    segment_[i][0] = static_cast<uint8_t>(i);
    first_[i] = static_cast<uint8_t>(i);
    link_[i] = 0;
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
  if (finished_) return 0;
  // The state lives in locals for the loop: stores through `out` may alias any member, which
  // would make the compiler reload each of them after every string written.
  uint64_t bits = bits_;
  int bit_count = bit_count_, width = width_;
  size_t in_pos = in_pos_, in_len = in_len_;
  uint32_t limit = limit_, free = free_, prev = prev_;
  bool after_clear = after_clear_;
  const uint32_t clear = clear_, end = end_;

  uint32_t mask = (1u << width) - 1;

  // Defines the entry `free` as the string of `prev` plus `pixel`. The link matters only to
  // strings longer than one segment.
  auto define_long = [&](uint8_t pixel) {
    const uint32_t prev_length = length_[prev];
    const uint32_t used = prev_length % kLzwSegment;
    if (used != 0) {
      std::memcpy(segment_[free], segment_[prev], kLzwSegment);
      segment_[free][used] = pixel;
      if (prev_length > kLzwSegment) link_[free] = link_[prev];
    } else {
      segment_[free][0] = pixel;
      link_[free] = static_cast<uint16_t>(prev);
    }
    length_[free] = static_cast<uint16_t>(prev_length + 1);
    first_[free] = first_[prev];
  };
  auto define = [&](uint8_t pixel) {
    if (prev < clear) {
      // Two pixels after a root, the common case in noisy pictures: nothing to look up.
      segment_[free][0] = static_cast<uint8_t>(prev);
      segment_[free][1] = pixel;
      length_[free] = 2;
      first_[free] = static_cast<uint8_t>(prev);
    } else {
      define_long(pixel);
    }
    ++free;
    // No early change: the width grows once the next code to define needs the extra bit.
    if (free == limit && width < kLzwMaxBits) {
      ++width;
      limit <<= 1;
      mask = limit - 1;
    }
  };

  size_t n = 0;
  while (n < want) {
    if (in_len - in_pos >= 8) {
      // Tops the buffer up to 56 to 63 bits without a branch on the count.
      bits |= load_le64(input_ + in_pos) << bit_count;
      in_pos += static_cast<size_t>(63 - bit_count) >> 3;
      bit_count |= 56;
    } else if (bit_count < width) {
      bits_ = bits;
      bit_count_ = bit_count;
      in_pos_ = in_pos;
      fill_bits();
      bits = bits_;
      bit_count = bit_count_;
      in_pos = in_pos_;
      in_len = in_len_;
      if (bit_count < width) break;  // a code cut off by the end of the data is no code
    }
    const uint32_t code = static_cast<uint32_t>(bits) & mask;
    bits >>= width;
    bit_count -= width;

    if (code < clear && !after_clear) {
      // A single pixel: the commonest code in noisy pictures.
      if (free < kLzwMaxCodes) define(static_cast<uint8_t>(code));
      out[n++] = static_cast<uint8_t>(code);
      prev = code;
      continue;
    }
    if (after_clear) {
      // Only a root can follow a clear: the table holds nothing else yet.
      if (code >= clear) break;
      out[n++] = static_cast<uint8_t>(code);
      prev = code;
      after_clear = false;
      continue;
    }
    if (code == clear) {
      width = root_bits_ + 1;
      limit = 1u << width;
      mask = limit - 1;
      free = first_free_;
      after_clear = true;
      continue;
    }
    if (code == end || code > free) break;  // the end, or a code not defined yet

    // The code being defined by this very step (code == free) is the previous string plus
    // its own first pixel; defining the entry first lets it be written like any other.
    if (free < kLzwMaxCodes) define(first_[code < free ? code : prev]);

    // Segments are written from the end of the string backwards; the first one written may
    // spill up to 7 bytes past the string, into room not decoded yet.
    const uint32_t length = length_[code];
    uint8_t* const start = out + n;
    uint8_t* p = start + length - ((length - 1) % kLzwSegment + 1);
    uint32_t c = code;
    std::memcpy(p, segment_[c], kLzwSegment);
    while (p != start) {
      c = link_[c];
      p -= kLzwSegment;
      std::memcpy(p, segment_[c], kLzwSegment);
    }
    n += length;
    prev = code;
  }
  bits_ = bits;
  bit_count_ = bit_count;
  in_pos_ = in_pos;
  width_ = width;
  limit_ = limit;
  free_ = free;
  prev_ = prev;
  after_clear_ = after_clear;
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
